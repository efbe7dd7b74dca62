// The library as an outside host sees it: loaded with dlopen, its exported class used on a
// database the test makes, its dialog and messages answered through the shared window model.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <unistd.h>

#include <array>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "laserdb/laser_param.h"
#include "platform/ui/app.h"
#include "platform/ui/dialog.h"
#include "platform/ui/msgbox.h"

namespace fs = std::filesystem;

namespace {

// Checks command texts and byte arrays by a round trip. ParamRow values go through Db into an
// SQLite file in a scratch working directory, the library reads that file, and its output is
// compared with what Expected computes from the same ParamRow; Decode first turns a text back into
// numbers. Library resolves the entry points and Param calls them on an object it constructs in
// raw storage, so Load has to run before a Param exists, and Init before a lookup. The fixture's
// responder plays the user: it answers dialogs through dialog_ and collects message texts, which
// Boxes hands out and clears.
constexpr const char* kDbName = "激光切割机数据库.mdb";

// One parameter row: frequency, 15 currents, 15 pulse widths.
struct ParamRow {
    int row;
    double frequency;
    std::array<int, 15> currents;
    std::array<double, 15> widths;
};

// The seed moves currents by 1000 and widths by 1.0, so rows made from different seeds cannot be
// mistaken for each other. Seed 2 starts at current 2300 and width 3.5. With seeds up to 12 the
// largest width is 23.3, which is 233 after scaling and still fits a byte.
ParamRow MakeRow(int row, int seed) {
    ParamRow r{row, 25.0, {}, {}};
    for (int n = 0; n < 15; ++n) {
        r.currents[n] = 300 + seed * 1000 + n * 37;
        r.widths[n] = 1.5 + n * 0.7 + seed;
    }
    return r;
}

// The 47 data bytes a row stands for, each an int as the library computes it.
std::vector<int> Expected(const ParamRow& r) {
    std::vector<int> out;
    // Tenths, cut off rather than rounded: 25.0 becomes 250, stored as high byte 0 and low byte
    // 250.
    int f = static_cast<int>(r.frequency * 10.0);
    out.push_back(f / 256);
    out.push_back(f % 256);
    for (int n = 0; n < 15; ++n) {
        out.push_back(r.currents[n] / 256);
        out.push_back(r.currents[n] % 256);
        // A width is one entry with no high byte, and it is not reduced here: 30.0 gives 300.
        // Comparisons with the byte arrays therefore mask with 0xFF. Two frequency bytes plus 15
        // times three make the 47.
        out.push_back(static_cast<int>(r.widths[n] * 10.0));
    }
    return out;
}

// Reads a command text back into its data bytes, undoing the FC escapes.
std::vector<int> Decode(const std::string& text) {
    std::vector<int> out;
    EXPECT_EQ(text.rfind("FE F2 ", 0), 0u) << text;
    EXPECT_TRUE(text.size() >= 2 && text.compare(text.size() - 2, 2, "FD") == 0) << text;
    // Cuts the six characters of "FE F2 " and the closing "FD", which leaves only space-separated
    // hex tokens.
    std::istringstream in(text.substr(6, text.size() - 8));
    std::string tok;
    while (in >> tok) {
        // The whole token is parsed, however many digits it has, so a width printed as 12C comes
        // back as 300.
        int v = std::stoi(tok, nullptr, 16);
        // FC announces that the next token is the distance from FF: FC 03 is 252, FC 02 is 253 and
        // FC 01 is 254. A raw FE or FD can thus only be the frame's start or end.
        if (v == 0xFC) {
            in >> tok;
            v = 0xFF - std::stoi(tok, nullptr, 16);
        }
        out.push_back(v);
    }
    return out;
}

class Db {
public:
    // sqlite3_open creates the file when it is absent, so constructing a Db is what brings the
    // database into being.
    explicit Db(const fs::path& path) { EXPECT_EQ(sqlite3_open(path.c_str(), &db_), SQLITE_OK); }
    ~Db() { sqlite3_close(db_); }
    void Exec(const std::string& sql) {
        char* err = nullptr;
        EXPECT_EQ(sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &err), SQLITE_OK) << (err ? err : "") << sql;
        // SQLite allocates the error text, so it has to be released with sqlite3_free, which
        // accepts the null left by a successful call.
        sqlite3_free(err);
    }
    void CreateTables() {
        // STRICT makes SQLite reject a value that cannot be converted to the column's declared
        // type, so a wrong insert fails the test at once.
        Exec("CREATE TABLE 材料和厚度选择 (材料 TEXT, 厚度 REAL, 序号 INTEGER) STRICT");
        for (const char* t : {"穿孔参数表", "切割参数表"}) {
            // Current and width columns alternate and are numbered from 1, while ParamRow counts
            // from 0. AddParams inserts by position, so its order of values has to follow this
            // one.
            std::string sql = std::string("CREATE TABLE ") + t + " (序号 INTEGER, 频率 REAL";
            for (int n = 1; n <= 15; ++n)
                sql += ", 电流" + std::to_string(n) + " INTEGER, 脉宽" + std::to_string(n) + " REAL";
            Exec(sql + ") STRICT");
        }
    }
    void AddPair(const std::string& material, double thickness, int row) {
        sqlite3_stmt* st = nullptr;
        sqlite3_prepare_v2(db_, "INSERT INTO 材料和厚度选择 VALUES (?, ?, ?)", -1, &st, nullptr);
        sqlite3_bind_text(st, 1, material.c_str(), -1, SQLITE_TRANSIENT);
        // Stored as a double, so 1.2 in the table is not the same number as the float 1.2f that a
        // lookup asks for.
        sqlite3_bind_double(st, 2, thickness);
        sqlite3_bind_int(st, 3, row);
        EXPECT_EQ(sqlite3_step(st), SQLITE_DONE);
        sqlite3_finalize(st);
    }
    void AddParams(const char* table, const ParamRow& r) {
        std::ostringstream sql;
        // 17 significant digits bring a double back bit for bit. Expected truncates width times
        // ten, so a value that came back slightly smaller could lose a whole unit, 21 instead of
        // 22.
        sql.precision(17);
        sql << "INSERT INTO " << table << " VALUES (" << r.row << ", " << r.frequency;
        for (int n = 0; n < 15; ++n) sql << ", " << r.currents[n] << ", " << r.widths[n];
        Exec(sql.str() + ")");
    }

private:
    sqlite3* db_ = nullptr;
};

// The exported members, found by their exported names as a host that loads the library would.
struct Library {
    // The pointers below lead into this library and are valid only while it stays loaded; nothing
    // here calls dlclose.
    void* handle = nullptr;
    void (*construct)(void*) = nullptr;
    void (*destruct)(void*) = nullptr;
    void (CLaserParamClass::*init)() = nullptr;
    // decltype takes just the signature from the header. It does not refer to the function itself,
    // so the test needs no link-time symbol for it.
    decltype(&CLaserParamClass::GetParam) getParam = nullptr;
    decltype(&CLaserParamClass::GetParamArray) getParamArray = nullptr;
    decltype(&CLaserParamClass::ShowDlgString) showDlgString = nullptr;
    decltype(&CLaserParamClass::ShowDlgArray) showDlgArray = nullptr;
    decltype(&CLaserParamClass::AddParamItems) addParamItems = nullptr;

    // Turns a symbol address into a pointer to member, which dlsym cannot deliver. PM comes from
    // the header, so the mangled name passed in has to denote that same signature.
    template <class PM>
    void Member(PM& out, const char* name) {
        void* fn = dlsym(handle, name);
        ASSERT_NE(fn, nullptr) << name;
        // Layout of a member function pointer in the Itanium C++ ABI: the code address, then the
        // adjustment to this. Zero is right for a non-virtual member called on its own class.
        struct {
            void* fn;
            ptrdiff_t adjust;
        } raw{fn, 0};
        static_assert(sizeof(PM) == sizeof(raw));
        std::memcpy(&out, &raw, sizeof out);
    }

    void Load() {
        handle = dlopen(TERNWICK_LIBRARY, RTLD_NOW);
        ASSERT_NE(handle, nullptr) << dlerror();
        // Constructors and destructors have no pointer type in C++, so the complete-object
        // variants, C1 and D1, are called as plain functions that receive the object's address.
        construct = reinterpret_cast<void (*)(void*)>(dlsym(handle, "_ZN16CLaserParamClassC1Ev"));
        destruct = reinterpret_cast<void (*)(void*)>(dlsym(handle, "_ZN16CLaserParamClassD1Ev"));
        ASSERT_TRUE(construct && destruct);
        Member(init, "_ZN16CLaserParamClass4InitEv");
        // The __cxx11 part names libstdc++'s newer std::string. Strings cross the library boundary
        // by reference, so both sides must be built with that same string layout.
        Member(getParam, "_ZN16CLaserParamClass8GetParamERNSt7__cxx1112basic_stringIcSt11char_traitsIcESaIcEEES6_");
        Member(getParamArray, "_ZN16CLaserParamClass13GetParamArrayEPhS0_");
        Member(showDlgString,
               "_ZN16CLaserParamClass13ShowDlgStringERNSt7__cxx1112basic_stringIcSt11char_traitsIcESaIcEEES6_");
        Member(showDlgArray, "_ZN16CLaserParamClass12ShowDlgArrayEPhS0_");
        Member(addParamItems,
               "_ZN16CLaserParamClass13AddParamItemsERNSt7__cxx1112basic_stringIcSt11char_traitsIcESaIcEEEi");
    }
};

// An object of the exported class in the host's own storage.
class Param {
public:
    // Runs the library's constructor on the raw bytes. The matching destructor call is explicit as
    // well, because the compiler sees only an array here.
    explicit Param(Library& lib) : lib_(lib) { lib_.construct(storage_); }
    ~Param() { lib_.destruct(storage_); }
    CLaserParamClass& operator*() { return *reinterpret_cast<CLaserParamClass*>(storage_); }
    CLaserParamClass* operator->() { return reinterpret_cast<CLaserParamClass*>(storage_); }
    void Init() { ((**this).*lib_.init)(); }
    int GetParam(std::string& p, std::string& c) { return ((**this).*lib_.getParam)(p, c); }
    int GetParamArray(unsigned char* p, unsigned char* c) { return ((**this).*lib_.getParamArray)(p, c); }
    int ShowDlgString(std::string& p, std::string& c) { return ((**this).*lib_.showDlgString)(p, c); }
    int ShowDlgArray(unsigned char* p, unsigned char* c) { return ((**this).*lib_.showDlgArray)(p, c); }
    // Writes the two query members directly; GetParam and GetParamArray take the pair from there,
    // as their arguments are outputs.
    void Lookup(const std::string& material, float thickness) {
        (**this).m_material = material;
        (**this).m_thickness = thickness;
    }

private:
    Library& lib_;
    // Size and alignment come from the header, so its class definition has to match the one the
    // library was built with.
    alignas(CLaserParamClass) unsigned char storage_[sizeof(CLaserParamClass)];
};

class LaserParam : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id keeps test programs running at the same time out of each other's
        // databases; whatever an earlier run left under the same name is deleted first.
        dir_ = fs::temp_directory_path() / ("ternwick-" + std::to_string(::getpid()));
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        old_ = fs::current_path();
        // kDbName is a relative name, so the working directory decides which database is opened.
        // This has to happen before a test creates the file or calls Init.
        fs::current_path(dir_);
        lib_.Load();
        app_.Start();
        ui::SetResponder([this](const ui::Request& r) -> int {
            // With no dialog_ set, a dialog counts as cancelled. Other requests are recorded and
            // answered OK, under the lock because the responder need not run on the test's thread.
            if (r.kind == ui::Request::Kind::ModalDialog) return dialog_ ? dialog_(*r.dialog) : ui::IDCANCEL;
            std::lock_guard lock(mutex_);
            boxes_.push_back(r.text);
            return ui::IDOK;
        });
    }
    void TearDown() override {
        // The responder captures this fixture, so it is removed before the fixture goes away. The
        // dialog test has already stopped the app by itself, so Quit and Wait run a second time
        // after it.
        ui::SetResponder(nullptr);
        app_.Quit();
        app_.Wait();
        // Leaves the scratch directory before deleting it.
        fs::current_path(old_);
        fs::remove_all(dir_);
    }
    // Hands over the messages and empties the list, so each check covers only what arrived since
    // the one before.
    std::vector<std::string> Boxes() {
        std::lock_guard lock(mutex_);
        auto out = boxes_;
        boxes_.clear();
        return out;
    }
    // The standard database: 不锈钢 1.5 (row 1), 碳钢 1.2 (row 2), and a pair whose row 9 has no
    // parameter rows.
    void MakeStandardDb() {
        Db db(kDbName);
        db.CreateTables();
        db.AddPair("不锈钢", 1.5, 1);
        db.AddPair("碳钢", 1.2, 2);
        db.AddPair("铜", 2.0, 9);
        for (int row : {1, 2}) {
            // Piercing and cutting rows share a row number but differ by 10 in the seed, so
            // reading the wrong table shows: row 1 starts at current 1300 for piercing and 11300
            // for cutting.
            db.AddParams("穿孔参数表", MakeRow(row, row));
            db.AddParams("切割参数表", MakeRow(row, row + 10));
        }
    }

    // Both lookups of the pair fail with the message, once each, and leave the outputs alone.
    void ExpectFailedLookup(Param& p, const std::string& material, float thickness, const std::string& message) {
        std::string piercing = "keep", cutting = "keep";
        p.Lookup(material, thickness);
        EXPECT_EQ(p.GetParam(piercing, cutting), 0);
        EXPECT_EQ(piercing, "keep");
        EXPECT_EQ(cutting, "keep");
        unsigned char pb[50], cb[50];
        // The fill value 7 plays the part of "keep" for the arrays: a failed lookup must not touch
        // them.
        std::memset(pb, 7, 50);
        std::memset(cb, 7, 50);
        EXPECT_EQ(p.GetParamArray(pb, cb), 0);
        EXPECT_EQ(pb[0], 7);
        EXPECT_EQ(pb[49], 7);
        EXPECT_EQ(cb[49], 7);
        // One message from GetParam and one from GetParamArray, in a single comparison that also
        // rules out extra ones.
        EXPECT_EQ(Boxes(), (std::vector<std::string>{message, message}));
    }

    Library lib_;
    ui::App app_;
    fs::path dir_, old_;
    std::mutex mutex_;
    std::vector<std::string> boxes_;
    std::function<int(ui::Dialog&)> dialog_;
};

TEST_F(LaserParam, PiercingTextCarriesTheFortySevenValuesOfItsRow) {
    MakeStandardDb();
    Param p(lib_);
    p.Init();
    EXPECT_TRUE(Boxes().empty());
    // State after Init and before a query: thickness 1.0, and row -1 for no row found.
    EXPECT_EQ(p->m_thickness, 1.0f);
    EXPECT_EQ(p->m_row, -1);

    p.Lookup("碳钢", 1.2f);  // the float 1.2 against a stored 1.2
    std::string piercing, cutting;
    ASSERT_EQ(p.GetParam(piercing, cutting), 1);
    EXPECT_EQ(p->m_row, 2);
    EXPECT_EQ(Decode(piercing), Expected(MakeRow(2, 2)));
    EXPECT_EQ(Decode(cutting), Expected(MakeRow(2, 12)));
    // A single value is written with a space behind it, but the finished command must end on FD
    // itself.
    EXPECT_NE(piercing.back(), ' ');

    unsigned char pb[50], cb[50];
    std::memset(pb, 0x55, 50);
    std::memset(cb, 0x55, 50);
    p.Lookup("不锈钢", 1.5f);
    ASSERT_EQ(p.GetParamArray(pb, cb), 1);
    auto want = Expected(MakeRow(1, 1));
    EXPECT_EQ(pb[0], 0xFE);
    EXPECT_EQ(pb[1], 0xF2);
    EXPECT_EQ(pb[49], 0xFD);
    // The array holds FE, F2, the 47 values at indexes 2 to 48, and FD at 49. Values stand there
    // unescaped, one byte each.
    for (int i = 0; i < 47; ++i) EXPECT_EQ(pb[2 + i], want[i] & 0xFF) << i;
    // Entry 2 is the high byte of the first current: 11300 / 256 is 44 for cutting, against 5 for
    // piercing, so this proves which table filled cb.
    EXPECT_EQ(cb[2 + 2], Expected(MakeRow(1, 11))[2] & 0xFF);
    EXPECT_TRUE(Boxes().empty());
}

TEST_F(LaserParam, CurrentFrequencyAndPulseWidthBytes) {
    Db db(kDbName);
    db.CreateTables();
    db.AddPair("不锈钢", 1.5, 1);
    ParamRow r = MakeRow(1, 0);
    r.frequency = 25.0;
    r.currents[0] = 300;
    // 25.2 scales to 252, the lowest value that needs an escape, and appears in the text as FC 03.
    r.widths[0] = 25.2;
    r.currents[1] = 0xFE * 256 + 0xFD;  // both bytes need the escape
    r.widths[1] = 30.0;                 // 300: above a byte, printed in full
    db.AddParams("穿孔参数表", r);
    db.AddParams("切割参数表", r);
    Param p(lib_);
    p.Init();
    p.Lookup("不锈钢", 1.5f);
    std::string piercing, cutting;
    ASSERT_EQ(p.GetParam(piercing, cutting), 1);
    EXPECT_EQ(piercing.rfind("FE F2 00 FA 01 2C FC 03 FC 01 FC 02 12C ", 0), 0u) << piercing;
    EXPECT_EQ(piercing.substr(piercing.size() - 3), " FD");
    unsigned char pb[50] = {}, cb[50] = {};
    ASSERT_EQ(p.GetParamArray(pb, cb), 1);
    // The same row without escapes: 252, FE and FD stand as they are, and the width of 300 keeps
    // only its low byte, 2C.
    const unsigned char head[] = {0xFE, 0xF2, 0x00, 0xFA, 0x01, 0x2C, 0xFC, 0xFE, 0xFD, 0x2C};
    EXPECT_EQ(std::memcmp(pb, head, sizeof head), 0);

    std::string text;
    struct Case {
        int value;
        // 251 and 255 sit on either side of the escaped range 252 to 254 and must come out as
        // plain hex.
        const char* text;
    } cases[] = {{0, "00 "}, {10, "0A "}, {251, "FB "}, {252, "FC 03 "}, {253, "FC 02 "}, {254, "FC 01 "}, {255, "FF "}};
    for (const Case& c : cases) {
        text.clear();
        ((*p).*lib_.addParamItems)(text, c.value);
        EXPECT_EQ(text, c.text) << c.value;
    }
}

TEST_F(LaserParam, MissingPairIsReportedAndLeavesTheOutputs) {
    MakeStandardDb();
    Param p(lib_);
    p.Init();
    // Covers a known material at a wrong thickness and an unknown material; both give the same
    // message. The number appears in its short form, 3 rather than 3.0 and 0.6 rather than the
    // longer expansion of the float.
    struct Case {
        std::string material;
        float thickness;
        const char* message;
    } cases[] = {
        {"不锈钢", 3.0f, "'不锈钢'材料对应的厚度中没有'3'mm这一记录,请更改查询条件!"},
        // The thickness as asked for, never rounded to another one.
        {"铝", 1.5f, "'铝'材料对应的厚度中没有'1.5'mm这一记录,请更改查询条件!"},
        {"碳钢", 2.5f, "'碳钢'材料对应的厚度中没有'2.5'mm这一记录,请更改查询条件!"},
        {"碳钢", 0.6f, "'碳钢'材料对应的厚度中没有'0.6'mm这一记录,请更改查询条件!"},
        // A quote in the material is a value, never SQL: nothing else is found.
        {"x' OR '1'='1", 1.5f, "'x' OR '1'='1'材料对应的厚度中没有'1.5'mm这一记录,请更改查询条件!"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.material);
        std::string ok1, ok2;
        p.Lookup("碳钢", 1.2f);
        ASSERT_EQ(p.GetParam(ok1, ok2), 1);  // a hit first: the next miss must not reuse its row
        ExpectFailedLookup(p, c.material, c.thickness, c.message);
        EXPECT_EQ(p->m_row, -1);
    }
}

TEST_F(LaserParam, UnusableRowNumberOrMissingParameterRowsIsAFailedLookupWithAMessage) {
    MakeStandardDb();
    {
        // A pair table without a declared type stores what it is given: NULL, text, fractions.
        Db db(kDbName);
        // The STRICT table would turn 'abc' and 1.5 away, so the pairs move to a table whose row
        // column has no type and keeps values unconverted.
        db.Exec("ALTER TABLE 材料和厚度选择 RENAME TO old_pairs");
        db.Exec("CREATE TABLE 材料和厚度选择 (材料 TEXT, 厚度 REAL, 序号)");
        db.Exec("INSERT INTO 材料和厚度选择 SELECT * FROM old_pairs");
        // 4294967297 and -4294967295 both become 1 when cut to 32 bits, and '1' and 1.5 become 1
        // when converted to an integer. Row 1 exists, so a careless conversion would return real
        // parameters for the wrong pair instead of failing.
        db.Exec("INSERT INTO 材料和厚度选择 VALUES ('空', 3.0, NULL), ('大', 3.0, 4294967297), "
                "('负', 3.0, -4294967295), ('字', 3.0, 'abc'), ('字', 4.0, '1'), ('半', 3.0, 1.5)");
    }
    Param p(lib_);
    p.Init();
    const struct {
        const char* material;
        float thickness;
        const char* message;
    } cases[] = {
        {"铜", 2.0f, "'铜'材料'2'mm厚度的参数记录缺失或序号无效,请检查数据库!"},  // row 9 has no parameters
        {"空", 3.0f, "'空'材料'3'mm厚度的参数记录缺失或序号无效,请检查数据库!"},
        {"大", 3.0f, "'大'材料'3'mm厚度的参数记录缺失或序号无效,请检查数据库!"},  // would wrap onto row 1
        {"负", 3.0f, "'负'材料'3'mm厚度的参数记录缺失或序号无效,请检查数据库!"},
        {"字", 3.0f, "'字'材料'3'mm厚度的参数记录缺失或序号无效,请检查数据库!"},
        {"字", 4.0f, "'字'材料'4'mm厚度的参数记录缺失或序号无效,请检查数据库!"},
        {"半", 3.0f, "'半'材料'3'mm厚度的参数记录缺失或序号无效,请检查数据库!"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.material + std::to_string(c.thickness));
        ExpectFailedLookup(p, c.material, c.thickness, c.message);
    }
    // The same table still serves a good pair.
    p.Lookup("碳钢", 1.2f);
    std::string piercing, cutting;
    EXPECT_EQ(p.GetParam(piercing, cutting), 1);
    EXPECT_EQ(Decode(piercing), Expected(MakeRow(2, 2)));
    EXPECT_TRUE(Boxes().empty());
}

TEST_F(LaserParam, InitReportsMissingFileOrTableAndCreatesNothing) {
    {
        Param p(lib_);
        p.Init();
        // The wording is SQLite's own error text, passed on unchanged.
        EXPECT_EQ(Boxes(), std::vector<std::string>{"unable to open database file"});
        // A plain sqlite3_open would have left an empty file behind, so this holds only if the
        // library opens without permission to create.
        EXPECT_FALSE(fs::exists(kDbName));
        std::string piercing, cutting;
        p.Lookup("不锈钢", 1.5f);
        // A lookup after a failed Init fails too and reports the same error once more.
        EXPECT_EQ(p.GetParam(piercing, cutting), 0);
        EXPECT_EQ(Boxes(), std::vector<std::string>{"unable to open database file"});
    }
    {
        Db db(kDbName);
        db.Exec("CREATE TABLE 材料和厚度选择 (材料 TEXT, 厚度 REAL, 序号 INTEGER) STRICT");
    }
    Param p(lib_);
    p.Init();
    // Both parameter tables are absent, yet only the piercing table is named: the first error ends
    // the check.
    EXPECT_EQ(Boxes(), std::vector<std::string>{"no such table: 穿孔参数表"});
}

TEST_F(LaserParam, DialogOffersOneEntryPerPrefixAndLooksUpTheChoice) {
    {
        Db db(kDbName);
        db.CreateTables();
        db.AddPair("碳钢", 10, 1);
        db.AddPair("碳钢", 1, 2);  // "10" came first: "1" is not added
        // "1.5" is still offered, since the listed "10" does not begin with it, whereas "10" does
        // begin with "1".
        db.AddPair("不锈钢", 1.5, 3);
        db.AddParams("穿孔参数表", MakeRow(3, 1));
        db.AddParams("切割参数表", MakeRow(3, 2));
    }
    Param p(lib_);
    p.Init();
    std::vector<std::string> materials, thicknesses;
    auto items = [](ui::Control& c) {
        std::vector<std::string> out;
        for (int i = 0; i < c.GetCount(); ++i) out.push_back(c.GetLBText(i));
        return out;
    };
    std::string material = "不锈钢", thickness = "1.5";
    // material and thickness are captured by reference, so assigning to them later changes what
    // the next dialog chooses.
    dialog_ = [&](ui::Dialog& d) -> int {
        EXPECT_EQ(d.GetWindowText(), "PARAM");
        materials = items(d.GetDlgItem(19003));
        thicknesses = items(d.GetDlgItem(19004));
        d.SetDlgItemText(19003, material);
        d.SetDlgItemText(19004, thickness);
        return ui::IDOK;
    };
    std::string piercing = "old", cutting = "old";
    ASSERT_EQ(p.ShowDlgString(piercing, cutting), 1);
    EXPECT_EQ(materials, (std::vector<std::string>{"不锈钢", "碳钢"}));
    EXPECT_EQ(thicknesses, (std::vector<std::string>{"1.5", "10"}));
    EXPECT_EQ(p->m_material, "不锈钢");
    EXPECT_EQ(p->m_thickness, 1.5f);
    EXPECT_EQ(Decode(piercing), Expected(MakeRow(3, 1)));
    EXPECT_EQ(Decode(cutting), Expected(MakeRow(3, 2)));

    // A pair the database lacks: 1 all the same, the message, both texts empty.
    material = "碳钢";
    thickness = "2";
    // The 1 says that a choice was made and confirmed, not that parameters were found; a caller
    // tells the difference by the empty texts.
    EXPECT_EQ(p.ShowDlgString(piercing, cutting), 1);
    EXPECT_EQ(piercing, "");
    EXPECT_EQ(cutting, "");
    EXPECT_EQ(Boxes(), std::vector<std::string>{"'碳钢'材料对应的厚度中没有'2'mm这一记录,请更改查询条件!"});

    // No thickness chosen: 0, no lookup; Cancel: 0, the arrays zeroed.
    thickness = "";
    unsigned char pb[50], cb[50];
    std::memset(pb, 7, 50);
    std::memset(cb, 7, 50);
    EXPECT_EQ(p.ShowDlgArray(pb, cb), 0);
    dialog_ = [](ui::Dialog&) -> int { return ui::IDCANCEL; };
    piercing = cutting = "old";
    EXPECT_EQ(p.ShowDlgString(piercing, cutting), 0);
    EXPECT_EQ(piercing, "");
    std::memset(pb, 7, 50);
    EXPECT_EQ(p.ShowDlgArray(pb, cb), 0);
    // The OR is zero only when both bytes are, so one check covers both arrays.
    for (int i = 0; i < 50; ++i) ASSERT_EQ(pb[i] | cb[i], 0) << i;
    EXPECT_TRUE(Boxes().empty());

    // A host whose UI thread is gone gets a Cancel, not a hang.
    app_.Quit();
    app_.Wait();
    // This dialog would answer OK if it were shown, so the 0 below can only come from it not being
    // shown.
    dialog_ = [](ui::Dialog&) -> int { return ui::IDOK; };
    EXPECT_EQ(p.ShowDlgString(piercing, cutting), 0);
}

}  // namespace
