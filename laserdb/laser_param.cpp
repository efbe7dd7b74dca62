// Laser piercing and cutting parameter sets from the parameter database. Every value reaches
// SQLite as a bound parameter, never as SQL text.
#include "laserdb/laser_param.h"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <map>
#include <mutex>

#include "laserdb/param_dialog.h"
#include "laserdb/recordset.h"
#include "platform/ui/app.h"
#include "platform/ui/msgbox.h"
#include "resources/companions.h"

namespace {

using ternwick::Connection;
using ternwick::Recordset;

constexpr const char* kDatabaseFile = "激光切割机数据库.mdb";
constexpr const char* kPairSql = "SELECT * FROM 材料和厚度选择 where 材料 = ?1 and 厚度 = ?2";
constexpr const char* kPiercingSql = "SELECT * FROM 穿孔参数表 where 序号 = ?1";
constexpr const char* kCuttingSql = "SELECT * FROM 切割参数表 where 序号 = ?1";
constexpr int kDataBytes = 47;
constexpr int kArrayBytes = 50;

// Truncation toward zero, kept inside int so a wild stored value cannot overflow the cast.
int TruncToInt(double v) {
    if (std::isnan(v)) return 0;
    if (v >= static_cast<double>(std::numeric_limits<int>::max())) return std::numeric_limits<int>::max();
    if (v <= static_cast<double>(std::numeric_limits<int>::min())) return std::numeric_limits<int>::min();
    return static_cast<int>(v);
}

// The 47 data bytes of the current row: frequency x 10 as two bytes, then per stage the current
// as two bytes and the pulse width x 10 as one (signed division, as the source supplies them).
std::array<int, kDataBytes> RowBytes(Recordset& rs) {
    std::array<int, kDataBytes> out{};
    int frequency = TruncToInt(rs.GetDouble("频率") * 10.0);
    out[0] = frequency / 256;
    out[1] = frequency % 256;
    for (int n = 1; n <= 15; ++n) {
        int current = rs.GetInt("电流" + std::to_string(n));
        int width = TruncToInt(rs.GetDouble("脉宽" + std::to_string(n)) * 10.0);
        out[2 + 3 * (n - 1)] = current / 256;
        out[3 + 3 * (n - 1)] = current % 256;
        out[4 + 3 * (n - 1)] = width;
    }
    return out;
}

// The thickness as the database compares it: the double that its "%f" text denotes, so the
// float 1.2 meets a stored 1.2.
double ThicknessKey(float thickness) {
    char buf[64];
    auto r = std::to_chars(buf, buf + sizeof buf, static_cast<double>(thickness), std::chars_format::fixed, 6);
    double value = 0;
    std::from_chars(buf, r.ptr, value);
    return value;
}

// The C library's decimal conversion (atof), in the C locale whatever the host set.
float ParseThickness(const std::string& text) {
    size_t i = 0;
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
    if (i < text.size() && text[i] == '+') ++i;
    double value = 0;
    std::from_chars(text.data() + i, text.data() + text.size(), value);
    return static_cast<float>(value);
}

std::string MissingPairText(const std::string& material, float thickness) {
    char num[64];
    // As stored (2.5, 0.6): a whole-number form would name another thickness than the one asked.
    auto r = std::to_chars(num, num + sizeof num, thickness);
    return "'" + material + "'材料对应的厚度中没有'" + std::string(num, r.ptr) + "'mm这一记录,请更改查询条件!";
}

// A pair whose row number is unusable or whose parameter rows are missing.
std::string BadRowText(const std::string& material, float thickness) {
    char num[64];
    auto r = std::to_chars(num, num + sizeof num, thickness);
    return "'" + material + "'材料'" + std::string(num, r.ptr) + "'mm厚度的参数记录缺失或序号无效,请检查数据库!";
}

// The library's dialog lives in its own resources; while it runs, the host's set is widened by
// it (built once per host set and kept, since the front end may still read it).
class DialogResources {
public:
    DialogResources() : previous_(&ui::Resources()) {
        if (previous_->Dialog(res::kDlgLaserParam)) return;
        static std::mutex mutex;
        static std::map<const ui::ResourceSet*, std::unique_ptr<ui::ResourceSet>> merged;
        std::lock_guard lock(mutex);
        auto& slot = merged[previous_];
        if (!slot) {
            slot = std::make_unique<ui::ResourceSet>(*previous_);
            for (const auto& d : TernwickResources().dialogs) slot->dialogs.push_back(d);
        }
        ui::SetResources(slot.get());
        swapped_ = true;
    }
    ~DialogResources() {
        if (swapped_) ui::SetResources(previous_);
    }

private:
    const ui::ResourceSet* previous_;
    bool swapped_ = false;
};

}  // namespace

CLaserParamClass::CLaserParamClass() = default;

CLaserParamClass::~CLaserParamClass() {
    // The statement goes before the connection it runs on.
    m_recordset.reset();
    m_connection.reset();
}

void CLaserParamClass::Init() {
    m_recordset.reset();
    m_connection = std::make_unique<Connection>();
    m_recordset = std::make_unique<Recordset>();
    m_material.clear();
    m_thickness = 1.0f;
    m_row = -1;
    if (!m_connection->Open(kDatabaseFile)) {
        ternwick::ShowDatabaseError(m_connection->Error());
        return;
    }
    // A missing table or field shows now rather than at the operator's first lookup.
    std::string fields = "序号, 频率";
    for (int n = 1; n <= 15; ++n) fields += ", 电流" + std::to_string(n) + ", 脉宽" + std::to_string(n);
    for (const std::string& sql : {std::string("SELECT 材料, 厚度, 序号 FROM 材料和厚度选择"),
                                   "SELECT " + fields + " FROM 穿孔参数表", "SELECT " + fields + " FROM 切割参数表"}) {
        bool ok = m_recordset->Open(sql, *m_connection);
        m_recordset->Close();
        if (!ok) {
            ternwick::ShowDatabaseError(m_recordset->Error());
            return;
        }
    }
}

void CLaserParamClass::OpenRecord(std::string& sql) {
    if (!m_connection || !m_recordset) {
        ternwick::ShowDatabaseError("not connected");
        return;
    }
    if (!m_recordset->Open(sql, *m_connection)) ternwick::ShowDatabaseError(m_recordset->Error());
}

void CLaserParamClass::AddParamItems(std::string& text, int value) {
    switch (value) {
        case 252: text += "FC 03 "; return;
        case 253: text += "FC 02 "; return;
        case 254: text += "FC 01 "; return;
        default: break;
    }
    char buf[16];
    std::snprintf(buf, sizeof buf, "%2.2X ", static_cast<unsigned>(value));
    text += buf;
}

void CLaserParamClass::GetString(std::string& text) {
    if (m_recordset) {
        for (; !m_recordset->IsEOF(); m_recordset->MoveNext()) {
            text = "FE F2 ";
            for (int b : RowBytes(*m_recordset)) AddParamItems(text, b);
        }
        m_recordset->Close();
    }
    text += "FD";
}

void CLaserParamClass::GetParamBit(unsigned char* bytes) {
    if (m_recordset) {
        for (; !m_recordset->IsEOF(); m_recordset->MoveNext()) {
            bytes[0] = 0xFE;
            bytes[1] = 0xF2;
            auto data = RowBytes(*m_recordset);
            for (int i = 0; i < kDataBytes; ++i) bytes[2 + i] = static_cast<unsigned char>(data[i] & 0xFF);
        }
        m_recordset->Close();
    }
    bytes[kArrayBytes - 1] = 0xFD;
}

namespace {

// Steps 1 to 3 of a lookup: true with the row number of the held material and thickness (with the
// message when the pair is missing or its row number is not a long integer, or the database's
// when the query fails). A NULL or text row number must not read as 0, nor a huge one wrap
// onto another material's row.
bool FindRow(CLaserParamClass& self, int& foundRow) {
    self.m_row = -1;
    std::string sql = kPairSql;
    self.OpenRecord(sql);
    Recordset* rs = self.m_recordset.get();
    if (!rs || !rs->IsOpen()) return false;
    rs->Bind(1, std::string_view(self.m_material));
    rs->Bind(2, ThicknessKey(self.m_thickness));
    bool found = false, usable = false;
    long long row = -1;
    for (; !rs->IsEOF(); rs->MoveNext()) {
        found = true;
        usable = rs->GetInteger("序号", row) && row >= std::numeric_limits<int32_t>::min() &&
                 row <= std::numeric_limits<int32_t>::max();
    }
    std::string error = rs->Error();
    rs->Close();
    if (!error.empty()) {
        ternwick::ShowDatabaseError(error);
        return false;
    }
    if (!found) {
        ui::MessageBox(MissingPairText(self.m_material, self.m_thickness));
        return false;
    }
    if (!usable) {
        ui::MessageBox(BadRowText(self.m_material, self.m_thickness));
        return false;
    }
    self.m_row = foundRow = static_cast<int>(row);
    return true;
}

// Opens one parameter table on the row; true when the row is there to be converted.
bool OpenParamRow(CLaserParamClass& self, const char* table, int row) {
    std::string sql = table;
    self.OpenRecord(sql);
    Recordset* rs = self.m_recordset.get();
    if (!rs || !rs->IsOpen()) return false;
    rs->Bind(1, row);
    if (rs->IsEOF()) {
        std::string error = rs->Error();
        rs->Close();
        if (!error.empty())
            ternwick::ShowDatabaseError(error);
        else
            ui::MessageBox(BadRowText(self.m_material, self.m_thickness));
        return false;
    }
    return true;
}

}  // namespace

// A row number without its parameter rows is a failed lookup: nothing is half-written.
int CLaserParamClass::GetParam(std::string& piercing, std::string& cutting) {
    int row = -1;
    if (!FindRow(*this, row)) return 0;
    std::string p, c;
    if (!OpenParamRow(*this, kPiercingSql, row)) return 0;
    GetString(p);
    if (!OpenParamRow(*this, kCuttingSql, row)) return 0;
    GetString(c);
    piercing = std::move(p);
    cutting = std::move(c);
    return 1;
}

int CLaserParamClass::GetParamArray(unsigned char* piercing, unsigned char* cutting) {
    int row = -1;
    if (!FindRow(*this, row)) return 0;
    unsigned char p[kArrayBytes], c[kArrayBytes];
    std::memcpy(p, piercing, kArrayBytes);
    std::memcpy(c, cutting, kArrayBytes);
    if (!OpenParamRow(*this, kPiercingSql, row)) return 0;
    GetParamBit(p);
    if (!OpenParamRow(*this, kCuttingSql, row)) return 0;
    GetParamBit(c);
    std::memcpy(piercing, p, kArrayBytes);
    std::memcpy(cutting, c, kArrayBytes);
    return 1;
}

namespace {

// Runs the selection dialog; true on OK with the material and the thickness taken over.
bool ChooseMaterial(CLaserParamClass& self) {
    // The dialog runs on the host's UI thread; a host without one gets a Cancel, not a hang.
    bool uiThread = false;
    ui::Invoke([&] { uiThread = ui::IsUiThread(); });
    if (!uiThread) {
        std::fprintf(stderr, "ternwick: no UI thread to show the selection dialog on\n");
        return false;
    }
    ternwick::CParamDlg dlg(self.m_connection.get(), self.m_recordset.get());
    int answer;
    {
        DialogResources scope;
        answer = dlg.DoModal();
    }
    if (answer != ui::IDOK) return false;
    self.m_material = dlg.m_material;
    self.m_thickness = ParseThickness(dlg.m_thicknessText);
    return true;
}

}  // namespace

int CLaserParamClass::ShowDlgString(std::string& piercing, std::string& cutting) {
    piercing.clear();
    cutting.clear();
    if (!ChooseMaterial(*this)) return 0;
    if (m_material.empty() || m_thickness == 0.0f) return 0;
    GetParam(piercing, cutting);
    return 1;
}

int CLaserParamClass::ShowDlgArray(unsigned char* piercing, unsigned char* cutting) {
    std::memset(piercing, 0, kArrayBytes);
    std::memset(cutting, 0, kArrayBytes);
    if (!ChooseMaterial(*this)) return 0;
    if (m_material.empty() || m_thickness == 0.0f) return 0;
    GetParamArray(piercing, cutting);
    return 1;
}
