// The work coordinate systems dialog (139): per system G54..G59 a set button and the X, Y, Z, C
// and A origins in machine millimetres, as a table: one row per system, one column per axis.
#include "resources/build.h"

namespace res::build {

namespace {

using K = ControlKind;

ui::DialogTemplate WorkCoords() {
    // The whole table is derived from these sizes, so a change here moves every cell. The button
    // column starts at 44 + 5 * 50 = 294, and the OK row at 8 + 14 + 6 * 22 + 6 = 160.
    constexpr int kName = 8, kFirst = 44, kColumn = 50, kEdit = 46, kTop = 8, kRow = 22, kHeight = 14;
    constexpr int kButton = kFirst + 5 * kColumn, kButtonWidth = 130;
    constexpr int kBottom = kTop + 14 + 6 * kRow + 6;
    ui::DialogTemplate d = Dlg(kDlgWorkCoords, Zh("        工件坐标系设置"), kButton + kButtonWidth + 8, kBottom + 24);
    auto& c = d.controls;
    const char* axes[5] = {"X", "Y", "Z", "C", "A"};
    for (int axis = 0; axis < 5; ++axis)
        c.push_back(Ctl(kIdLabel, K::Static, Zh(axes[axis]), R(kFirst + axis * kColumn, kTop, kEdit, 10)));
    struct System {
        const char* name;
        int button;
        const char* text;
    };
    // The button ids must match kSetButtons in programming/work_coord.cpp in the same order,
    // because there the position in the array selects the system. G54 has 1400, outside the run
    // 1325 to 1329 of the others.
    const System systems[6] = {
        {"G54", 1400, "设 置 当 前 值 为 G  54"}, {"G55", 1325, "设 置 当 前 值 为 G  55"},
        {"G56", 1326, "设 置 当 前 值 为 G  56"}, {"G57", 1327, "设 置 当 前 值 为 G  57"},
        {"G58", 1328, "设 置 当 前 值 为 G  58"}, {"G59", 1329, "设 置 当 前 值 为 G 59"},
    };
    for (int k = 0; k < 6; ++k) {
        const int y = kTop + 14 + k * kRow;
        c.push_back(Ctl(kIdLabel, K::Static, Zh(systems[k].name), R(kName, y + 2, kFirst - kName - 4, 10)));
        for (int axis = 0; axis < 5; ++axis) {
            // Has to agree with kFirstEdit + 5 * k + a in DoDataExchange, axis order X, Y, Z, C, A
            // included. C of G55 is 1370 + 5 + 3 = 1378; the last edit, A of G59, is 1399, right
            // below button 1400.
            const int id = 1370 + 5 * k + axis;
            c.push_back(Ctl(id, K::Edit, ui::Text(), R(kFirst + axis * kColumn, y, kEdit, kHeight)));
            // A cell has no label of its own, so messages name it by row and column, such as "G55
            // C".
            d.fieldNames.push_back({id, Zh(std::string(systems[k].name) + " " + axes[axis])});
        }
        c.push_back(Ctl(systems[k].button, K::Button, Zh(systems[k].text), R(kButton, y, kButtonWidth, kHeight)));
    }
    c.push_back(Ctl(kIdOk, K::Button, Both("确定", "OK"), R(kButton, kBottom, 60, kHeight),
                    ui::kStyleDefault | ui::kStyleGroup));
    c.push_back(Ctl(kIdCancel, K::Button, Both("取消", "Cancel"), R(kButton + 70, kBottom, 60, kHeight)));
    return d;
}

}  // namespace

void AddWorkCoordDialog(ui::ResourceSet& set) { set.dialogs.push_back(WorkCoords()); }

}  // namespace res::build
