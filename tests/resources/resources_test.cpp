// The program's own resources: toolbar, menu, accelerators, bitmaps and dialog templates agree.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <set>
#include <string>

#include "resources/resources.h"

namespace {

// Checks the resource set as plain data, without opening a window: each test takes templates from
// the one set Res() returns and compares them with ids, texts and positions written out here. Many
// checks cross two tables, such as toolbar buttons against menu and strings, or control bitmaps
// against the bitmap list. Menus are trees and are walked recursively; dialogs are flat lists
// whose order matters, because radio groups are read from it. The expected ids are typed in by
// hand, so a deliberate change to the resources needs the same change here.
const ui::ResourceSet& Res() { return OrvexResources(); }

// Descends into popups and collects only the ids of leaves. A leaf with id 0 is skipped, as it
// carries no command. The multiset keeps repeats, which lets the menu test count how often a
// command is offered.
void CollectMenuIds(const std::vector<ui::MenuItem>& items, std::multiset<int>& ids) {
    for (const auto& m : items) {
        if (m.children.empty()) {
            if (m.id != 0) ids.insert(m.id);
        } else {
            EXPECT_EQ(m.id, 0) << "a popup carries no command";
            CollectMenuIds(m.children, ids);
        }
    }
}

std::multiset<int> MenuIds() {
    std::multiset<int> ids;
    const ui::MenuTemplate* menu = Res().Menu(res::kMainResource);
    // A missing menu gives an empty set, so the callers fail on their counts instead of on a null
    // pointer.
    if (menu) CollectMenuIds(menu->items, ids);
    return ids;
}

// Commands that the views handle without a menu item: the homing dialog (Ctrl+E and its button)
// and the breakpoint file (Ctrl+Z).
const std::set<int> kHandledWithoutMenu = {res::kCmdHoming, res::kCmdSaveBreakpoint};

TEST(Toolbar, EighteenButtonsInTheFramesOrder) {
    const ui::ToolbarTemplate* tb = Res().Toolbar(res::kMainResource);
    ASSERT_NE(tb, nullptr);
    const std::vector<int> expected = {57601, 57603, 32774, 32785, 32865, 32849, 32823, 32873, 32868,
                                       32869, 32771, 32870, 32835, 32841, 32837, 32826, 32828, 32885};
    // The vectors are compared element by element, so a swapped, missing or additional button
    // fails as well.
    EXPECT_EQ(tb->buttons, expected);
}

TEST(Toolbar, EveryButtonHasAMenuEntryOrAKnownHandler) {
    const auto menu = MenuIds();
    for (int id : Res().Toolbar(res::kMainResource)->buttons) {
        SCOPED_TRACE(id);
        EXPECT_TRUE(menu.count(id) > 0 || kHandledWithoutMenu.count(id) > 0);
        // Tool tips come from the command's string.
        const ui::Text* tip = Res().String(id);
        // The string is looked up by the command's own id, so a new button needs a string under
        // the same number.
        ASSERT_NE(tip, nullptr);
        EXPECT_NE(tip->zh.find('\n'), std::string::npos);
    }
}

TEST(Menu, HoldsTheCommandsOfTheFrameDocumentAndViews) {
    const auto menu = MenuIds();
    const int commands[] = {57600, 57601, 57603, 57664, 32813, 32825, 32814, 32815, 32816, 32817, 32833,
                            32834, 32836, 32838, 32846, 32856, 32875, 32860, 32861, 32863, 32862, 32784,
                            32771, 32897, 32824, 32849, 32851, 32876, 32774, 32884, 32904, 32885, 32803,
                            32857, 32898, 32776, 32780, 32792, 32830, 32895, 32852, 32853, 32896, 32900,
                            32865, 32823, 32873, 32868, 32869, 32870, 32835, 32841, 32837, 32826, 32828};
    // Asks only that the command is present; the loop at the end of this test checks how many
    // times each one appears.
    for (int id : commands) EXPECT_GT(menu.count(id), 0u) << id;
    // Homing and the breakpoint file have keys but no menu item.
    EXPECT_EQ(menu.count(res::kCmdHoming), 0u);
    EXPECT_EQ(menu.count(res::kCmdSaveBreakpoint), 0u);
    // The array copy is offered under Run and under Graphics; nothing else appears twice.
    for (int id : std::set<int>(menu.begin(), menu.end()))
        EXPECT_EQ(menu.count(id), id == res::kCmdArrayCopy ? 2u : 1u) << id;
}

TEST(Menu, CaptionsComeFromTheProgramAndEnglishFallsBackToChinese) {
    std::map<int, const ui::MenuItem*> byId;
    // The walk calls itself, which a lambda held in auto cannot do by name; std::function gives it
    // a name to capture by reference.
    std::function<void(const std::vector<ui::MenuItem>&)> walk = [&](const std::vector<ui::MenuItem>& items) {
        for (const auto& m : items) {
            // Pointers into the resource set are kept, not copies, and an id met twice keeps the
            // later item. The ids in the cases below each stand in the menu once.
            if (m.id) byId[m.id] = &m;
            walk(m.children);
        }
    };
    walk(Res().Menu(res::kMainResource)->items);
    struct Case {
        int id;
        const char* zh;
        const char* shownInEnglish;
    };
    const Case cases[] = {
        {32780, "程序校验\tCtrl+C", "程序校验\tCtrl+C"},  // no English text: the Chinese shows
        {32792, "运行光标所在行", "运行光标所在行"},
        {32852, "转换为相对坐标", "转换为相对坐标"},
        {32774, "参数设置(&P)", "参数设置(&P)"},
        {57601, "打开(&O)...", "&Open..."},
        {32784, "运行整个程序\tF4", "Run whole program\tF4"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        ASSERT_TRUE(byId.count(c.id));
        // Get(true) asks for Chinese and Get(false) for English. For 32780 both give the same text
        // because no English is stored, while 57601 gives two different ones.
        EXPECT_EQ(byId[c.id]->text.Get(true), c.zh);
        EXPECT_EQ(byId[c.id]->text.Get(false), c.shownInEnglish);
    }
}

// Every text exists in Chinese, the default; English may be missing but never stands alone.
TEST(Texts, EveryTextHasItsChineseForm) {
    auto check = [](const ui::Text& t, const std::string& where) {
        // A text empty in both languages passes here, since separators and many controls have
        // none. Only English without Chinese is refused.
        if (!t.en.empty()) {
            EXPECT_FALSE(t.zh.empty()) << where;
        }
        // The fallback is worked out again from the two stored strings, so Get is tested on each
        // text and not just on the few captions above.
        EXPECT_EQ(t.Get(false), t.en.empty() ? t.zh : t.en) << where;
    };
    std::function<void(const std::vector<ui::MenuItem>&)> walk = [&](const std::vector<ui::MenuItem>& items) {
        for (const auto& m : items) {
            check(m.text, "menu " + std::to_string(m.id));
            // An item that has a command or children must show something. A leaf with id 0 is a
            // separator and may stay blank.
            if (m.id != 0 || !m.children.empty()) {
                EXPECT_FALSE(m.text.zh.empty()) << m.id;
            }
            walk(m.children);
        }
    };
    walk(Res().Menu(res::kMainResource)->items);
    for (const auto& d : Res().dialogs) {
        check(d.caption, "dialog " + std::to_string(d.id));
        for (const auto& c : d.controls) check(c.text, "control " + std::to_string(c.id));
    }
    std::set<int> stringIds;
    for (const auto& s : Res().strings) {
        check(s.text, "string " + std::to_string(s.id));
        // insert reports false when the id is already in the set, which is how a string defined
        // twice shows up.
        EXPECT_TRUE(stringIds.insert(s.id).second) << "string twice " << s.id;
    }
}

TEST(Accelerators, KeysOfTheRunAndCheckCommands) {
    const auto* acc = Res().Accelerators(res::kMainResource);
    ASSERT_NE(acc, nullptr);
    struct Case {
        int key;
        uint32_t mods;
        int command;
    };
    const Case cases[] = {{0x73, 0, 32784},          {'T', ui::kAccelCtrl, 32771}, {'C', ui::kAccelCtrl, 32780},
                          {'E', ui::kAccelCtrl, 32785}, {'D', ui::kAccelCtrl, 32830}, {'Z', ui::kAccelCtrl, 32779}};
    std::set<std::pair<int, uint32_t>> seen;
    // Uniqueness is for key and modifiers together: the same letter may appear again with another
    // modifier, but one combination cannot lead to two commands.
    for (const auto& a : *acc) EXPECT_TRUE(seen.insert({a.key, a.modifiers}).second) << "key used twice " << a.key;
    for (const Case& c : cases) {
        bool found = false;
        // Modifiers must match exactly, so an entry for Ctrl+Shift+T would not count for Ctrl+T.
        // The plain key 0x73 is F4, the key shown in the menu caption of 32784.
        for (const auto& a : *acc) found |= a.key == c.key && a.modifiers == c.mods && a.command == c.command;
        EXPECT_TRUE(found) << c.command;
    }
}

TEST(Bitmaps, EveryFaceNamedByTheToolbarFrameAndDialogsExists) {
    const int named[] = {364, 365, 366, 367, 368, 369, 370, 371, 307, 308, 164, 165, 167, 168, 162,
                         163, 218, 219, 358, 359, 230, 231, 318, 319, 320, 321, 310, 311, 263, 188};
    for (int id : named) EXPECT_NE(Res().Bitmap(id), nullptr) << id;
    for (const auto& d : Res().dialogs)
        for (const auto& c : d.controls)
            if (c.bitmap) {
                // A bitmap number of 0 means that the control has no face, so only other numbers
                // are looked up.
                EXPECT_NE(Res().Bitmap(c.bitmap), nullptr) << "dialog " << d.id << " control " << c.id;
            }
    for (const char* name : {"IDB_RUN", "IDB_RUNF", "IDB_RUND", "IDB_PAUSEX", "IDB_PAUSEF", "IDB_CONTINUEX",
                             "IDB_CONTINUEF", "IDB_BEFOREF", "IDB_BEFORED", "MU", "MD", "M5U", "M5D"}) {
        // Some faces are asked for by name. The name must first give a number other than 0, and
        // that number must then exist as a bitmap.
        const int id = res::BitmapIdByName(name);
        EXPECT_NE(id, 0) << name;
        EXPECT_NE(Res().Bitmap(id), nullptr) << name;
    }
    // Unknown and null names both give 0, so a caller can take 0 as no such bitmap. No real face
    // may therefore use that number.
    EXPECT_EQ(res::BitmapIdByName("IDB_NONE"), 0);
    EXPECT_EQ(res::BitmapIdByName(nullptr), 0);
    std::set<int> ids;
    for (const auto& b : Res().bitmaps) {
        EXPECT_TRUE(ids.insert(b.id).second) << "bitmap twice " << b.id;
        // Each bitmap needs a label and a size above zero.
        EXPECT_FALSE(b.label.empty()) << b.id;
        EXPECT_GT(b.width, 0);
        EXPECT_GT(b.height, 0);
    }
}

TEST(Bitmaps, OnAndOffFacesOfATogglePlainlyDiffer) {
    // (shown while the output or mode is on, shown while it is off)
    const std::pair<int, int> pairs[] = {{164, 165}, {167, 168}, {162, 163}, {218, 219}, {359, 358},
                                         {231, 230}, {307, 308}, {310, 311}};
    for (auto [on, off] : pairs) {
        SCOPED_TRACE(on);
        const auto* a = Res().Bitmap(on);
        const auto* b = Res().Bitmap(off);
        ASSERT_TRUE(a && b);
        // The label stays the same in both states, so the plate is what tells on from off; equal
        // plates would hide the state from the operator.
        EXPECT_EQ(a->label, b->label);
        EXPECT_NE(a->plate, b->plate);
    }
    // The head marker is drawn by exclusive or: a black plate leaves the drawing untouched.
    EXPECT_EQ(Res().Bitmap(188)->plate, 0u);
}

TEST(Dialogs, NoTwoControlsOfADialogShareAnId) {
    std::set<int> dialogIds;
    for (const auto& d : Res().dialogs) {
        EXPECT_TRUE(dialogIds.insert(d.id).second) << "dialog twice " << d.id;
        // A new set for each dialog: ids may repeat between dialogs, as 1117 does in several of
        // them, but not inside one.
        std::set<int> ids;
        for (const auto& c : d.controls) {
            // Controls with id -1 are not looked up by number, so several may share it. Every
            // other id must be positive and unique.
            if (c.id == -1) continue;
            EXPECT_GT(c.id, 0) << "dialog " << d.id;
            EXPECT_TRUE(ids.insert(c.id).second) << "dialog " << d.id << " control " << c.id;
        }
    }
}

// The dialog's value of a radio group is the index of the chosen radio within it, so each group
// must hold exactly its own radios, in order. A group is read both ways a window layer may read
// it: from a group mark to the next mark, and as a run of radios from a mark; both must agree.
std::vector<std::vector<int>> GroupsToNextMark(const ui::DialogTemplate& d) {
    std::vector<std::vector<int>> groups;
    bool open = false;
    for (const auto& c : d.controls) {
        // The mark is tested before the kind of control, so a mark on a text or a button also
        // closes the group. Testing it after the next line would let radios behind such a control
        // join the group before it.
        if (c.style & ui::kStyleGroup) open = false;
        if (c.kind != ui::ControlKind::Radio) continue;
        // The first radio after a mark opens the group, so a mark with no radios behind it leaves
        // no empty group in the result.
        if (!open) groups.emplace_back();
        open = true;
        groups.back().push_back(c.id);
    }
    return groups;
}

// The other way to read groups: a run ends at the first control that is not a radio. Take a marked
// radio A, then B, a text without a mark, then C: this gives {A, B} and {C}, while
// GroupsToNextMark gives {A, B, C}. The two agree only when the radios of a group stand together
// in the template and the next group has its own mark.
std::vector<std::vector<int>> RadioRuns(const ui::DialogTemplate& d) {
    std::vector<std::vector<int>> groups;
    bool open = false;
    for (const auto& c : d.controls) {
        const bool radio = c.kind == ui::ControlKind::Radio;
        if (radio && (!open || (c.style & ui::kStyleGroup))) groups.emplace_back();
        open = radio;
        if (radio) groups.back().push_back(c.id);
    }
    return groups;
}

TEST(Dialogs, RadioGroupsHoldExactlyTheirOwnButtons) {
    const std::map<int, std::vector<std::vector<int>>> expected = {
        {130, {{1360, 1361}, {1362, 1363}, {1364, 1365}, {1366, 1367}}},
        {131, {{1457, 1458, 1459, 1461, 1462, 1463}, {1414, 1415, 1416, 1417, 1418, 1419}}},
        {132, {{1284, 1096}, {1283, 1095}}},
        {134, {{1133, 1049}}},
        {136, {{1403, 1404}, {1406, 1407, 1408, 1409, 1410}}},
        {142, {{1307, 1118}}},
        {144, {{1283, 1095}, {1117, 1006, 1106, 1104, 1097, 1118}, {1459, 1007, 1107}}},
        {145, {{1117, 1118, 1119}}},
        {146, {{1337, 1338}}},
        {149, {{1117, 1006}}},
        {172, {{1117, 1118, 1119}}},
        {176, {{1296, 1117, 1106, 1006, 1118, 1119, 1120, 1121}, {1308, 1122, 1107}}},
        {182, {{1307, 1118, 1121}, {1308, 1119, 1120}}},
        {189, {{1347, 1348, 1349, 1350, 1351, 1352, 1353, 1354, 1355}}},
        {192, {{1401, 1006, 1007}}},
        {199, {{1339, 1340}, {1337, 1338}}},
        {296, {{1465, 1106, 1095, 1104, 1097}, {1117, 1118, 1119, 1121}, {1467, 1120}}},
    };
    for (const auto& d : Res().dialogs) {
        SCOPED_TRACE(testing::Message() << "dialog " << d.id);
        auto it = expected.find(d.id);
        // A dialog missing from the table is expected to have no radios at all, so adding a radio
        // to a new dialog fails until its groups are listed here.
        const auto want = it == expected.end() ? std::vector<std::vector<int>>{} : it->second;
        EXPECT_EQ(GroupsToNextMark(d), want);
        EXPECT_EQ(RadioRuns(d), want);
        for (const auto& c : d.controls) {
            for (const auto& g : want) {
                // Both readings would also accept a first group without a mark, because each opens
                // one at the first radio it meets. The mark on the first radio is therefore
                // checked separately.
                if (g.front() == c.id) {
                    EXPECT_TRUE(c.style & ui::kStyleGroup) << c.id;
                }
            }
        }
    }
}

// Returns the first control with the id, or null when there is none. The pointer refers into the
// template passed in and is valid only as long as that is. For id -1, which may repeat, it finds
// just the first one.
const ui::ControlTemplate* Find(const ui::DialogTemplate& d, int id) {
    for (const auto& c : d.controls)
        if (c.id == id) return &c;
    return nullptr;
}

TEST(Dialogs, CoordinateBarAndPanelAreLaidOutInsideTheirBounds) {
    for (int id : {res::kDlgPositionBar, res::kDlgPanel}) {
        const ui::DialogTemplate* d = Res().Dialog(id);
        ASSERT_NE(d, nullptr);
        for (const auto& c : d->controls) {
            SCOPED_TRACE(testing::Message() << "dialog " << id << " control " << c.id);
            EXPECT_FALSE(c.rect.Empty());
            EXPECT_GE(c.rect.x, 0);
            EXPECT_GE(c.rect.y, 0);
            // The right and bottom edges may touch the dialog's border: x + w equal to the
            // dialog's width still passes.
            EXPECT_LE(c.rect.x + c.rect.w, d->rect.w);
            EXPECT_LE(c.rect.y + c.rect.h, d->rect.h);
            // The panel covers the bar from 116 below its top: the bar's fields stay above.
            if (id == res::kDlgPositionBar) {
                EXPECT_LE(c.rect.y + c.rect.h, 116);
            }
        }
    }
    const ui::DialogTemplate* bar = Res().Dialog(res::kDlgPositionBar);
    for (int id : {1326, 1327, 1328, 1329, 1330, 1331, 1281, 1332, 1333}) EXPECT_NE(Find(*bar, id), nullptr) << id;
    const ui::ControlTemplate* zero = Find(*bar, res::kBarZero);
    ASSERT_NE(zero, nullptr);
    EXPECT_EQ(zero->bitmap, res::kBmpZeroButton);
}

// Controls of the panel that are visible in the same layout must not overlap.
TEST(Dialogs, VisiblePanelControlsDoNotOverlapInEitherLayout) {
    const ui::DialogTemplate* d = Res().Dialog(res::kDlgPanel);
    ASSERT_NE(d, nullptr);
    struct Layout {
        const char* name;
        std::set<int> hidden;  // hidden by that layout, besides the controls always hidden
    };
    // The controls each layout hides are listed by hand and not read from the panel's code. A
    // control newly hidden or shown by a layout must be changed here too, or the test judges a
    // layout that the panel does not show.
    const Layout layouts[] = {
        {"run", {1449, 1457, 1458, 1459, 1461, 1462, 1463, 1362, 1114, 1455, 1115, 1116, 1117, 1118, 11465,
                 11467, 11468, 11469, 1120, 1460, 1121, 1466, 1470, 1340, 1223}},
        {"teach", {1325, 1282, 1244, 1245, 1451, 1452, 1453, 1243, 1454, 1470, 1340, 1204, 1473, 1113, 1001,
                   1002, 1000, 1461, 11471, 1223}},
    };
    for (const Layout& layout : layouts) {
        SCOPED_TRACE(layout.name);
        // Group boxes are left out, because they are frames drawn around other controls and
        // overlap them by design. Controls hidden by their own style take up no visible place in
        // either layout.
        std::vector<const ui::ControlTemplate*> shown;
        for (const auto& c : d->controls)
            if (!(c.style & ui::kStyleHidden) && !layout.hidden.count(c.id) && c.kind != ui::ControlKind::GroupBox)
                shown.push_back(&c);
        // j starts after i, so each pair is compared once and no control with itself.
        for (size_t i = 0; i < shown.size(); ++i)
            for (size_t j = i + 1; j < shown.size(); ++j) {
                const ui::Rect& a = shown[i]->rect;
                const ui::Rect& b = shown[j]->rect;
                // The comparisons are strict, so neighbours may share an edge: a control from x 0
                // to 10 and one starting at 10 do not overlap, but one starting at 9 does if their
                // heights cross as well.
                const bool overlap = a.x < b.x + b.w && b.x < a.x + a.w && a.y < b.y + b.h && b.y < a.y + a.h;
                EXPECT_FALSE(overlap) << shown[i]->id << " and " << shown[j]->id;
            }
    }
}

TEST(Dialogs, ControlsTheOtherModulesAddress) {
    struct Case {
        int dialog;
        int control;
        ui::ControlKind kind;
        const char* zh;  // null: any text
    };
    using K = ui::ControlKind;
    // A text is given where the id alone is not enough or the caption matters. Id -1 in dialog 147
    // may belong to several controls, and only the text picks out the intended one.
    const Case cases[] = {
        {131, 1007, K::BitmapButton, nullptr}, {131, 1050, K::BitmapButton, "回起点"},
        {131, 1047, K::BitmapButton, nullptr}, {131, 1049, K::BitmapButton, nullptr},
        {131, 1119, K::BitmapButton, nullptr}, {131, 1168, K::BitmapButton, "结束"},
        {131, 1167, K::Button, "停止"},         {131, 1114, K::Edit, nullptr},
        {131, 1000, K::Slider, nullptr},        {131, 1204, K::Check, "DA保持"},
        {131, 1282, K::Combo, nullptr},         {131, 32826, K::BitmapButton, "M"},
        {147, 1221, K::Edit, nullptr},          {147, -1, K::Static, "口令："},
        {130, 1001, K::Edit, nullptr},          {130, 1458, K::Check, "环形阵列"},
        {130, 1366, K::Radio, "回起点"},         {136, 1129, K::Button, "回零"},
        {146, 1416, K::Button, "发送"},          {148, 1227, K::Edit, nullptr},
        {176, 1297, K::Edit, nullptr},          {189, 1355, K::Radio, "右上"},
        {145, 1181, K::Edit, "WAIT IN1"},       {132, 1008, K::Edit, nullptr},
        {100, 1, K::Button, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "dialog " << c.dialog << " control " << c.control);
        const ui::DialogTemplate* d = Res().Dialog(c.dialog);
        ASSERT_NE(d, nullptr);
        // The search does not stop at the first match, so the last control that fits both id and
        // text is the one whose kind is compared.
        const ui::ControlTemplate* found = nullptr;
        for (const auto& ctl : d->controls)
            if (ctl.id == c.control && (!c.zh || ctl.text.zh == c.zh)) found = &ctl;
        ASSERT_NE(found, nullptr);
        EXPECT_EQ(found->kind, c.kind);
    }
    // The password style keeps the typed characters from being shown in this edit field.
    EXPECT_TRUE(Find(*Res().Dialog(147), 1221)->style & ui::kStylePassword);
    EXPECT_EQ(Res().Dialog(147)->caption.Get(true), "passward");
    // Asked for in English, this caption comes back in Chinese, as no English one is stored.
    EXPECT_EQ(Res().Dialog(130)->caption.Get(false), "阵列切割");
    // Every dialog a command opens is there, with a caption unless it is a bar or the panel.
    for (int id : {100, 130, 132, 136, 145, 146, 147, 148, 176, 189}) {
        // The pointer is asserted before the caption is read, so a missing dialog fails with its
        // number instead of crashing the run.
        ASSERT_NE(Res().Dialog(id), nullptr) << id;
        EXPECT_FALSE(Res().Dialog(id)->caption.zh.empty()) << id;
    }
    for (int id : {131, 190, 287}) EXPECT_NE(Res().Dialog(id), nullptr) << id;
}

// The addresses are compared, not the contents. Pointers taken from one call, such as the menu
// items and controls above, would not be interchangeable with those of the next if each call built
// its own set.
TEST(Resources, OneSetForTheWholeProcess) { EXPECT_EQ(&OrvexResources(), &OrvexResources()); }

}  // namespace
