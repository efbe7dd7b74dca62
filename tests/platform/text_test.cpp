// Program text in GBK or UTF-8 with CR LF or LF: what the editor shows and what a save writes.
#include <gtest/gtest.h>

#include <string>

#include "platform/sys/text.h"

namespace {

// "切割" and "说明" in GBK; 0x81 0x61 is a character whose trail byte is a small 'a'.
const std::string kCut = "\xc7\xd0\xb8\xee";
const std::string kNote = "\xcb\xb5\xc3\xf7";

TEST(FileText, EveryFileComesBackByteForByteWhenNothingChanged) {
    struct Case {
        const char* name;
        std::string bytes;
    };
    const Case cases[] = {
        {"GBK, CR LF", ";" + kCut + "\r\nG90\r\n(" + kNote + " \x81\x61)\r\nM02\r\n"},
        {"UTF-8, LF", ";切割\nG90\nM02\n"},
        {"UTF-8, CR LF", ";切割\r\nG90\r\nM02\r\n"},
        {"no final line end", "G90\r\nM02"},
        {"a CR before the last LF only", "G90\nG01 X1\r\n"},
        {"mixed line ends and a stray CR", "G90\r\nG01 X1\nG01\rX2\r\nM02\n"},
        {"a stray CR in an LF file", "G90\nG01\rX2\nM02\n"},
        {"CR at the very end", "G90\r\nM02\r"},
        {"bytes that are no GBK", "G90\r\n;\xff\x80" + kCut + "\x81\r\nM02\r\n"},
        {"empty", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sys::FileText t(c.bytes);
        const std::string shown = t.EditorText();
        EXPECT_EQ(t.FileBytes(shown), c.bytes);
        // Taking the text for the editor gives the same text and leaves the save as it was.
        const std::string taken = t.TakeEditorText();
        EXPECT_EQ(taken, shown);
        EXPECT_EQ(t.FileBytes(taken), c.bytes);
        EXPECT_EQ(t.Saved(c.bytes).FileBytes(taken), c.bytes);
    }
}

TEST(FileText, AFileWithOneKindOfLineEndKeepsItForEditsAfterItsTextIsTaken) {
    for (const char* end : {"\n", "\r\n"}) {
        SCOPED_TRACE(end[0] == '\r' ? "CR LF" : "LF");
        const std::string e = end;
        sys::FileText t("G90" + e + "G01 X1" + e + "M02" + e);
        std::string text = t.TakeEditorText();
        EXPECT_EQ(text, "G90\nG01 X1\nM02\n");
        text.replace(text.find("X1"), 2, "X2");
        text.insert(text.find("M02"), ";切割\n");
        const std::string bytes = t.FileBytes(text);
        EXPECT_EQ(bytes, "G90" + e + "G01 X2" + e + ";切割" + e + "M02" + e);
        // The file as saved: the next edit takes the same line end.
        const sys::FileText saved = t.Saved(bytes);
        EXPECT_EQ(saved.FileBytes(text + "G04"), bytes + "G04");
        EXPECT_EQ(saved.FileBytes("G90\n\nM02"), "G90" + e + e + "M02");
    }
}

TEST(FileText, GbkShowsAsChineseAndUtf8StaysUtf8) {
    sys::FileText gbk(";" + kCut + "\r\nG90\r\n");
    EXPECT_EQ(gbk.encoding(), sys::FileText::Encoding::Gbk);
    EXPECT_TRUE(gbk.crlf());
    EXPECT_EQ(gbk.EditorText(), ";切割\nG90\n");

    sys::FileText utf8(";切割\nG90\n");
    EXPECT_EQ(utf8.encoding(), sys::FileText::Encoding::Utf8);
    EXPECT_FALSE(utf8.crlf());
    EXPECT_EQ(utf8.EditorText(), ";切割\nG90\n");
}

TEST(FileText, EditedAndNewLinesTakeTheFilesEncodingAndLineEnds) {
    const std::string file = ";" + kCut + "\r\nG90\r\nG01 X1\n;\xff" + kNote + "\r\nM02\r\n";
    sys::FileText t(file);
    // A line changed, one added with Chinese, one removed; the untouched lines keep their
    // bytes, the LF line end of the third and the stray byte of the fourth included.
    std::string edited = t.EditorText();
    edited.replace(edited.find("G90"), 3, "G91");
    edited.insert(edited.find("M02"), ";新说明\n");
    std::string out = t.FileBytes(edited);
    EXPECT_EQ(out, ";" + kCut + "\r\nG91\r\nG01 X1\n;\xff" + kNote + "\r\n;" + sys::Utf8ToGbk("新") + kNote +
                       "\r\nM02\r\n");

    std::string removed = t.EditorText();
    removed.erase(removed.find("G01 X1\n"), 7);
    EXPECT_EQ(t.FileBytes(removed), ";" + kCut + "\r\nG90\r\n;\xff" + kNote + "\r\nM02\r\n");

    // A new file is UTF-8 with LF.
    EXPECT_EQ(sys::FileText().FileBytes("G90\n;切割\n"), "G90\n;切割\n");
}

TEST(TextEncoding, GbkAndUtf8ConvertBothWaysAndKeepStrayBytes) {
    EXPECT_EQ(sys::GbkToUtf8(kCut + "X1"), "切割X1");
    EXPECT_EQ(sys::Utf8ToGbk("切割X1"), kCut + "X1");
    EXPECT_EQ(sys::Utf8ToGbk(sys::GbkToUtf8("A\xff" + kNote + "\x80")), "A\xff" + kNote + "\x80");
    EXPECT_EQ(sys::Utf8ToGbk("X\xf0\x9f\x94\xa5Y"), "X?Y");  // no GBK code
    EXPECT_TRUE(sys::IsUtf8("G01 X1 ;切割"));
    EXPECT_FALSE(sys::IsUtf8(kCut));
}

TEST(TextEncoding, RowUpperCasingLeavesDoubleByteCharactersAlone) {
    std::string gbk = "g01 x1 (" + kNote + "\x81\x61\x81z)";
    sys::UpperCaseRow(gbk.data());
    EXPECT_EQ(gbk, "G01 X1 (" + kNote + "\x81\x61\x81z)");
    std::string utf8 = "g01 x1 (说明a)";
    sys::UpperCaseRow(utf8.data());
    EXPECT_EQ(utf8, "G01 X1 (说明A)");
}

}  // namespace
