// The manual table-operation dialog (template 134): jog buttons, mode, speed and step distance,
// start point and skew measurement. Nothing opens it yet.
#include "resources/build.h"

namespace res::build {

namespace {

using K = ControlKind;

// Builds the template without giving any control a rectangle, so each keeps the default ui::Rect
// and the list order is the one arrangement recorded here. Labels and group boxes therefore have
// to stay directly before the controls they describe.
ui::DialogTemplate ManualMove() {
    ui::DialogTemplate d = Dlg(134, Zh("          工作台手动操作"), 420, 330);
    auto& c = d.controls;
    // Marks the A and B jog buttons and the edits 1150 and 1151: they are part of the template, so
    // their ids exist, but they start out of sight.
    const uint32_t hidden = ui::kStyleHidden;
    c.push_back(Ctl(1039, K::Button, Zh("  x +")));
    c.push_back(Ctl(1040, K::Button, Zh("  x -")));
    c.push_back(Ctl(1041, K::Button, Zh("  y +")));
    c.push_back(Ctl(1042, K::Button, Zh("  y -")));
    c.push_back(Ctl(1043, K::Button, Zh("  z +")));
    c.push_back(Ctl(1044, K::Button, Zh("  z -")));
    c.push_back(Ctl(1107, K::Button, Zh(" c+")));
    c.push_back(Ctl(1108, K::Button, Zh(" c-")));
    c.push_back(Ctl(1045, K::Button, Zh("  A +"), ui::Rect(), hidden));
    c.push_back(Ctl(1047, K::Button, Zh("  A -"), ui::Rect(), hidden));
    c.push_back(Ctl(1048, K::Button, Zh("  B +"), ui::Rect(), hidden));
    c.push_back(Ctl(1050, K::Button, Zh("  B -"), ui::Rect(), hidden));
    c.push_back(Ctl(1046, K::Button, Zh("工作台停")));
    c.push_back(Ctl(kIdLabel, K::GroupBox, Zh("运动方式")));
    c.push_back(Ctl(1133, K::Radio, Zh("单步"), ui::Rect(), ui::kStyleGroup));
    c.push_back(Ctl(1049, K::Radio, Zh("连续")));
    // The group flag on this label ends the radio group of 1133 and 1049, so a radio added further
    // down would not join that choice.
    c.push_back(Ctl(kIdLabel, K::Static, Zh("速度:"), ui::Rect(), ui::kStyleGroup));
    c.push_back(Ctl(1160, K::Edit, ui::Text()));
    // A slider here, while the operation panel uses 1120 for an edit: control ids are unique
    // within one dialog, not across the program.
    c.push_back(Ctl(1120, K::Slider, ui::Text()));
    c.push_back(Ctl(kIdLabel, K::Static, Zh("单步移动距离(mm)")));
    c.push_back(Ctl(1179, K::Edit, ui::Text()));
    c.push_back(Ctl(1369, K::Check, Zh("加工")));
    c.push_back(Ctl(1109, K::Button, Zh("键盘移动(上下左右)")));
    c.push_back(Ctl(1110, K::Button, Zh(" 返回切割起点")));
    c.push_back(Ctl(1270, K::Button, Zh("起始点")));
    c.push_back(Ctl(1271, K::Button, Zh("返回起始点")));
    c.push_back(Ctl(kIdLabel, K::GroupBox, Zh("    安装角度校准")));
    c.push_back(Ctl(kIdLabel, K::Static, Zh("沿板材边沿移动")));
    c.push_back(Ctl(1153, K::Button, Zh("计算偏转角")));
    c.push_back(Ctl(kIdLabel, K::Static, Zh("偏转角度")));
    c.push_back(Ctl(1152, K::Edit, ui::Text(), ui::Rect(), ui::kStyleReadOnly));
    c.push_back(Ctl(1154, K::Button, Zh("移动到第二个标志圆")));
    c.push_back(Ctl(1150, K::Edit, ui::Text(), ui::Rect(), hidden));
    c.push_back(Ctl(1151, K::Edit, ui::Text(), ui::Rect(), hidden));
    // Cancel is the one closing button; the template has no kIdOk.
    c.push_back(Ctl(kIdCancel, K::Button, Zh("取消")));
    return d;
}

}  // namespace

// Each call appends another template 134 without looking for an existing one, so it should run
// once per set.
void AddTableDialog(ui::ResourceSet& set) { set.dialogs.push_back(ManualMove()); }

}  // namespace res::build
