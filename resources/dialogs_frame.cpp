// Dialogs of the main frame: the About box, the coordinate bar and the left dialog bar.
#include "resources/build.h"

namespace res::build {

namespace {

ui::DialogTemplate AboutBox() {
    ui::DialogTemplate d = Dlg(kDlgAbout, Both("关于 Orvex", "About Orvex"), 220, 70);
    d.controls = {
        Ctl(kIdLabel, ControlKind::Static,
            Both("Orvex 激光切割焊接数控系统", "Orvex laser cutting and welding CNC"), R(12, 10, 196, 12)),
        Ctl(kIdLabel, ControlKind::Static, Both("版本 1.0", "Version 1.0"), R(12, 26, 196, 12)),
        Ctl(kIdOk, ControlKind::Button, Both("确定", "OK"), R(160, 48, 50, 14), ui::kStyleDefault),
    };
    return d;
}

// The top part of the bar shows the positions; the operation panel covers the rest of it from
// 116 pixels below its top, so everything here stays above that line.
ui::DialogTemplate PositionBar() {
    ui::DialogTemplate d = Dlg(kDlgPositionBar, ui::Text(), 216, 550);
    const int kLabelW = 12, kFieldW = 86, kRowH = 20, kRowStep = 24;
    struct Axis {
        const char* label;
        int id;
    };
    const Axis left[] = {{"X", kBarPosX}, {"Y", kBarPosY}, {"Z", kBarPosZ}};
    const Axis right[] = {{"C", kBarPosC}, {"A", kBarPosA}, {"V", kBarPosB}};  // B is labelled V
    for (int row = 0; row < 3; ++row) {
        const int y = 4 + row * kRowStep;
        d.controls.push_back(Ctl(kIdLabel, ControlKind::Static, Zh(left[row].label), R(4, y, kLabelW, kRowH)));
        d.controls.push_back(
            Ctl(left[row].id, ControlKind::Static, ui::Text(), R(4 + kLabelW + 2, y, kFieldW, kRowH)));
        d.controls.push_back(
            Ctl(kIdLabel, ControlKind::Static, Zh(right[row].label), R(110, y, kLabelW, kRowH)));
        d.controls.push_back(
            Ctl(right[row].id, ControlKind::Static, ui::Text(), R(110 + kLabelW + 2, y, kFieldW, kRowH)));
    }
    d.controls.push_back(Ctl(kBarZero, ControlKind::BitmapButton, Both("坐标清零", "Zero coordinates"),
                             R(4, 78, 48, 30), 0, kBmpZeroButton));
    d.controls.push_back(Ctl(kIdLabel, ControlKind::Static, Both("速度", "Feed"), R(58, 78, 36, 14)));
    d.controls.push_back(Ctl(kBarFeed, ControlKind::Static, ui::Text(), R(96, 78, 60, 14)));
    d.controls.push_back(Ctl(kIdLabel, ControlKind::Static, Both("功率%", "Power %"), R(58, 94, 36, 14)));
    d.controls.push_back(Ctl(kBarPower, ControlKind::Static, ui::Text(), R(96, 94, 30, 14)));
    d.controls.push_back(Ctl(kIdLabel, ControlKind::Static, Both("占空%", "Duty %"), R(130, 94, 36, 14)));
    d.controls.push_back(Ctl(kBarDuty, ControlKind::Static, ui::Text(), R(168, 94, 30, 14)));
    return d;
}

// The left bar carries no controls; it is a coloured strip beside the editor and drawing.
ui::DialogTemplate LeftBar() { return Dlg(kDlgLeftBar, ui::Text(), 16, 400); }

}  // namespace

void AddFrameDialogs(ui::ResourceSet& set) {
    set.dialogs.push_back(AboutBox());
    set.dialogs.push_back(PositionBar());
    set.dialogs.push_back(LeftBar());
}

}  // namespace res::build
