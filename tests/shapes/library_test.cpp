// The library index: reading it with its limits, adding a pattern file in number order and
// deleting an entry, each rewriting the index whole.
#include <string>

#include "fixture.h"
#include "shapes/library.h"
#include "shapes/state.h"

namespace lintrum {
namespace {

using test::ShapeFolder;

// Entry 0 of g_libraryList is a head that belongs to no line of the index, so the loop starts at 1
// and an empty list gives an empty result. List order is kept, which lets callers check sorting as
// well as content.
std::vector<int> Numbers() {
    std::vector<int> out;
    for (size_t i = 1; i < g_libraryList.size(); ++i) out.push_back(g_libraryList[i].number);
    return out;
}

using LibraryIndex = ShapeFolder;

// Twenty entries are written and only the twentieth lacks its line feed, so 1 to 19 are expected.
// The two # lines in front yield no entries.
TEST_F(LibraryIndex, ALastLineWithoutLineEndIsNotRead) {
    std::string text = "# lintr2.lib - Library file for C-Lintr.\n# more\n";
    for (int n = 1; n <= 20; ++n) text += std::to_string(n) + "\tshape" + std::to_string(n) + ".a\t0\t0" + (n < 20 ? "\n" : "");
    Write("etc/lintr2.lib", text);
    ASSERT_TRUE(LoadLibraryIndex());
    std::vector<int> expected;
    for (int n = 1; n <= 19; ++n) expected.push_back(n);
    EXPECT_EQ(Numbers(), expected);
    // The head has number 0 and takes the first place, which is why entry n of this gapless file
    // sits at index n.
    EXPECT_EQ(g_libraryList[0].number, 0);
    EXPECT_EQ(g_libraryList[3].name, "shape3.a");
    // The flag is the reverse of the third field: a 0 in the file loads as parametric 1, and a 1
    // loads as 0.
    EXPECT_EQ(g_libraryList[3].parametric, 1);
}

// Each line tries one limit, and a refused line must not stop the ones after it from being read.
TEST_F(LibraryIndex, FieldsAreReadWithinTheirBounds) {
    const std::string longName(84, 'n');
    Write("etc/lintr2.lib", "1\tok.a\t0\t5\r\n"
                            "2\t" + longName + "\t0\t0\n"
                            "3\tmy shape.a\t0\t0\n"
                            "4\tpattern.pat\t1\t9\n"
                            "5\tshort.a\n"
                            "\n"
                            "6\t" + std::string(83, 'k') + "\t0\t7\n"
                            // Shape files stay in the shape folder.
                            "7\t../x.a\t0\t0\n"
                            "8\t/etc/passwd\t0\t0\n"
                            "9\tsub/../../x.a\t0\t0\n"
                            "10\t..\\x.a\t0\t0\n"
                            "11\tsub/in.a\t0\t0\n");
    ASSERT_TRUE(LoadLibraryIndex());
    EXPECT_EQ(Numbers(), (std::vector<int>{1, 4, 6, 11}));
    // This line ends in CR LF, and the CR must not spoil the last number.
    EXPECT_EQ(g_libraryList[1].extra, 5);
    EXPECT_EQ(g_libraryList[2].parametric, 0);
    EXPECT_EQ(g_libraryList[2].extra, 9);
    EXPECT_EQ(g_libraryList[3].name, std::string(83, 'k'));
    EXPECT_EQ(g_libraryList[3].extra, 7);
}

TEST_F(LibraryIndex, WhatIsAcceptedSurvivesTheNextLoad) {
    Write("etc/lintr2.lib", "1\tone.a\t0\t0\n");
    // The source file exists, so the refusals further down come from the names and not from a
    // failed read.
    Write("etc/p.pat", "# a shape file\n");
    ASSERT_TRUE(LoadLibraryIndex());
    const std::string path = (dir_ / "etc/p.pat").string();
    // The length doubles as the entry's number, so number 83 is the entry with the longest name
    // allowed.
    for (size_t length : {75, 80, 83}) {
        SCOPED_TRACE(length);
        ASSERT_TRUE(AddPatternToLibrary("lintr2.lib", static_cast<int>(length), std::string(length, 'n'), path));
    }
    // What can't be stored is refused at entry.
    EXPECT_FALSE(AddPatternToLibrary("lintr2.lib", 90, std::string(84, 'n'), path));
    EXPECT_FALSE(AddPatternToLibrary("lintr2.lib", 91, "../up.pat", path));
    EXPECT_FALSE(AddPatternToLibrary("lintr2.lib", 92, "/abs.pat", path));
    // Loading again replaces the list in memory with what the file holds, so the checks below
    // prove that the reader accepts every name the add accepted.
    ASSERT_TRUE(LoadLibraryIndex());
    EXPECT_EQ(Numbers(), (std::vector<int>{1, 75, 80, 83}));
    EXPECT_EQ(FindLibraryEntry(83)->name, std::string(83, 'n'));
}

// No index is written here. The load still returns true, and the user learns of the missing file
// from a single box that names it.
TEST_F(LibraryIndex, AMissingIndexGivesAnEmptyLibraryAndAMessage) {
    ASSERT_TRUE(LoadLibraryIndex());
    EXPECT_TRUE(Numbers().empty());
    ASSERT_EQ(Boxes().size(), 1u);
    EXPECT_NE(Boxes()[0].find("lintr2.lib"), std::string::npos);
    EXPECT_EQ(Captions()[0], "paraVeldCAM");
}

TEST_F(LibraryIndex, AddingInsertsInNumberOrderAndRewritesTheIndex) {
    // The old header is there to show that a rewrite puts the standard one in its place.
    Write("etc/lintr2.lib", "# old header\n5\tfive.a\t0\t3\n9\tnine.pat\t1\t4\n");
    Write("etc/seven.pat", "# a shape file\n");
    Write("etc/gcode.pat", "G90\n");
    ASSERT_TRUE(LoadLibraryIndex());
    ASSERT_TRUE(AddPatternToLibrary("lintr2.lib", 7, "seven.pat", (dir_ / "etc/seven.pat").string()));
    // 7 lands between 5 and 9 with a fourth field of 0, while the neighbours keep their 3 and 4.
    EXPECT_EQ(Read("etc/lintr2.lib"),
              "# lintr2.lib - Library file for C-Lintr.\n5\tfive.a\t0\t3\n7\tseven.pat\t0\t0\n9\tnine.pat\t1\t4\n");
    ASSERT_TRUE(AddPatternToLibrary("lintr2.lib", 12, "gcode.pat", (dir_ / "etc/gcode.pat").string()));
    EXPECT_EQ(Numbers(), (std::vector<int>{5, 7, 9, 12}));
    EXPECT_EQ(FindLibraryEntry(12)->parametric, 0);  // its thumbnail is gcode.pat.icn

    // A name the index cannot hold is refused and nothing changes.
    const std::string before = Read("etc/lintr2.lib");
    EXPECT_FALSE(AddPatternToLibrary("lintr2.lib", 13, "two words.pat", (dir_ / "etc/seven.pat").string()));
    EXPECT_FALSE(AddPatternToLibrary("lintr2.lib", 13, std::string(84, 'x'), (dir_ / "etc/seven.pat").string()));
    EXPECT_EQ(Read("etc/lintr2.lib"), before);
    EXPECT_EQ(Numbers(), (std::vector<int>{5, 7, 9, 12}));
}

TEST_F(LibraryIndex, DeletingAsksFirstAndKeepsTheOtherFourthFields) {
    Write("etc/lintr2.lib", "5\tfive.a\t0\t3\r\n7\tseven.a\t0\t0\r\n9\tnine.pat\t1\t4\r\n");
    Write("etc/seven.a", "keep");
    ASSERT_TRUE(LoadLibraryIndex());
    // The delete works on the selected number, and the reply must be set before the call because
    // the question is asked inside it.
    g_selectedShape = 7;
    Answer(ui::IDNO);
    OnDeletePattern();
    ASSERT_EQ(Boxes().size(), 1u);
    const std::string question = Boxes()[0];
    // The question has to end with the number about to be deleted, so the last four characters are
    // compared.
    EXPECT_EQ(question.substr(question.size() - 4), "No.7");
    // After No the file still lacks the standard header, so it was not even rewritten with the
    // same entries.
    EXPECT_EQ(Read("etc/lintr2.lib"), "5\tfive.a\t0\t3\r\n7\tseven.a\t0\t0\r\n9\tnine.pat\t1\t4\r\n");

    Answer(ui::IDYES);
    OnDeletePattern();
    // The index keeps its CR LF line ends; the shape file stays.
    EXPECT_EQ(Read("etc/lintr2.lib"),
              "# lintr2.lib - Library file for C-Lintr.\r\n5\tfive.a\t0\t3\r\n9\tnine.pat\t1\t4\r\n");
    EXPECT_EQ(Read("etc/seven.a"), "keep");
    EXPECT_EQ(Numbers(), (std::vector<int>{5, 9}));
}

TEST_F(LibraryIndex, AddAndDeleteRefuseWithoutAFreeSelectedNumber) {
    Write("etc/lintr2.lib", "5\tfive.a\t0\t3\n");
    ASSERT_TRUE(LoadLibraryIndex());
    // 0 stands for no selection and stops both commands; 5 is taken, which stops only the add.
    // That makes three boxes in this order.
    g_selectedShape = 0;
    OnAddPattern();
    OnDeletePattern();
    g_selectedShape = 5;
    OnAddPattern();
    EXPECT_EQ(Boxes(), (std::vector<std::string>{"Please select a pattern ! ", "Please select a pattern ! ",
                                                 "There is a old pattern,Can not add !"}));
    EXPECT_EQ(Read("etc/lintr2.lib"), "5\tfive.a\t0\t3\n");

    // A chosen file that cannot be read asks again; Cancel ends it.
    g_selectedShape = 6;
    int asked = 0;
    SetPatternChooser([&](const std::string&, const std::string&, const std::string&) -> std::optional<std::string> {
        ++asked;
        return (dir_ / "etc/none.pat").string();
    });
    Answer(ui::IDCANCEL);
    OnAddPattern();
    // The chooser refers to locals of this test, so it is removed before they go out of scope.
    SetPatternChooser(nullptr);
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(Boxes().back(), "No this file : " + (dir_ / "etc/none.pat").string());
    EXPECT_EQ(Read("etc/lintr2.lib"), "5\tfive.a\t0\t3\n");
}

}  // namespace
}  // namespace lintrum
