// Operation panel 131: run buttons, override, counters, jog buttons; run and teach layouts.
// The panel shows or hides its controls per layout, so the run-only block (override and
// counters) and the teach-only block share the band from y 72 to y 198.
#include "resources/build.h"

namespace res::build {

namespace {

using K = ControlKind;

// Lays out two rows of three buttons, 70 units apart across and 34 down. The second row ends at 38
// + 30 = 68, just above the thin static 1464 at y 69, so taller buttons would run into it.
void RunButtons(std::vector<ui::ControlTemplate>& c) {
    const int w = 64, h = 30;
    c.push_back(Ctl(kPanelRun, K::BitmapButton, Zh("运行"), R(6, 4, w, h), 0, kBmpRun));
    c.push_back(Ctl(kPanelPause, K::BitmapButton, Zh("暂停"), R(76, 4, w, h), 0, kBmpPause));
    c.push_back(Ctl(kPanelContinue, K::BitmapButton, Zh("继续"), R(146, 4, w, h), 0, kBmpContinue));
    c.push_back(Ctl(kPanelBack, K::BitmapButton, Zh("回退"), R(6, 38, w, h), 0, kBmpBefore));
    c.push_back(Ctl(kPanelEnd, K::BitmapButton, Zh("结束"), R(76, 38, w, h), 0, 241));
    c.push_back(Ctl(kPanelReturnToStart, K::BitmapButton, Zh("回起点"), R(146, 38, w, h), 0, 242));
    // Stop takes exactly the rectangle of the End button and starts hidden and disabled. Code that
    // shows one of the two has to hide the other.
    c.push_back(Ctl(kPanelStop, K::Button, Zh("停止"), R(76, 38, w, h), ui::kStyleHidden | ui::kStyleDisabled));
    c.push_back(Ctl(1464, K::Static, Zh("                                        "), R(0, 69, 216, 2)));
}

// Fills the run-only half of the shared band. The lower rows follow at a pitch of 18 units (112,
// 130, 148, 166), with a bitmap picture as the label on the left and the field at x 66. A new row
// has to end by y 198, where the band stops.
void RunLayoutBlock(std::vector<ui::ControlTemplate>& c) {
    c.push_back(Ctl(1473, K::Picture, Zh("速度调节 %"), R(6, 72, 56, 14), 0, 256));
    c.push_back(Ctl(kPanelSpeedDown, K::Button, Zh("--"), R(66, 72, 22, 14)));
    c.push_back(Ctl(kPanelOverrideEdit, K::Edit, ui::Text(), R(92, 72, 40, 14)));
    c.push_back(Ctl(kPanelSpeedUp, K::Button, Zh(" +"), R(136, 72, 22, 14)));
    c.push_back(Ctl(kPanelOverrideSlider, K::Slider, ui::Text(), R(6, 88, 204, 20)));
    c.push_back(Ctl(1451, K::Picture, Zh("重复次数"), R(6, 112, 56, 14), 0, 254));
    c.push_back(Ctl(kPanelRepeatCombo, K::Combo, ui::Text(), R(66, 112, 66, 14)));
    c.push_back(Ctl(1452, K::Picture, Zh("停留时间"), R(6, 130, 56, 14), 0, 255));
    c.push_back(Ctl(kPanelDwellEdit, K::Edit, ui::Text(), R(66, 130, 66, 14)));
    c.push_back(Ctl(1453, K::Picture, Zh("计件"), R(6, 148, 56, 14), 0, 257));
    // Read-only, so the operator cannot type a count here; the clear button stands next to it in
    // the same row.
    c.push_back(Ctl(kPanelPieceCount, K::Edit, ui::Text(), R(66, 148, 66, 14), ui::kStyleReadOnly));
    c.push_back(Ctl(kPanelClearCounter, K::BitmapButton, Zh("清零"), R(138, 148, 40, 14), 0, 261));
    c.push_back(Ctl(1454, K::Picture, Zh("总数"), R(6, 166, 56, 14), 0, 258));
    c.push_back(Ctl(kPanelTotalCount, K::Edit, ui::Text(), R(66, 166, 66, 14), ui::kStyleReadOnly));
}

// Fills the teach-only half of the same band, so its rectangles overlap those of RunLayoutBlock:
// radio 1457 and picture 1473 both start at (6, 72). The two sets are laid out independently and
// must not be visible together.
void TeachLayoutBlock(std::vector<ui::ControlTemplate>& c) {
    // The radios of a group stay together in the list, whatever their places on the panel.
    c.push_back(Ctl(1457, K::Radio, ui::Text(), R(6, 72, 14, 14), ui::kStyleGroup));
    c.push_back(Ctl(1458, K::Radio, Zh("空走(O)"), R(66, 72, 64, 14)));
    c.push_back(Ctl(1459, K::Radio, Zh("点焊(P)"), R(134, 72, 64, 14)));
    c.push_back(Ctl(1461, K::Radio, Zh("焊圆(C)"), R(6, 88, 56, 14)));
    c.push_back(Ctl(1462, K::Radio, Zh("振镜(Z)"), R(66, 88, 64, 14)));
    c.push_back(Ctl(1463, K::Radio, Zh("振镜空走(K)"), R(134, 88, 76, 14)));
    // Serves as the caption of radio 1457, which has no text and is just 14 units wide. It fills x
    // 22 to 62, between that radio and the next one at 66.
    c.push_back(Ctl(11465, K::Picture, Zh("加工I"), R(22, 72, 40, 14), 0, 396));
    c.push_back(Ctl(11467, K::Picture, Zh("空走O"), R(6, 104, 56, 14), 0, 390));
    c.push_back(Ctl(11468, K::Picture, Zh("点焊P"), R(66, 104, 56, 14), 0, 394));
    c.push_back(Ctl(11469, K::Picture, Zh("整圆A"), R(126, 104, 56, 14), 0, 387));
    c.push_back(Ctl(kPanelFullCircle, K::Check, Zh("整圆"), R(6, 120, 48, 14)));
    c.push_back(Ctl(1460, K::Static, Zh("图层"), R(66, 120, 24, 14)));
    c.push_back(Ctl(kPanelLayerEdit, K::Edit, ui::Text(), R(92, 120, 30, 14)));
    c.push_back(Ctl(kPanelMoveToNode, K::BitmapButton, Zh("移至节点"), R(6, 136, 56, 16), 0, 393));
    c.push_back(Ctl(kPanelRecordField, K::Edit, ui::Text(), R(66, 137, 40, 14)));
    c.push_back(Ctl(1455, K::Static, Zh("示教单步距离 mm  X  Y  Z  C"), R(6, 156, 204, 12)));
    // Four step edits, ids 1115 to 1118, in the order X, Y, Z, C of the label above. The last one
    // spans x 162 to 208, so a fifth would not fit the panel width of 216.
    for (int i = 0; i < 4; ++i) c.push_back(Ctl(1115 + i, K::Edit, ui::Text(), R(6 + i * 52, 170, 46, 14)));
    c.push_back(Ctl(1466, K::Static, Zh("A B单步距离"), R(6, 186, 80, 12)));
    c.push_back(Ctl(1456, K::Static, Zh("系数A"), R(110, 186, 40, 12)));
    c.push_back(Ctl(1120, K::Edit, ui::Text(), R(152, 185, 50, 13), ui::kStyleHidden));
}

// Builds everything between the shared band and the bottom block: the speed row, the jog mode with
// its step distances, the direction buttons and the extra axes. Several places hold more than one
// control, with the alternatives hidden at the start.
void JogBlock(std::vector<ui::ControlTemplate>& c) {
    c.push_back(Ctl(kIdLabel, K::Static, Zh("手动速度(mm/min)"), R(6, 202, 92, 12)));
    c.push_back(Ctl(kPanelJogSpeed, K::Edit, ui::Text(), R(100, 201, 50, 13), ui::kStyleDisabled));
    c.push_back(Ctl(1450, K::Static, Zh("1  -----》 9"), R(154, 202, 56, 12)));  // the digit keys set it
    // This combo and 1224 lie over the hint text 1450 at the right of the speed row. Both start
    // hidden; showing either one calls for hiding the hint.
    c.push_back(Ctl(kPanelCardCombo, K::Combo, Zh("卡1"), R(154, 201, 56, 13), ui::kStyleHidden));
    c.push_back(Ctl(1224, K::Combo, ui::Text(), R(154, 201, 56, 13), ui::kStyleHidden | ui::kStyleDisabled));
    // Continuous jog, then single steps with the distances of 1181, 1182, 1183, 1184 and 1180.
    c.push_back(Ctl(1414, K::Radio, Zh("连续"), R(6, 216, 40, 12), ui::kStyleGroup));
    // Places item i in columns of three: 0 to 2 at x 6, then 3 and 4 at x 110, with rows 14 units
    // apart from y 230. Item 4 gives 4 % 3 = 1, so its radio is at (110, 244) and its edit,
    // shifted by dx 44, at (154, 244).
    auto stepRect = [](int i, int dx, int w) { return R((i < 3 ? 6 : 110) + dx, 230 + (i % 3) * 14, w, 12); };
    // None of these radios has kStyleGroup, so they join the group that 1414 opened: continuous
    // jog and the five steps are one choice of six.
    for (int i = 0; i < 5; ++i) c.push_back(Ctl(1415 + i, K::Radio, Zh("单步"), stepRect(i, 0, 40)));
    // The position in this array ties an edit to its radio: radio 1415 + i goes with stepEdits[i].
    // The ids are not in step with the radios, since 1180 comes last and belongs to 1419.
    const int stepEdits[] = {1181, 1182, 1183, 1184, 1180};
    for (int i = 0; i < 5; ++i) c.push_back(Ctl(stepEdits[i], K::Edit, ui::Text(), stepRect(i, 44, 46)));
    c.push_back(Ctl(kPanelSlowJog, K::Check, ui::Text(), R(110, 216, 14, 12)));
    c.push_back(Ctl(kIdLabel, K::Picture, Zh("0 手动慢速"), R(126, 215, 56, 14), 0, 260));
    // X/Y cross with the A/B diagonals and M in its centre; Z, C and M5 to the right.
    const int w = 30, h = 24, x0 = 6, x1 = 40, x2 = 74, y0 = 274, y1 = 300, y2 = 326;
    c.push_back(Ctl(1346, K::BitmapButton, Zh("UL"), R(x0, y0, w, h), 0, 323));
    c.push_back(Ctl(1165, K::BitmapButton, Zh("U"), R(x1, y0, w, h), 0, 248));
    c.push_back(Ctl(1344, K::BitmapButton, Zh("UR"), R(x2, y0, w, h), 0, 324));
    c.push_back(Ctl(1089, K::BitmapButton, Zh("L"), R(x0, y1, w, h), 0, 246));
    c.push_back(Ctl(kCmdM03Toggle, K::BitmapButton, Zh("M"), R(x1, y1, w, h), 0, kBmpMUp));
    c.push_back(Ctl(1163, K::BitmapButton, Zh("R"), R(x2, y1, w, h), 0, 245));
    c.push_back(Ctl(1347, K::BitmapButton, Zh("DL"), R(x0, y2, w, h), 0, 327));
    c.push_back(Ctl(1091, K::BitmapButton, Zh("D"), R(x1, y2, w, h), 0, 247));
    c.push_back(Ctl(1345, K::BitmapButton, Zh("DR"), R(x2, y2, w, h), 0, 329));
    c.push_back(Ctl(1094, K::BitmapButton, Zh("Z+"), R(116, y0, w, h), 0, 341));
    c.push_back(Ctl(1096, K::BitmapButton, Zh("C+"), R(150, y0, w, h), 0, 333));
    // Centred between the Z and C columns: x 133 is midway between 116 and 150.
    c.push_back(Ctl(kCmdM05Toggle, K::BitmapButton, Zh("M5"), R(133, y1, w, h), 0, kBmpM5Up));
    c.push_back(Ctl(1093, K::BitmapButton, Zh("Z-"), R(116, y2, w, h), 0, 339));
    c.push_back(Ctl(1095, K::BitmapButton, Zh("C-"), R(150, y2, w, h), 0, 331));
    // Extra axes U, V and the wire feed (W, D); the panel puts faces on the wire and station
    // buttons when it lays itself out.
    const char* const extra[] = {"U+", "U-", "V+", "V-"};
    // Parallel to the captions in extra, as wireIds is to wire. The ids follow no sequence, so a
    // caption and its id have to be moved together.
    const int extraIds[] = {1162, 1088, 1164, 1090};
    const char* const wire[] = {"W+", "W-", "D", "D-"};
    const int wireIds[] = {1166, 1092, 1225, 1226};
    for (int i = 0; i < 4; ++i) {
        c.push_back(Ctl(extraIds[i], K::Button, Zh(extra[i]), R(6 + i * 51, 354, 46, 14)));
        c.push_back(Ctl(wireIds[i], K::Button, Zh(wire[i]), R(6 + i * 51, 370, 46, 14)));
    }
    // Covers the whole row of the four extra axis buttons, x 6 to 210 at y 354, and therefore
    // starts hidden and disabled.
    c.push_back(Ctl(1173, K::Button, Zh("手动(键盘)移动工作台"), R(6, 354, 204, 14),
                    ui::kStyleHidden | ui::kStyleDisabled));
}

void BottomBlock(std::vector<ui::ControlTemplate>& c) {
    c.push_back(Ctl(kPanelDaHold, K::Check, Zh("DA保持"), R(6, 386, 14, 14)));
    c.push_back(Ctl(11471, K::Picture, Zh("DA保持"), R(22, 386, 56, 14), 0, 389));
    c.push_back(Ctl(1176, K::BitmapButton, Zh("面板操作"), R(82, 385, 56, 16), 0, 244));
    // Same rectangle as 1176: the two buttons are alternatives for one place, and this one is off
    // at the start.
    c.push_back(Ctl(1175, K::BitmapButton, Zh("电脑操作"), R(82, 385, 56, 16),
                    ui::kStyleHidden | ui::kStyleDisabled, 243));
    c.push_back(Ctl(1470, K::Button, Zh("左工位"), R(142, 385, 32, 16)));
    c.push_back(Ctl(1340, K::Button, Zh("右工位"), R(178, 385, 32, 16)));
    // The frame runs from y 402 to 432 around the row at 413, which leaves 2 units to the panel's
    // height of 434.
    c.push_back(Ctl(1448, K::GroupBox, Zh("偏转"), R(4, 402, 208, 30)));
    c.push_back(Ctl(1188, K::Button, Zh("起点"), R(10, 413, 40, 14)));
    c.push_back(Ctl(1153, K::Button, Zh("转角"), R(54, 413, 40, 14)));
    c.push_back(Ctl(1189, K::Button, Zh("返回"), R(98, 413, 40, 14)));
    c.push_back(Ctl(kPanelSkewAngle, K::Edit, ui::Text(), R(144, 413, 62, 14)));
}

}  // namespace

// Each block appends to the same list, so the order of these calls is the order of the controls.
// The radio group opened by 1457 in the teach block ends where 1414 opens the next one in the jog
// block; a radio added between them would join the teach group.
void AddPanelDialog(ui::ResourceSet& set) {
    ui::DialogTemplate d = Dlg(kDlgPanel, ui::Text(), 216, 434);  // child window, no caption
    RunButtons(d.controls);
    RunLayoutBlock(d.controls);
    TeachLayoutBlock(d.controls);
    JogBlock(d.controls);
    BottomBlock(d.controls);
    // These fields share a label, have a radio or a button in place of one, or have none, so
    // messages need a name from here. The step names follow the radio order, which makes 1180
    // number 5.
    Names(d, {{kPanelRecordField, "节点"}, {1115, "示教单步距离 X (mm)"}, {1116, "示教单步距离 Y (mm)"},
              {1117, "示教单步距离 Z (mm)"}, {1118, "示教单步距离 C"}, {1181, "单步 1"}, {1182, "单步 2"},
              {1183, "单步 3"}, {1184, "单步 4"}, {1180, "单步 5"}, {kPanelSkewAngle, "偏转角度"}});
    set.dialogs.push_back(std::move(d));
}

}  // namespace res::build
