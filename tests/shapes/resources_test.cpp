// The shape program's templates carry every control its code addresses, and Orvex's graphics
// menu offers the shape library beside the auto-programming command.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "resources/lintrum.h"
#include "resources/resources.h"

namespace {

// Compares ids only, so a control of the wrong kind would still count as held.
bool Holds(const ui::DialogTemplate& d, int id) {
    for (const auto& c : d.controls)
        if (c.id == id) return true;
    return false;
}

TEST(LintrumResources, BarsHoldTheirControls) {
    const ui::ResourceSet& r = LintrumResources();
    // Each row pairs a dialog id with control ids it must hold. Further controls in a template are
    // not reported.
    struct Bar {
        int id;
        std::vector<int> controls;
    } bars[] = {
        {104, {1000, 1001, 1002, 1003}},
        {105, {1003, 1022, 1023}},
        {106, {1005, 1006, 1007, 1008, 1011, 1012, 1013, 1014, 1016, 1017, 1018, 1019, 1020, 1021}},
        {107, {1045, 1026, 1027, 1035, 1036, 1037, 1038, 1039, 1040, 1043, 1044, 1046, 1047, 1048, 1049}},
        {100, {1}},
        {156, {1055, 1056, 1057, 1, 2}},
    };
    for (const Bar& b : bars) {
        SCOPED_TRACE(b.id);
        // A missing template ends the test here, because the lines below dereference it; a missing
        // control only records a failure, so one run lists them all.
        const ui::DialogTemplate* d = r.Dialog(b.id);
        ASSERT_NE(d, nullptr);
        for (int id : b.controls) EXPECT_TRUE(Holds(*d, id)) << id;
    }
    // The edit controls of the library-edit bar wait for "编辑图形".
    for (const auto& c : r.Dialog(106)->controls) {
        // Only ids 1011 to 1021 must start hidden; 1005 to 1008 in the same bar are left
        // unchecked.
        if (c.id >= 1011 && c.id <= 1021) {
            EXPECT_TRUE(c.style & ui::kStyleHidden) << c.id;
        }
    }
    ASSERT_NE(r.String(128), nullptr);
    EXPECT_EQ(r.String(128)->zh, "Tobrel");
    const ui::MenuTemplate* menu = r.Menu(128);
    ASSERT_NE(menu, nullptr);
    EXPECT_EQ(menu->items[0].id, 1002);
    EXPECT_EQ(menu->items[0].text.zh, "参数化图形设计");
    EXPECT_EQ(menu->items[1].children[0].id, 57664);
}

TEST(OrvexResources, GraphicsMenuOffersTheShapeLibrary) {
    const ui::MenuTemplate* menu = OrvexResources().Menu(128);
    ASSERT_NE(menu, nullptr);
    const ui::MenuItem* graphics = nullptr;
    // The menu is found by its Chinese caption, so changing that text makes the test fail at the
    // null check below.
    for (const auto& m : menu->items)
        if (m.text.zh == "图形与转换(&T)") graphics = &m;
    ASSERT_NE(graphics, nullptr);
    std::vector<int> ids;
    for (const auto& c : graphics->children) ids.push_back(c.id);
    auto at = std::find(ids.begin(), ids.end(), 32823);
    ASSERT_NE(at, ids.end());
    // Guards the next dereference in case 32823 is the last item.
    ASSERT_NE(at + 1, ids.end());
    EXPECT_EQ(*(at + 1), 32891);
    // ids has one element per child in the same order, so a position in it is also the index into
    // children. If 32823 were at 4, the library item would be children[5].
    EXPECT_EQ(graphics->children[static_cast<size_t>(at + 1 - ids.begin())].text.zh, "常用零件图形库");
}

}  // namespace
