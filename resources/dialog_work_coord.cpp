// The work coordinate systems dialog (139): per system G54..G59 a set button and the X, Y, Z, C
// and A origins in machine millimetres; the front end lays it out in reading order.
#include "resources/build.h"

namespace res::build {

namespace {

using K = ControlKind;

ui::DialogTemplate WorkCoords() {
    ui::DialogTemplate d = Dlg(kDlgWorkCoords, Zh("        工件坐标系设置"), 420, 200);
    auto& c = d.controls;
    for (const char* axis : {"", "X", "Y", "Z", "C", "A", ""}) c.push_back(Ctl(kIdLabel, K::Static, Zh(axis)));
    struct System {
        const char* name;
        int button;
        const char* text;
    };
    const System systems[6] = {
        {"  G54  ", 1400, "设 置 当 前 值 为 G  54"}, {"G55", 1325, "设 置 当 前 值 为 G  55"},
        {"G56", 1326, "设 置 当 前 值 为 G  56"},     {"G57", 1327, "设 置 当 前 值 为 G  57"},
        {"G58", 1328, "设 置 当 前 值 为 G  58"},     {"G59", 1329, "设 置 当 前 值 为 G 59"},
    };
    for (int k = 0; k < 6; ++k) {
        c.push_back(Ctl(kIdLabel, K::Static, Zh(systems[k].name)));
        for (int axis = 0; axis < 5; ++axis) c.push_back(Ctl(1370 + 5 * k + axis, K::Edit, ui::Text()));
        c.push_back(Ctl(systems[k].button, K::Button, Zh(systems[k].text)));
    }
    c.push_back(Ctl(kIdOk, K::Button, Both("确定", "OK"), ui::Rect(), ui::kStyleDefault | ui::kStyleGroup));
    c.push_back(Ctl(kIdCancel, K::Button, Both("取消", "Cancel")));
    return d;
}

}  // namespace

void AddWorkCoordDialog(ui::ResourceSet& set) { set.dialogs.push_back(WorkCoords()); }

}  // namespace res::build
