// The row record against the plain readings it replaces: the word slots' split, a search for
// each code among the words outside the comments, a character search outside them and the
// general number reader.
#include "program/row_scan.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "motion/tokenizer.h"
#include "program/store.h"

namespace {

struct Needle {
    uint32_t code;
    const char* text;
};
const Needle kNeedles[] = {
    {rowscan::kG02, "G02"}, {rowscan::kG03, "G03"}, {rowscan::kG04, "G04"}, {rowscan::kG07, "G07"},
    {rowscan::kG12, "G12"}, {rowscan::kG13, "G13"}, {rowscan::kG90, "G90"}, {rowscan::kG91, "G91"},
    {rowscan::kG2, "G2"},   {rowscan::kG3, "G3"},   {rowscan::kM02, "M02"}, {rowscan::kM03, "M03"},
    {rowscan::kM04, "M04"}, {rowscan::kM05, "M05"}, {rowscan::kM06, "M06"}, {rowscan::kM07, "M07"},
    {rowscan::kM08, "M08"}, {rowscan::kM09, "M09"}, {rowscan::kM10, "M10"}, {rowscan::kM91, "M91"},
    {rowscan::kM92, "M92"}, {rowscan::kM2, "M2"},   {rowscan::kM7, "M7"},   {rowscan::kM8, "M8"},
    {rowscan::kM9, "M9"},   {rowscan::kIN, "IN"},   {rowscan::kIF, "IF"},   {rowscan::kLABL, "LABL"},
    {rowscan::kGOTO, "GOTO"},
};

// The text without its comments, as the run reads it: "(...)" (nested, or never closed) and all
// after a ";" outside one read as blanks (or are left out, for the characters).
std::string WithoutComments(const char* text, bool blanks = true) {
    std::string out;
    int depth = 0;
    for (const char* p = text; *p && p - text < 71; ++p) {
        if (depth == 0 && *p == ';') break;
        if (*p == '(') ++depth;
        if (depth == 0) out += *p;
        else if (blanks) out += ' ';
        if (*p == ')' && depth > 0) --depth;
    }
    return out;
}

// The row holds the code as a whole word (split at blanks, commas, tabs and letters) outside its
// comments; a statement word anywhere outside them.
bool HoldsCode(const char* text, const char* code) {
    const std::string clean = WithoutComments(text);
    if (!std::isdigit(static_cast<unsigned char>(code[1]))) return clean.find(code) != std::string::npos;
    std::string word;
    auto isCode = [&] { return word == code; };
    for (char c : clean) {
        if (c == ' ' || c == ',' || c == '\t' || std::isalpha(static_cast<unsigned char>(c))) {
            if (isCode()) return true;
            word.clear();
            if (std::isalpha(static_cast<unsigned char>(c))) word += c;
        } else {
            word += c;
        }
    }
    return isCode();
}

// The record of row 0 must read exactly as the split, the searches and WordNumber read its text.
void ExpectSameReading(const std::string& text) {
    SCOPED_TRACE("row \"" + text + "\"");
    SetProgramRow(0, text.c_str());
    rowscan::Row row;
    rowscan::ReadRow(0, row);
    const char* stored = g_programLines[0].text;
    SplitTextIntoWords(stored, nullptr);
    int words = 0;
    while (words < kWordSlots && g_lineWords[words].text[0] != ' ') ++words;
    // A slot that holds a word starting with a blank cannot happen: blanks separate words.
    ASSERT_EQ(row.count, words);
    for (int i = 0; i < kWordSlots; ++i) {
        char copy[rowscan::kWordChars + 1];
        row.Copy(i, copy);
        const char* slot = i < words ? g_lineWords[i].text : "";
        EXPECT_STREQ(copy, slot) << "word " << i;
        EXPECT_EQ(row.Letter(i), slot[0]);
        const double a = row.Number(i), b = WordNumber(slot);
        EXPECT_EQ(std::memcmp(&a, &b, sizeof a), 0) << "word " << i << ": " << a << " against " << b;
        EXPECT_EQ(row.Is(i, slot), true);
    }
    for (const Needle& n : kNeedles) EXPECT_EQ(row.Has(n.code), HoldsCode(stored, n.text)) << n.text;
    // The characters outside the comments; "(" and ";" mark one wherever they stand.
    const std::string clean = WithoutComments(stored, false);
    for (int c = 1; c < 128; ++c) {
        const bool mark = (c == '(' || c == ';') && std::strchr(stored, c) != nullptr;
        EXPECT_EQ(row.HasChar(static_cast<char>(c)), mark || clean.find(static_cast<char>(c)) != std::string::npos)
            << "char " << c;
    }
}

TEST(RowScan, ReadsEveryRowAsTheSplitAndTheSearchesDo) {
    const std::vector<std::string> rows = {
        "", " ", "G21", "G20 G2", "G210X5", "M070", "M7P5", "G012X20Y20", "N10 G01 X1.5 Y-2 F1200",
        "g01 x1 y2", "G02X40Y30I5J0", "X-.5Y+.25", "X.", "X-", "X+-5", "X1.2.3", "X00012.50000",
        "X123456789012345", "LABL1", "GOTO 5", "G01 X1 INCH", "IF X", "Q10", "L10 3", "M07 F1200 N2 L",
        "G04 P1", "T2", "(note", "; only a comment", "G1,X5\tY6", "  G00", "S100 %", "a:b", "G9", "M",
        "XYZ", "1X2", "G01 X1 Y2 Z3 C4 A5 B6 D7 F8 I9 J10 K11 R12 P13 W14 H15 U16 V17 T18 E19 Q20",
        "X1234567890123456789", std::string(71, 'X'), std::string(71, '9'), "G\xb8\xc3 X1",
        "M02M30", "G9191", "M1010", "IIN", "LLABL", "GGOTO", "G0 2", "G-2", "M9.5", "X1e5", "X5E2",
        "G01 X5 (M08 P2)", "M08(off)", "M8;M07", "(a (b) M02) M07", "G01 (never closed M02", "X1) M08",
        "M07 ; (M08", "(LABL 1) GOTO 2", "G2,G21\tM7",
    };
    for (const std::string& r : rows) ExpectSameReading(r);

    // And a deterministic spread of rows made of the characters that matter.
    const char kAlphabet[] = "GMXYIJFNLABTINOP0123456789.+- ,\t;(%:rS";
    uint32_t seed = 7;
    for (int n = 0; n < 3000; ++n) {
        std::string r;
        const int len = static_cast<int>((seed >> 4) % 72);
        for (int i = 0; i < len; ++i) {
            seed = seed * 1664525u + 1013904223u;
            r += kAlphabet[(seed >> 16) % (sizeof kAlphabet - 1)];
        }
        seed = seed * 1664525u + 1013904223u;
        ExpectSameReading(r);
        if (HasFailure()) return;
    }
}

TEST(RowScan, NumbersOfEveryShapeReadAsTheGeneralReaderReadsThem) {
    // Words of a sign, up to ten digits and points in every place, four to a row (the numbers a
    // record keeps), as a row's first words and as its last, next to the row's end.
    const char* const kSigns[] = {"", "-", "+", "--", "+-"};
    uint32_t seed = 11;
    std::vector<std::string> words;
    for (const char* sign : kSigns)
        for (int digits = 0; digits <= 10; ++digits)
            for (int point = -1; point <= digits; ++point)
                for (int extra = 0; extra < 3; ++extra) {
                    std::string w = std::string(1, "XYIJ"[words.size() % 4]) + sign;
                    for (int i = 0; i < digits; ++i) {
                        if (i == point) w += '.';
                        seed = seed * 1664525u + 1013904223u;
                        w += static_cast<char>('0' + (seed >> 16) % 10);
                    }
                    if (point == digits) w += '.';
                    if (extra == 1) w += ".5";  // a second point
                    if (extra == 2 && digits > 0) w[w.size() / 2 + 1] = ':';
                    words.push_back(w);
                }
    for (size_t i = 0; i + 4 <= words.size(); i += 4) {
        const std::string four = words[i] + " " + words[i + 1] + " " + words[i + 2] + " " + words[i + 3];
        ExpectSameReading(four);
        ExpectSameReading(std::string(71 - four.size() > 40 ? 40 : 71 - four.size(), ' ') + four);
        if (HasFailure()) return;
    }
}

TEST(RowScan, RowChangedBehindTheStoreIsReadFromItsText) {
    SetProgramRow(3, "G01 X1 Y2");
    std::strcpy(g_programLines[3].text, "G02 X5 I1 J2");  // a writer that did not scan the row
    rowscan::Row row;
    rowscan::ReadRow(3, row);
    EXPECT_TRUE(row.Has(rowscan::kG02));
    ASSERT_EQ(row.count, 4);
    EXPECT_EQ(row.Number(3), 2.0);
    rowscan::ReadRow(-1, row);
    EXPECT_EQ(row.count, 0);
    rowscan::ReadRow(kMaxProgramLines, row);
    EXPECT_EQ(row.count, 0);
}

}  // namespace

namespace {

// Loads text through the real loader and returns its rows and the editor line of each.
std::vector<std::string> LoadedRows(const std::string& text) {
    char tmpl[] = "/tmp/orvex_rowscan_XXXXXX";
    const int fd = mkstemp(tmpl);
    EXPECT_GE(fd, 0);
    FILE* f = fdopen(fd, "wb");
    std::fwrite(text.data(), 1, text.size(), f);
    std::fclose(f);
    LoadProgramLines(tmpl);
    std::remove(tmpl);
    std::vector<std::string> rows;
    for (int r = 0; r <= g_lastLineIndex.load(); ++r)
        rows.push_back(std::string(g_programLines[r].text) + " @" + std::to_string(EditorLineOfRow(r)));
    return rows;
}

TEST(RowScan, LoaderReadsTheSameRowsWhereverTheFileBlocksFall) {
    // The loader reads the file in blocks of 32 KiB; a line end, a comment, an end word or a
    // joined blank split across two blocks must read as anywhere else.
    std::string filler;
    for (int i = 0; i < 9360; ++i) filler += "G01 X1\n";  // 65,520 bytes
    const std::string tail =
        "G01 X 5 Y6\r\n;c1\r\nG02 X1 Y1 I 1 J0 M30 X9\rY1\nM02G01 X7\ng01 x2 m02\r\n   \nM02\n";
    auto text = [&](int shift) { return ";" + std::string(static_cast<size_t>(shift), 'x') + "\n" + filler + tail; };
    const std::vector<std::string> reference = LoadedRows(text(2000));
    ASSERT_GT(reference.size(), 9360u);
    for (int shift = 0; shift < 64; ++shift) {
        SCOPED_TRACE("shift " + std::to_string(shift));
        const std::vector<std::string> rows = LoadedRows(text(shift));
        ASSERT_EQ(rows.size(), reference.size());
        for (size_t r = 9350; r < rows.size(); ++r) EXPECT_EQ(rows[r], reference[r]) << "row " << r;
        for (int r = 0; r <= g_lastLineIndex.load(); r += 97) {
            rowscan::Row stored, fresh;
            rowscan::ReadRow(r, stored);
            rowscan::ScanText(g_programLines[r].text, fresh);
            ASSERT_EQ(stored.count, fresh.count);
            EXPECT_EQ(stored.codes, fresh.codes);
        }
        if (HasFailure()) return;
    }
    // The rows as the loader's rules give them, independent of any block: a blank after an axis
    // letter joins it to its number, an end word (M30 too) ends its row as "M02" after a row of
    // the words before it, the rest of the line starts the next row, comment and blank lines
    // leave no row.
    const std::vector<std::string> last(reference.end() - 11, reference.end());
    const std::vector<std::string> want = {"G01 X1 @9360",     "G01 X5 Y6 @9361", "G02 X1 Y1 I1 J0  @9363",
                                           "M02 @9363",        " X9\rY1 @9363",   "M02 @9364",
                                           "G01 X7 @9364",     "G01 X2  @9365",   "M02 @9365",
                                           "M02 @9367",        " @9368"};
    EXPECT_EQ(last, want);
}

}  // namespace

namespace {

TEST(RowScan, LargeLoadLeavesEveryRowsRecordCurrent) {
    // Large loads scan their rows on another thread as they are finished; however a load ends,
    // every row it leaves reads from a record of its own text.
    struct Case {
        const char* name;
        int lowerAt;    // a lower-case row here (upper-casing rescans every row); -1 for none
        bool endWord;   // the program ends with M02
    };
    const Case kCases[] = {{"plain", -1, true}, {"lower case late", 15000, true}, {"no end word", -1, false}};
    int salt = 0;
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        BlankFillProgramLines();
        std::string text = "G90\n";
        for (int i = 0; i < 20000; ++i) {
            char line[96];
            if (i == c.lowerAt) std::snprintf(line, sizeof line, "g01 x%d y%d\n", i, salt);
            else if (i % 7 == 0)
                std::snprintf(line, sizeof line, "G01 X%d Y%d Z1 C2 A3 F%d N%d\n", i, salt, 1000 + i % 5, i);
            else std::snprintf(line, sizeof line, "G02 X%d.5 Y-%d I%d J0.25\n", i, salt, i % 11);
            text += line;
        }
        if (c.endWord) text += "M02\n";
        ++salt;
        const std::vector<std::string> rows = LoadedRows(text);
        ASSERT_GE(rows.size(), 20001u);
        int stale = 0;
        for (int r = 0; r <= g_lastLineIndex.load(); ++r) stale += rowscan::Current(r) ? 0 : 1;
        EXPECT_EQ(stale, 0);
        rowscan::Row stored, fresh;
        rowscan::ReadRow(12345, stored);
        rowscan::ScanText(g_programLines[12345].text, fresh);
        EXPECT_EQ(stored.count, fresh.count);
        EXPECT_EQ(stored.Number(1), fresh.Number(1));
    }
    // A line too long refuses the whole program after thousands of rows were handed over.
    std::string text;
    for (int i = 0; i < 12000; ++i) text += "G01 X" + std::to_string(i) + "\n";
    text += "G01 X" + std::string(80, '1') + "\nM02\n";
    LoadedRows(text);
    EXPECT_EQ(g_lineTooLong.load(), 1);
    EXPECT_TRUE(rowscan::Current(0));
    EXPECT_STREQ(g_programLines[0].text, "");
}

}  // namespace

namespace {

// The row as the run, the checker and the preview read it: comments left out, a move's words in
// the order their positional readers take them; rows whose order decides their meaning keep it.
TEST(RowScan, ReadersTakeAMovesWordsInTheirOrderWithoutComments) {
    struct Case {
        const char* row;
        const char* read;
        bool comment, reordered;
    } cases[] = {
        {"G02 I5 J0 X10 Y0 F2000", "G02 X10 Y0 I5 J0 F2000", false, true},
        {"G02 X10 Y0 J0 I5", "G02 X10 Y0 I5 J0", false, true},
        {"G03 X10 Y0 F2000 I5 J0", "G03 X10 Y0 I5 J0 F2000", false, true},
        {"G02 R5 X10", "G02 X10 R5", false, true},
        {"G01 Y10 X20", "G01 X20 Y10", false, true},
        {"G01Y10X20F300", "G01 X20 Y10 F300", false, true},
        {"N10 G90 G00 Y1 X2 M08", "N10 G90 G00 X2 Y1 M08", false, true},
        {"I5 J0 X10 Y0", "X10 Y0 I5 J0", false, true},
        {"N10 Y5 X1", "N10 X1 Y5", false, true},
        {"G01 X10 Y5 F2000 (cut)", "G01 X10 Y5 F2000", true, false},
        {"G01 X10 (CUT HERE) Y5", "G01 X10 Y5", true, false},
        {"G01 X10 ;Y5 M02", "G01 X10", true, false},
        {"(a (nested) note) G00 Y1 X1", "G00 X1 Y1", true, true},
        {"G01 X10 (never closed Y5", "G01 X10", true, false},
        {"; only a note", "", true, false},
        // The order means something here: a letter twice (an arc through a point, own feeds),
        // a K word (the plane), Z before the centre (the plane), or no move word.
        {"G02 X5 Y5 X10 Y0", "G02 X5 Y5 X10 Y0", false, false},
        {"G01 X10 F100 Y5 F200", "G01 X10 F100 Y5 F200", false, false},
        {"G02 I2 X10 Z5 K3", "G02 I2 X10 Z5 K3", false, false},
        {"G02 I5 J0 X10 Y0 Z2", "G02 X10 Y0 I5 J0 Z2", false, true},
        {"G92 Y2 X1", "G92 Y2 X1", false, false},
        {"M07 F1200 N2 L", "M07 F1200 N2 L", false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.row);
        SetProgramRow(0, c.row);
        rowscan::CodeRow row;
        rowscan::ReadCodeRow(0, row);
        char text[80];
        row.Text(text, sizeof text);
        EXPECT_STREQ(text, c.read);
        EXPECT_EQ(row.comment, c.comment);
        EXPECT_EQ(row.reordered, c.reordered);
        // The numbers follow their words.
        for (int i = 0; i < row.count; ++i) {
            char word[rowscan::kWordChars + 1];
            row.Copy(i, word);
            EXPECT_EQ(row.Number(i), WordNumber(word)) << word;
        }
    }
}

}  // namespace

namespace {

// A row holds a word as the run reads it: whole, outside its comments; a lone letter is any word
// of it. A call finds the row labelled by its first word.
TEST(RowScan, RowsHoldWholeWordsOutsideTheirComments) {
    struct Case {
        const char* row;
        const char* word;
        bool held;
    } cases[] = {
        {"M08", "M08", true},          {"G01 X10 (M08)", "M08", false}, {"M080", "M08", false},
        {"M8", "M08", false},          {"G40", "G4", false},            {"G4 P1", "G4", true},
        {"N10 G01 X1", "N1", false},   {"G01X1N1", "N1", true},         {"M07 (PIERCE FAST)", "P", false},
        {"M07 P5 F100", "F", true},    {"G01 X5 ;M02", "M02", false},   {"(a (M02) b) M02", "M02", true},
        {"M08(off)", "M08", true},     {"G01 X5 G94", "G94", false},    {"", "M", false},
    };
    for (const Case& c : cases) {
        SetProgramRow(0, c.row);
        EXPECT_EQ(rowscan::RowHolds(0, c.word), c.held) << c.row << " / " << c.word;
        EXPECT_EQ(rowscan::TextHolds(c.row, c.word), c.held) << c.row << " / " << c.word;
    }
    EXPECT_FALSE(rowscan::RowHolds(-1, "M"));
    EXPECT_FALSE(rowscan::RowHolds(kMaxProgramLines, "M"));

    const char* const rows[] = {"G90", "(Q1)", "G01 X5 Q1", "Q12", "N20 Q1", "Q123", "Q5 (BODY)", "Q70"};
    for (int r = 0; r < 8; ++r) SetProgramRow(r, rows[r]);
    const struct {
        const char* call;
        int row;
    } calls[] = {{"L1", 4}, {"L12", 3}, {"L123", 3}, {"L5", 6}, {"L7", -1}, {"L", -1}, {"", -1}};
    for (const auto& c : calls) EXPECT_EQ(rowscan::CalledRow(c.call, 7), c.row) << c.call;
    EXPECT_EQ(rowscan::CalledRow("L1", 3), -1);  // rows past `last` are not searched
    SetProgramRow(3, "Q22");
    EXPECT_EQ(rowscan::CalledRow("L12", 7), 5);  // Q123 reads as the label Q12
}

}  // namespace
