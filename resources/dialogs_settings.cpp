// Settings dialogs: access code, motion parameters, homing, logic snippets, I/O diagnosis,
// delays, camera and positioning, head parking. The front end lays them out in reading order.
#include "resources/build.h"

namespace res::build {

namespace {

using K = ControlKind;
using Controls = std::vector<ui::ControlTemplate>;

// Builds the settings dialogs as templates and appends them to the caller's resource set. Most
// builders append controls without a position, so the order of the calls fixes what the user sees;
// the I/O diagnosis, the layer table and the lists of the stage pages use fixed coordinates
// instead. Fields whose caption is missing, repeated or too short to stand alone get a full name
// through Names or fieldNames. Ids are shared freely between dialogs and have a meaning only
// together with the dialog they belong to. No state survives a call.
constexpr uint32_t kHidden = ui::kStyleHidden;

// Captions share the one id kIdLabel, so a single caption cannot be picked out by its id.
ui::ControlTemplate Label(const char* zh, uint32_t style = 0) {
    return Ctl(kIdLabel, K::Static, Zh(zh), ui::Rect(), style);
}
ui::ControlTemplate Group(const char* zh) { return Ctl(kIdLabel, K::GroupBox, Zh(zh)); }
// Gives a bare edit with no caption. Where it is used for a visible field, the caption before it
// covers several edits, or a check box serves as the caption.
ui::ControlTemplate Edit(int id, uint32_t style = 0) { return Ctl(id, K::Edit, ui::Text(), ui::Rect(), style); }
// Adds no group flag by itself, so the caller must pass kStyleGroup when a check box follows a
// radio set, as 1347 does after the speed units in MotionParams.
ui::ControlTemplate Check(int id, const char* zh, uint32_t style = 0) {
    return Ctl(id, K::Check, Zh(zh), ui::Rect(), style);
}
// A set runs from the button with kStyleGroup up to the next control that has this flag. Hidden
// buttons need the flag on their first one as well, as 1283 has in MotionParams.
ui::ControlTemplate Radio(int id, const char* zh, uint32_t style = 0) {
    return Ctl(id, K::Radio, Zh(zh), ui::Rect(), style);
}
ui::ControlTemplate Button(int id, const char* zh, uint32_t style = 0) {
    return Ctl(id, K::Button, Zh(zh), ui::Rect(), style);
}
// A labelled edit: the label first, so reading order puts it before its field.
void Field(Controls& c, const char* label, int id, uint32_t style = 0) {
    // The mask lets just the hidden bit through to the label. In Homing the speed edit is disabled
    // but its caption looks normal, and in Password the caption does not take on the password
    // style.
    c.push_back(Label(label, style & kHidden));
    c.push_back(Edit(id, style));
}
// The style is added to both buttons on top of their own flags. The two text arguments replace the
// Chinese wording only; the English stays OK and Cancel.
void OkCancel(Controls& c, const char* ok = "确定", const char* cancel = "取消", uint32_t style = 0) {
    c.push_back(Ctl(kIdOk, K::Button, Both(ok, "OK"), ui::Rect(), ui::kStyleDefault | ui::kStyleGroup | style));
    c.push_back(Ctl(kIdCancel, K::Button, Both(cancel, "Cancel"), ui::Rect(), style));
}

// The hidden OK button is still the default one, because OkCancel adds kHidden to kStyleDefault
// rather than replacing it. Enter depends on that, so the buttons must stay in the template.
ui::DialogTemplate Password() {
    ui::DialogTemplate d = Dlg(kDlgPassword, Zh("passward"), 160, 40);
    Field(d.controls, "口令：", kPasswordEdit, ui::kStylePassword);
    // The buttons are not shown: Enter confirms, Esc cancels.
    OkCancel(d.controls, "确认", "取消", kHidden);
    return d;
}

// By far the longest part is plain fields, and the ids do not follow the order of the axes: manual
// speed is 1222 for X, 1224 for Y and 1223 for Z, and the zero offset of Z is 1298 between 1157
// and 1158. Take an id from its row, never by counting on from the row above.
ui::DialogTemplate MotionParams() {
    ui::DialogTemplate d = Dlg(kDlgMotionParams, Zh("             运动参数设置"), 420, 300);
    Controls& c = d.controls;
    Field(c, "X步进当量", 1008);
    Field(c, "Y步进当量", 1170);
    Field(c, "Z步进当量", 1171);
    Field(c, "C步进当量 ", 1083);
    // A unit that belongs to the C field before it; moved elsewhere, it would read as the caption
    // of the next field.
    c.push_back(Label("度/1000"));
    Field(c, "启动速度", 1010);
    Field(c, "空走速度", 1012);
    Field(c, "回零速度", 1109);
    Field(c, "X加速度", 1011);
    Field(c, "Y加速度", 1172);
    c.push_back(Label("米/秒秒"));
    Field(c, "手动速度X", 1222);
    Field(c, "Y", 1224);
    Field(c, "Z", 1223);
    Field(c, "C", 1225);
    Field(c, "A", 1227);
    Field(c, "B", 1228);
    Field(c, "转弯速度", 1226);
    Field(c, " 示教空走速度 ", 1341);
    Field(c, "小圆切割限速(mm/min)", 1016);
    Field(c, "限速小圆半径", 1243);
    // Written out instead of using Field, since Field takes a Chinese caption only and this one
    // has an English text too.
    c.push_back(Ctl(kIdLabel, K::Static, Both("C轴转整圈后读数 (度)", "C reading after whole turns (deg)")));
    c.push_back(Edit(1244));
    Field(c, "不关气阀最长距离 mm", 1013);
    c.push_back(Check(1346, "常吹气"));
    // The caption names the axes for the three bare edits that follow, so their order X, Y, Z must
    // stay as it is in the caption.
    c.push_back(Group("反向间隙补偿 (um) X Y Z轴"));
    c.push_back(Edit(1054));
    c.push_back(Edit(1055));
    c.push_back(Edit(1056));
    c.push_back(Group("回零方向 (-1, 0, 1)"));
    Field(c, "X轴", 1130);
    Field(c, "Y轴", 1131);
    Field(c, "Z轴", 1132);
    Field(c, "C轴", 1133);
    c.push_back(Group("  零位偏置  (mm)"));
    Field(c, "X", 1156);
    Field(c, "Y", 1157);
    Field(c, "Z", 1298);
    Field(c, "C", 1158);
    c.push_back(Group("速度单位"));
    c.push_back(Radio(1284, "毫米/分", ui::kStyleGroup));
    c.push_back(Radio(1096, "毫米/秒"));
    Field(c, "半径补偿  (mm)", 1238);
    Field(c, "手摇每转距离mm", 1240);
    Field(c, "手摇快速倍率", 1241);
    Field(c, "无线遥控器串口", 1242);
    c.push_back(Check(1347, "读起弧成功", ui::kStyleGroup));
    c.push_back(Check(1349, "螺距补偿"));
    c.push_back(Check(1348, "仿真镜像"));
    Field(c, "焊接封闭后起始段重叠 mm", 1299);
    c.push_back(Label("送丝频率  Hz", kHidden));
    c.push_back(Edit(1057));
    // Present but not shown; their values still travel with the dialog.
    Field(c, "第1层速度", 1009, kHidden);
    // These edits have no label, so the id is the only way to tell them apart.
    c.push_back(Edit(1173, kHidden));
    c.push_back(Edit(1084, kHidden));
    c.push_back(Edit(1134, kHidden));
    c.push_back(Edit(1135, kHidden));
    c.push_back(Edit(1300, kHidden));
    c.push_back(Edit(1159, kHidden));
    Field(c, "加加速度 (10 -100)", 1017, kHidden);
    c.push_back(Edit(1015, kHidden));
    c.push_back(Edit(1014, kHidden));
    c.push_back(Edit(1239, kHidden));
    // A hidden set of its own. Without the flag on 1283 the two buttons would fall into the group
    // opened by check box 1347.
    c.push_back(Radio(1283, "不挡光", ui::kStyleGroup | kHidden));
    c.push_back(Radio(1095, "挡光", kHidden));
    c.push_back(Check(1110, "切割机 (无Z轴)", ui::kStyleGroup | kHidden));
    c.push_back(Check(1350, "", kHidden));
    c.push_back(Check(1351, "", kHidden));
    c.push_back(Check(1352, "", kHidden));
    c.push_back(Check(1353, "X切换到C输出", kHidden));
    OkCancel(c);
    // Full names for fields whose captions are just an axis letter, repeat an earlier caption or
    // are missing. 1222 is not listed because its own caption already reads in full; a new field
    // captioned with a bare axis letter should be added here.
    Names(d, {{1224, "手动速度Y"}, {1223, "手动速度Z"}, {1225, "手动速度C"}, {1227, "手动速度A"}, {1228, "手动速度B"},
              {1054, "反向间隙补偿 X (um)"}, {1055, "反向间隙补偿 Y (um)"}, {1056, "反向间隙补偿 Z (um)"},
              {1130, "回零方向 X轴"}, {1131, "回零方向 Y轴"}, {1132, "回零方向 Z轴"}, {1133, "回零方向 C轴"},
              {1156, "零位偏置 X (mm)"}, {1157, "零位偏置 Y (mm)"}, {1298, "零位偏置 Z (mm)"}, {1158, "零位偏置 C (mm)"}});
    return d;
}

// Two radio sets follow the axis check boxes: 1403 and 1404 for the parking position, 1406 to 1410
// for the axis that goes first. The flag on button 1129 ends the second set.
ui::DialogTemplate Homing() {
    ui::DialogTemplate d = Dlg(kDlgHoming, Both("回零", "Homing"), 260, 200);
    Controls& c = d.controls;
    Field(c, "回零速度", 1149, ui::kStyleDisabled);
    c.push_back(Check(1335, "X回零", ui::kStyleGroup));
    c.push_back(Check(1336, "Y回零"));
    c.push_back(Check(1337, "Z回零"));
    c.push_back(Check(1338, "C回零"));
    c.push_back(Check(1339, "A回零"));
    c.push_back(Check(1340, "B回零"));
    c.push_back(Group("回零后停靠位置"));
    c.push_back(Radio(1403, "机械零位", ui::kStyleGroup));
    c.push_back(Radio(1404, "偏置点"));
    c.push_back(Group("优先回零轴"));
    c.push_back(Radio(1406, "同时回零", ui::kStyleGroup));
    c.push_back(Radio(1407, "Z先回零"));
    c.push_back(Radio(1408, "X先回零"));
    c.push_back(Radio(1409, "Y先回零"));
    c.push_back(Radio(1410, "C先回零"));
    c.push_back(Button(1129, "回零", ui::kStyleGroup));
    c.push_back(Button(1405, "将当前坐标值设为偏置值"));
    // Not made by OkCancel, because this OK is hidden and not the default button, while Cancel
    // stays visible.
    c.push_back(Ctl(kIdOk, K::Button, Zh("OK"), ui::Rect(), kHidden));
    c.push_back(Ctl(kIdCancel, K::Button, Both("取消", "Cancel")));
    return d;
}

ui::DialogTemplate LogicProgram() {
    ui::DialogTemplate d = Dlg(kDlgLogicProgram, Zh("复制快键添加指令"), 420, 280);
    Controls& c = d.controls;
    struct Snippet {
        const char* note;  // explanatory text above the field, or null
        int edit;
        const char* text;
        int insert;
    };
    // One row per snippet, in display order. The edit and insert ids have no fixed distance, 1181
    // going with 1427 and 1186 with 1431, so the pairing exists only in this table.
    const Snippet snippets[] = {
        {"输入等待:  读到输入为高或低时往下执行", 1181, "WAIT IN1", 1427},
        {nullptr, 1186, "WAIT NOT IN1", 1431},
        {"标志行", 1182, "LABL A1", 1432},
        {"跳转到标志行", 1185, "GOTO A1", 1433},
        {"逻辑判断: 有或没有输入时跳转到 LABL A1 行， 否则往下执行", 1183, "IF IN1 GOTO A1", 1434},
        {nullptr, 1187, "IF NOT IN1 GOTO A1", 1435},
        {"延时指令  单位: 毫秒", 1184, "G04 T100", 1436},
    };
    for (const Snippet& s : snippets) {
        // A row without a note shares the one above it: the WAIT NOT IN1 row adds just its edit
        // 1186 and button 1431. The seven rows give five labels, seven edits and seven buttons, 19
        // controls in total.
        if (s.note) c.push_back(Label(s.note));
        c.push_back(Ctl(s.edit, K::Edit, Zh(s.text)));
        c.push_back(Button(s.insert, "插入"));
    }
    c.push_back(Group("插入位置"));
    c.push_back(Radio(1117, "1", ui::kStyleGroup));
    c.push_back(Radio(1118, "2"));
    c.push_back(Radio(1119, "3"));
    Field(c, "行", 1428);
    Field(c, "轮廓前", 1429);
    Field(c, "轮廓后", 1430);
    // This line and the next are two rows of one table, lined up by spaces alone. The 15 signals
    // match the 15 pins in order, with no IN7: IN1 is J5 pin 3, IN8 is J4 pin 1 and IN11 is J3 pin
    // 18. Edit both rows together and keep the spacing.
    c.push_back(Label("输入信号         IN1   IN2   IN3    IN4    IN5    IN6      IN8   IN9   IN10         IN11  "
                      "IN12  IN13  IN14   IN15  IN16"));
    c.push_back(Label("对应脚:   J5-     3      4      5       6       7        8       J4-  1     2     3         "
                      "J3- 18     17      16     15      14      13 "));
    c.push_back(Label("PCI卡：10芯上脚   1     2      3       4        5        6        8                     "
                      "( 六轴软件只能用 IN1 - IN10 )"));
    c.push_back(Label("USB卡:输入端      20     19     6       5        16     7        18", kHidden));
    OkCancel(c);
    Names(d, {{1181, "输入等待"}, {1186, "输入等待 (NOT)"}, {1183, "逻辑判断"}, {1187, "逻辑判断 (NOT)"}});
    return d;
}

// Placed by hand: every control here has its own rectangle within 440 by 292, and the group boxes
// do not move with their contents. Adding a row means shifting the coordinates of what lies below
// it.
ui::DialogTemplate IoPort() {
    ui::DialogTemplate d = Dlg(kDlgIoPort, Zh("I/O端口诊断"), 440, 292);
    Controls& c = d.controls;
    // The picture a lamp starts with, for the visible lamps and the hidden ones alike.
    constexpr int kLampOff = 280;
    using R = ui::Rect;
    // A lamp with its name under it (and the logical input it carries under that).
    auto lamp = [&c](int id, const char* label, int x, int y, int labelWidth, const char* input = nullptr) {
        // The parts are stacked at fixed distances: picture at y, name at y + 20, input name at y
        // + 40. The gap at y + 30 is left for the polarity box that limits puts there. For y = 12
        // that gives 12, 32, 42 for the box and 52, inside a frame that ends at 76.
        c.push_back(Ctl(id, K::Picture, Zh(label), R{x, y, 22, 20}, 0, kLampOff));
        c.push_back(Ctl(kIdLabel, K::Static, Zh(label), R{x, y + 20, labelWidth, 10}));
        if (input) c.push_back(Ctl(kIdLabel, K::Static, Zh(input), R{x, y + 40, labelWidth, 10}));
    };
    struct Limit {
        int lamp;
        const char* label;
        const char* input;
        int polarity;
    };
    // Limit and zero lamps, each with its polarity box "P" under the label.
    auto limits = [&](const Limit* l, int x0, int y0) {
        // The pointer carries no length, so both tables must hold exactly nine entries. At 22
        // apart from x0 = 8 the last lamp starts at 184 and ends at 206, just inside the frame
        // edge at 212; a tenth would not fit.
        for (int i = 0; i < 9; ++i) {
            const int x = x0 + 22 * i;
            lamp(l[i].lamp, l[i].label, x, y0, 20, l[i].input);
            c.push_back(Ctl(l[i].polarity, K::Check, Zh("P"), R{x, y0 + 30, 20, 10}));
        }
    };
    c.push_back(Ctl(kIdLabel, K::GroupBox, Zh("限位与零位信号输入"), R{4, 2, 208, 74}));
    // Lamp and polarity ids run in step here, 1002 with 1426 up to 1010 with 1434, and the second
    // table carries the polarity ids on from 1435 to 1443.
    const Limit xyz[] = {{1002, "X-", nullptr, 1426}, {1003, "X0", nullptr, 1427}, {1004, "X+", nullptr, 1428},
                         {1005, "Y-", nullptr, 1429}, {1006, "Y0", nullptr, 1430}, {1007, "Y+", nullptr, 1431},
                         {1008, "Z-", nullptr, 1432}, {1009, "Z0", nullptr, 1433}, {1010, "Z+", nullptr, 1434}};
    limits(xyz, 8, 12);
    c.push_back(Ctl(kIdLabel, K::GroupBox, Zh("网线卡限位与零位信号输入"), R{220, 2, 216, 74}));
    // The input names count down from IN17 at C+ to IN11 at B+. C- and C0 carry none, so nothing
    // is drawn under their polarity boxes.
    const Limit cab[] = {{1022, "C-", nullptr, 1435}, {1023, "C0", nullptr, 1436}, {1024, "C+", "IN17", 1437},
                         {1025, "A-", "IN16", 1438},  {1026, "A0", "IN15", 1439},  {1027, "A+", "IN14", 1440},
                         {1028, "B-", "IN13", 1441},  {1029, "B0", "IN12", 1442},  {1030, "B+", "IN11", 1443}};
    limits(cab, 224, 12);

    c.push_back(Ctl(kIdLabel, K::GroupBox, ui::Text(), R{4, 78, 432, 66}));
    // The first four lamps and the last one have no logical input. The numbering goes from IN6
    // straight to IN8, so an input number cannot be worked out from the lamp's place.
    const struct {
        int id;
        const char* label;
        const char* input;
    } machine[] = {{1031, "暂停", nullptr},  {1032, "启动", nullptr}, {1033, "停止", nullptr}, {1034, "回起点", nullptr},
                   {1035, "B轴", "IN1"},     {1036, "A轴", "IN2"},    {1037, "C轴", "IN3"},    {1038, "Z轴", "IN4"},
                   {1039, "Y轴", "IN5"},     {1040, "X轴", "IN6"},    {1041, "Fast", "IN8"},   {1042, "B相", "IN9"},
                   {1043, "A相", "IN10"},    {1044, "急停", nullptr}};
    // The count of 14 is written by hand and must follow the table. With a step of 30 the last
    // lamp starts at 398 and its 28 wide name ends at 426, within the frame that ends at 436.
    for (int i = 0; i < 14; ++i) lamp(machine[i].id, machine[i].label, 8 + 30 * i, 88, 28, machine[i].input);
    // The columns 8 and 38 are those of the first two lamps in the row above. The hidden boxes
    // share that space with no caption, since these two lamps have no input name.
    c.push_back(Ctl(1444, K::Check, Zh("P"), R{8, 130, 20, 10}, kHidden));
    c.push_back(Ctl(1445, K::Check, Zh("P"), R{38, 130, 20, 10}, kHidden));

    c.push_back(Ctl(kIdLabel, K::GroupBox, Zh("10芯接头输入"), R{4, 146, 432, 52}));
    // The ids are out of numeric order because the table follows the display order, so the id is
    // looked up per entry instead of being counted from a base.
    const struct {
        int id;
        const char* label;
    } pins[] = {{1021, "启动  手轮C"}, {1018, "X+/C+  手轮X"}, {1016, "Y+/Z+  手轮Y"}, {1017, "手轮Z轴"},
                {1019, "Y-/Z-  手轮A"}, {1020, "X-/C-  手轮B"}, {1015, "切换/快速"}};
    for (int i = 0; i < 7; ++i) lamp(pins[i].id, pins[i].label, 8 + 60 * i, 156, 58);
    // Hidden pictures take no part in the layout, hence the single pixel sized place at the
    // origin; lamp is not used because there is no name to draw.
    for (int id = 1011; id <= 1014; ++id)  // soft-limit lamps, not shown
        c.push_back(Ctl(id, K::Picture, ui::Text(), R{0, 0, 1, 1}, kHidden, kLampOff));

    c.push_back(Ctl(kIdLabel, K::GroupBox, Zh("输出信号"), R{4, 200, 208, 62}));
    const char* const outputs[] = {"M03", "M05", "M07", "M09", "M50", "M60", "M77", "M91"};
    // The place in the list decides the id: M07, at index 2, is button 1419. Inserting a name in
    // the middle would shift the ids after it, and a ninth output would get 1425, which is the
    // combo box below.
    for (int i = 0; i < 8; ++i) {
        const int x = 8 + 25 * i;
        c.push_back(Ctl(1417 + i, K::BitmapButton, Zh(outputs[i]), R{x, 212, 22, 20}, 0, 282));
        c.push_back(Ctl(kIdLabel, K::Static, Zh(outputs[i]), R{x, 233, 24, 10}));
    }
    c.push_back(Ctl(kIdLabel, K::GroupBox, Zh("单轴固定脉冲输出"), R{220, 200, 216, 62}));
    // In this dialog 1337 and 1338 are the pulse direction; in Homing they are the Z and C check
    // boxes. The flag on combo 1425 ends this radio set.
    c.push_back(Ctl(1337, K::Radio, Zh("正向"), R{226, 212, 40, 10}, ui::kStyleGroup));
    c.push_back(Ctl(1338, K::Radio, Zh("负向"), R{270, 212, 40, 10}));
    c.push_back(Ctl(1425, K::Combo, ui::Text(), R{320, 210, 60, 12}, ui::kStyleGroup));
    c.push_back(Ctl(1415, K::Combo, ui::Text(), R{226, 232, 60, 12}));
    c.push_back(Ctl(kIdLabel, K::Static, Zh("个脉冲"), R{290, 233, 30, 10}));
    c.push_back(Ctl(1416, K::Button, Zh("发送"), R{330, 230, 44, 14}));

    c.push_back(Ctl(1217, K::Button, Zh("所有输入信号测试"), R{4, 270, 100, 16}, ui::kStyleGroup));
    // OkCancel cannot be used here, as it has no way to give the buttons a place.
    c.push_back(Ctl(kIdOk, K::Button, Both("确认", "OK"), R{300, 270, 60, 16}, ui::kStyleDefault | ui::kStyleGroup));
    c.push_back(Ctl(kIdCancel, K::Button, Both("取消", "Cancel"), R{370, 270, 60, 16}));
    return d;
}

// The fields come in display order and their ids jump about. Several are used elsewhere with
// another meaning: 1227 is the M07 delay here and the manual speed of A in MotionParams.
ui::DialogTemplate Delays() {
    ui::DialogTemplate d = Dlg(kDlgDelays, Zh("延时设置"), 300, 240);
    Controls& c = d.controls;
    Field(c, "出光前延时 (毫秒)", 1246);
    Field(c, "出激光M07延时 (毫秒)", 1227);
    Field(c, "延时关激光M08 (毫秒)", 1265);
    Field(c, "提前关激光 (毫秒)", 1266);
    Field(c, "吹气M09延时 (毫秒)", 1228);
    Field(c, "延时关气M10 (毫秒)", 1229);
    Field(c, "开光闸M91延时(毫秒)", 1240);
    Field(c, "关光闸M92延时(毫秒)", 1241);
    Field(c, "跟随上升M03延时 (毫秒)", 1309);
    Field(c, "跟随下降时间 (毫秒)", 1310);
    Field(c, "M50延时(毫秒)", 1242);
    Field(c, "M55延时(毫秒)", 1243);
    Field(c, "M77延时 (毫秒)", 1311);
    Field(c, "M79延时 (毫秒)", 1312);
    Field(c, "M60延时(毫秒)", 1244);
    Field(c, "M65延时(毫秒)", 1245);
    c.push_back(Check(1412, "采用蛙跳式升降", ui::kStyleGroup | kHidden));
    OkCancel(c);
    return d;
}

// Many captions here cover two edits, the X one made by Field and the Y one a bare Edit right
// after it. Keep such a pair together, or the Y value loses its caption.
ui::DialogTemplate Camera() {
    ui::DialogTemplate d = Dlg(kDlgCamera, Zh("摄像与定位参数设置"), 440, 320);
    Controls& c = d.controls;
    c.push_back(Group("画十字线偏置"));
    Field(c, "X (像素)", 1285);
    Field(c, "Y (像素)", 1286);
    c.push_back(Group("激光中心到摄像头距离"));
    Field(c, "X  (mm)", 1287);
    Field(c, "Y  (mm)", 1288);
    Field(c, "Z  (mm)", 1310);
    c.push_back(Group("像素尺寸"));
    Field(c, "1像素= ?  mm  X", 1284);
    Field(c, "1像素= ?  mm  Y", 1301);
    // The caption belongs to 1304 for X and to 1305 for Y; Names further down gives the two their
    // separate names.
    Field(c, "起点X,Y (Pix)", 1304);
    c.push_back(Edit(1305));
    Field(c, "终点X,Y (Pix)", 1306);
    c.push_back(Edit(1307));
    Field(c, "终点X,Y (mm)", 1302);
    c.push_back(Edit(1303));
    c.push_back(Group("第二标志圆离第一圆"));
    Field(c, "X (mm)", 1289);
    Field(c, "Y  (mm)", 1290);
    Field(c, "圆参考半径", 1292);
    Field(c, "第三标志圆", 1300, kHidden);
    c.push_back(Group("灰度值"));
    Field(c, "背景灰度", 1294);
    Field(c, "轮廓灰度", 1295);
    c.push_back(Check(1299, "自动获得", kHidden));
    c.push_back(Group("加工起点距第一标志圆"));
    Field(c, "X (mm)", 1291);
    Field(c, "Y  (mm)", 1293);
    c.push_back(Group("模板形状"));
    // The ids of this set are not consecutive, so the chosen shape cannot be found by subtracting
    // the first id. The last two buttons are hidden but still belong to the set.
    c.push_back(Radio(1296, "圆", ui::kStyleGroup));
    c.push_back(Radio(1117, "小轮廓"));
    c.push_back(Radio(1106, "拼接轮廓"));
    c.push_back(Radio(1006, "直线"));
    c.push_back(Radio(1118, "L 形转角"));
    c.push_back(Radio(1119, "焊缝跟随"));
    c.push_back(Radio(1120, "轮廓", kHidden));
    c.push_back(Radio(1121, "轮廓", kHidden));
    c.push_back(Group("垂直度误差补偿"));
    Field(c, "Y轴方向100mm垂直度误差  mm", 1361);
    Field(c, "直线腐蚀次数0-14", 1298);
    Field(c, "工件范围 X, Y  mm", 1433);
    c.push_back(Edit(1434));
    Field(c, "忽略小轮廓 X, Y ", 1437);
    c.push_back(Edit(1438));
    Field(c, "CCD视场 X, Y  mm", 1435);
    c.push_back(Edit(1436));
    c.push_back(Group("焊缝方向"));
    // The flag starts a second set for the seam direction; the fields in between do not separate
    // it from the template shapes.
    c.push_back(Radio(1308, "水平焊缝", ui::kStyleGroup));
    c.push_back(Radio(1122, "垂直焊缝"));
    c.push_back(Radio(1107, "倾斜方向"));
    Field(c, "误差调节系数", 1297);
    Field(c, "补偿方向 ", 1362);
    c.push_back(Edit(1363));
    c.push_back(Ctl(1439, K::Button, Zh("捕获工件轮廓"), ui::Rect(), kHidden));
    c.push_back(Edit(1309, kHidden));
    OkCancel(c);
    // Tells apart the edits that share a caption, such as 1433 and 1434, and the fields captioned
    // only X, Y or Z, which occur under several headings.
    Names(d, {{1285, "画十字线偏置 X (像素)"}, {1286, "画十字线偏置 Y (像素)"}, {1287, "激光中心到摄像头距离 X (mm)"},
              {1288, "激光中心到摄像头距离 Y (mm)"}, {1310, "激光中心到摄像头距离 Z (mm)"}, {1304, "起点X (Pix)"},
              {1305, "起点Y (Pix)"}, {1306, "终点X (Pix)"}, {1307, "终点Y (Pix)"}, {1302, "终点X (mm)"},
              {1303, "终点Y (mm)"}, {1289, "第二标志圆离第一圆 X (mm)"}, {1290, "第二标志圆离第一圆 Y (mm)"},
              {1291, "加工起点距第一标志圆 X (mm)"}, {1293, "加工起点距第一标志圆 Y (mm)"}, {1433, "工件范围 X (mm)"},
              {1434, "工件范围 Y (mm)"}, {1437, "忽略小轮廓 X"}, {1438, "忽略小轮廓 Y"}, {1435, "CCD视场 X (mm)"},
              {1436, "CCD视场 Y (mm)"}, {1362, "补偿方向 1"}, {1363, "补偿方向 2"}});
    return d;
}

ui::DialogTemplate Park() {
    ui::DialogTemplate d = Dlg(kDlgPark, Zh("聚焦头停靠位置"), 200, 150);
    Controls& c = d.controls;
    const char* const places[] = {"左下", "左", "左上", "下", "中心", "上", "右下", "右", "右上"};
    // The places run up each column, and the columns run from left to right, so the id is 1347 + 3
    // * column + row with the row counted from the bottom. The centre is column 1, row 1, which
    // gives 1351. Reordering the names would change what an id stands for.
    for (int i = 0; i < 9; ++i) c.push_back(Radio(1347 + i, places[i], i == 0 ? uint32_t{ui::kStyleGroup} : 0u));
    const struct {
        int id;
        const char* text;
    } tiny[] = {{1185, "X-"}, {1317, "X+"}, {1188, "Y-"}, {1191, "Y+"}, {1189, "R-"}, {1192, "R+"}};
    for (const auto& t : tiny) c.push_back(Button(t.id, t.text, kHidden));
    OkCancel(c);
    return d;
}

// Several settings also occur in MotionParams under the same id, for example 1346, 1349 and 1299.
// That is no rule, though: the longest distance without closing the gas valve is 1429 here and
// 1013 there, while 1244 is a pulse count here and a C axis reading there.
ui::DialogTemplate SpecialProcess() {
    ui::DialogTemplate d = Dlg(kDlgSpecialProcess, Zh("特殊工艺参数设置"), 460, 340);
    Controls& c = d.controls;
    Field(c, "不关气阀最长距离 mm", 1429);
    c.push_back(Check(1346, "常吹气", ui::kStyleGroup));
    c.push_back(Check(1353, "X切换到C输出"));
    c.push_back(Check(1110, " Y  <-->  Z  输出对换"));
    c.push_back(Check(1111, "加工完成时输出M77"));
    c.push_back(Check(1347, "读起弧成功"));
    c.push_back(Check(1349, "螺距补偿"));
    c.push_back(Group("光闸初始状态"));
    c.push_back(Radio(1283, "不挡光", ui::kStyleGroup));
    c.push_back(Radio(1095, "挡光"));
    Field(c, "无线遥控器串口", 1242);
    Field(c, "送丝频率  Hz", 1057, kHidden);
    Field(c, "焊接封闭后起始段重叠 mm", 1299);
    c.push_back(Check(1348, "仿真镜像", ui::kStyleGroup));
    // The check box doubles as the caption of edit 1244 after it, which is why that edit gets a
    // name of its own at the end.
    c.push_back(Check(1352, "焊缝矫正单步手动微调脉冲  1 - 10"));
    c.push_back(Edit(1244));
    c.push_back(Check(1350, "屏蔽脚踏暂停 ( 只启动 )", ui::kStyleGroup));
    c.push_back(Check(1351, "滚轮压下后禁止 Y 移动"));
    Field(c, "回起点时Z轴先提升距离  mm", 1430);
    Field(c, "单轴Z启动速度", 1431);
    Field(c, "单轴C启动速度", 1432);
    Field(c, "单轴Z加速度", 1433);
    Field(c, "单轴C加速度", 1434);
    c.push_back(Check(1354, "氩气压力保护", ui::kStyleGroup));
    c.push_back(Check(1355, "空气压力保护"));
    c.push_back(Check(1356, "18脚控制脚踏出光"));
    // The ids go in threes, in the order pulse equivalent, start speed, acceleration: U has 1300
    // to 1302, V 1303 to 1305, W 1306 to 1308 and D 1309 to 1311. The U rows show acceleration
    // before start speed, so the display order is not the id order there.
    Field(c, "U轴脉冲当量 um", 1300);
    Field(c, "U轴加速度 mm/s/s", 1302);
    Field(c, "U轴启动速度 mm/min", 1301);
    Field(c, "V轴脉冲当量 um", 1303);
    Field(c, "V轴启动速度 mm/min", 1304);
    Field(c, "V轴加速度 mm/s/s", 1305);
    Field(c, "W轴脉冲当量 um", 1306);
    Field(c, "W轴启动速度 mm/min", 1307);
    Field(c, "W轴加速度 mm/s/s", 1308);
    Field(c, "D轴脉冲当量 um", 1309);
    Field(c, "D轴启动速度 mm/min", 1310);
    Field(c, "D轴加速度 mm/s/s", 1311);
    Field(c, "U轴回零方向 -1，0，1", 1312);
    Field(c, "V轴回零方向 -1，0，1", 1313);
    Field(c, "W轴回零方向 -1，0，1", 1314);
    Field(c, "D轴回零方向 -1，0，1", 1315);
    c.push_back(Check(1357, "提前关送丝(M03)距离 mm  ", ui::kStyleGroup));
    c.push_back(Edit(1435));
    c.push_back(Group("示教编程优先回起点"));
    // Six choices with scattered ids, 1117 for all axes together and 1118 for going back along the
    // path. Check box 1358 carries the flag that ends the set.
    c.push_back(Radio(1117, "同时", ui::kStyleGroup));
    c.push_back(Radio(1006, "X"));
    c.push_back(Radio(1106, "Y"));
    c.push_back(Radio(1104, "Z"));
    c.push_back(Radio(1097, "C"));
    c.push_back(Radio(1118, "沿路返回"));
    c.push_back(Check(1358, "极限接手动按钮", ui::kStyleGroup));
    c.push_back(Check(1359, "碰极限急停"));
    c.push_back(Check(1360, "带手轮 "));
    c.push_back(Check(1361, "双Y轴 ( Y2轴接A轴 )"));
    c.push_back(Check(1362, "带六轴示教盒"));
    c.push_back(Check(1363, "禁止1-9数字键调手动速度"));
    c.push_back(Group("送丝"));
    c.push_back(Radio(1459, "无送丝", ui::kStyleGroup));
    c.push_back(Radio(1007, "连续送丝"));
    c.push_back(Radio(1107, "脉冲送丝"));
    // The group flag keeps the combo box out of the wire feed radio set before it.
    c.push_back(Ctl(1469, K::Combo, ui::Text(), ui::Rect(), ui::kStyleGroup));
    Field(c, "提前送丝 ms", 1436);
    Field(c, "延时送丝 ms", 1437);
    Field(c, "提前关送丝距离mm", 1438);
    Field(c, "送丝速度mm/s", 1439);
    Field(c, "送丝时间 ms", 1440);
    Field(c, "间隙时间 ms", 1441);
    Field(c, "回丝速度mm/s", 1442);
    Field(c, "回丝长度  mm", 1443);
    Field(c, "预送丝长度  mm", 1447);
    Field(c, "点焊提前关丝 ms", 1450);
    c.push_back(Group("速度倍率: 加工 / 空走"));
    // Two edits per axis, the machining value first and the idle travel value second, as the
    // heading says. The second id is the first plus 7: 1444 and 1451 for C, 1445 and 1452 for A,
    // 1446 and 1453 for B.
    Field(c, "C 轴速度倍率", 1444);
    c.push_back(Edit(1451));
    Field(c, "A轴速度倍率", 1445);
    c.push_back(Edit(1452));
    Field(c, "B轴速度倍率", 1446);
    c.push_back(Edit(1453));
    Field(c, "摆动头工作转速rpm", 1448);
    Field(c, "摆动头待机转速rpm", 1449);
    OkCancel(c);
    // Covers the edits that have no caption of their own, and the first edit of each speed pair,
    // whose caption does not tell machining from idle travel.
    Names(d, {{1244, "焊缝矫正单步手动微调脉冲"}, {1435, "提前关送丝(M03)距离 mm"}, {1444, "C轴速度倍率 加工"},
              {1451, "C轴速度倍率 空走"}, {1445, "A轴速度倍率 加工"}, {1452, "A轴速度倍率 空走"},
              {1446, "B轴速度倍率 加工"}, {1453, "B轴速度倍率 空走"}});
    return d;
}

// Has no OK or Cancel button, unlike the dialogs that end with OkCancel. The layer table in the
// middle uses fixed places, while the controls before and after it are given none.
ui::DialogTemplate PowerFrequency() {
    ui::DialogTemplate d = Dlg(kDlgPowerFrequency, Zh("功率与频率"), 496, 0);
    Controls& c = d.controls;
    c.push_back(Group("层"));
    // The ids follow no pattern, so the index in this array is the layer: N1 is 1465 and N5 is
    // 1097.
    const int layerRadios[5] = {1465, 1106, 1095, 1104, 1097};
    for (int i = 0; i < 5; ++i) {
        const std::string name = "N" + std::to_string(i + 1);
        c.push_back(Ctl(layerRadios[i], K::Radio, Zh(name), ui::Rect(), i == 0 ? uint32_t{ui::kStyleGroup} : 0u));
    }
    c.push_back(Group("功率控制模式"));
    c.push_back(Radio(1117, "固定值", ui::kStyleGroup));
    c.push_back(Radio(1118, "距离模式"));
    c.push_back(Radio(1119, "速度模式"));
    c.push_back(Radio(1121, "激光熔覆模式"));
    c.push_back(Group("送丝"));
    c.push_back(Radio(1467, "设置左送丝参数", ui::kStyleGroup));
    c.push_back(Radio(1120, "设置右送丝参数"));
    c.push_back(Button(1468, "保存为左送丝参数", ui::kStyleGroup));
    c.push_back(Button(1469, "保存为右送丝参数"));
    struct Row {
        const char* label;
        int da, freq, duty, width, speed, distance;
    };
    // Speed and distance ids rise by one per layer, from 1250 and 1255, but the first four columns
    // do not: the DA power ids are 1441, 1449, 1450, 1457, 1458. That is why the ids are listed
    // one by one.
    const Row rows[5] = {{"N1", 1441, 1442, 1443, 1446, 1250, 1255},
                         {"N2", 1449, 1453, 1451, 1455, 1251, 1256},
                         {"N3", 1450, 1454, 1452, 1456, 1252, 1257},
                         {"N4", 1457, 1461, 1459, 1463, 1253, 1258},
                         {"N5", 1458, 1462, 1460, 1464, 1254, 1259}};
    // The layer table: one row per layer, one column per value.
    const char* const heads[6] = {"最大DA功率 %", "PWM频率", "最大PWM占空比 %", "PWM脉宽", "加工速度", "等距距离um"};
    c.push_back(Ctl(kIdLabel, K::Static, Zh("层"), ui::Rect{4, 4, 20, 12}));
    // Headings and edits use the same left edge, 26 + 78 * k, so they stay aligned. The last
    // column starts at 416 and its heading ends at 492, within the dialog width of 496.
    for (int k = 0; k < 6; ++k) c.push_back(Ctl(kIdLabel, K::Static, Zh(heads[k]), ui::Rect{26 + 78 * k, 4, 76, 12}));
    for (int i = 0; i < 5; ++i) {
        const Row& r = rows[i];
        const int y = 18 + 15 * i;
        c.push_back(Ctl(kIdLabel, K::Static, Zh(r.label), ui::Rect{4, y, 20, 12}));
        // The order must match heads, because the index k picks both the id and the heading.
        // Swapping two entries would put a value under the wrong column and give it the wrong
        // name.
        const int ids[6] = {r.da, r.freq, r.duty, r.width, r.speed, r.distance};
        for (int k = 0; k < 6; ++k) {
            c.push_back(Ctl(ids[k], K::Edit, ui::Text(), ui::Rect{26 + 78 * k, y, 70, 12}));
            // The cells have no label beside them, so a name is made from the row and the column:
            // for i = 2 and k = 1, edit 1454 is called N3 PWM频率. The 30 cells get 30 names.
            d.fieldNames.push_back({ids[k], Zh(std::string(r.label) + " " + heads[k])});
        }
    }
    Field(c, "转角 DA 输出功率  %  (0-100)", 1444);
    Field(c, "转角 PWM 占空比 %  (0-100)", 1445);
    c.push_back(Check(1448, "PWM脉宽 ns  (QCW或脉冲激光器)", ui::kStyleGroup));
    Field(c, "脚踏出光  DA 功率  %  (0-100)", 1447);
    Field(c, "DA2 倍率 ( DA2/DA1)", 1472);
    // Hidden and also disabled, so these two can neither be seen nor operated until both flags are
    // lifted.
    c.push_back(Check(1470, "PWM  等距脉冲输出", ui::kStyleGroup | kHidden | ui::kStyleDisabled));
    c.push_back(Check(1466, "PSO   脉冲同步触发", kHidden | ui::kStyleDisabled));
    return d;
}

// A stage page: the curve editor's place (list 1257), a length or time and a count, Apply.
ui::DialogTemplate StagePage(int id, const char* caption, const char* lengthLabel, int lengthId, int countId,
                             bool timeFirst) {
    // List 1257 and button 1324 are the same on the three pages, while the length and count ids
    // come from the caller. PowerFrequency uses 1257 too, as the distance of N3, so a page and
    // that dialog cannot share one template.
    ui::DialogTemplate d = Dlg(id, Zh(caption), 320, 0);
    Controls& c = d.controls;
    c.push_back(Ctl(1257, K::ListBox, ui::Text(), ui::Rect{0, 0, 310, 180}));
    // The flag changes the order only, not the set of fields. When it is set, as for the dot page,
    // the count 1447 comes first and the time 1446 after it; otherwise the length leads and the
    // count follows.
    if (timeFirst) {
        Field(c, "分段数", countId);
        Field(c, lengthLabel, lengthId);
    } else {
        Field(c, lengthLabel, lengthId);
        Field(c, "分段数", countId);
    }
    c.push_back(Button(1324, "应用", ui::kStyleGroup));
    // Three pages have a 分段数: a message names the page's.
    Names(d, {{countId, (std::string(caption) + " 分段数").c_str()}});
    return d;
}

}  // namespace

// Adds to the set without checking what it holds, so it should run once per set. The three stage
// pages come from one builder and differ only in the arguments here.
void AddSettingsDialogs(ui::ResourceSet& set) {
    set.dialogs.push_back(Password());
    set.dialogs.push_back(MotionParams());
    set.dialogs.push_back(Homing());
    set.dialogs.push_back(LogicProgram());
    set.dialogs.push_back(IoPort());
    set.dialogs.push_back(Delays());
    set.dialogs.push_back(Camera());
    set.dialogs.push_back(Park());
    set.dialogs.push_back(SpecialProcess());
    set.dialogs.push_back(PowerFrequency());
    set.dialogs.push_back(StagePage(kDlgStartStage, "开始阶段", "开始阶段总刻度(mm)", 1443, 1444, false));
    // The count id 1114 does not follow on from the length id 1445, unlike on the other two pages,
    // where the count is the length or time id plus one.
    set.dialogs.push_back(StagePage(kDlgEndStage, "收尾阶段", "收尾阶段总刻度(mm)", 1445, 1114, false));
    set.dialogs.push_back(StagePage(kDlgDotStage, "打点阶段", "打点时间(ms)", 1446, 1447, true));
}

}  // namespace res::build
