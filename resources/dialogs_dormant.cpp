// Dialogs kept for features that are not offered at present; nothing opens them yet.
#include "resources/build.h"

#include <string>

namespace res::build {

namespace {

using K = ControlKind;
using Controls = std::vector<ui::ControlTemplate>;

// Serves both as a style to set and as the mask with which Field and Pair pass on visibility
// alone.
constexpr uint32_t kHidden = ui::kStyleHidden;

// Adds a label and its edit. The label takes just the hidden bit of style, so the two appear and
// disappear together, while a flag such as kStyleGroup stays on the edit.
void Field(Controls& c, const char* label, int id, uint32_t style = 0) {
    c.push_back(Ctl(kIdLabel, K::Static, Zh(label), ui::Rect(), style & kHidden));
    c.push_back(Ctl(id, K::Edit, ui::Text(), ui::Rect(), style));
}

// Builds dialog 199. The hidden fields and radios stay in the template so that their ids still
// exist. There are two separate radio groups, 1339/1340 (hidden) and 1337/1338, each opened by the
// flag on its first member.
ui::DialogTemplate OtcWeld() {
    ui::DialogTemplate d = Dlg(199, Zh("铝母线OTC焊接设置"), 420, 360);
    Controls& c = d.controls;
    // Shows bitmap 201, which OtcPicture defines; the two numbers have to change together.
    c.push_back(Ctl(kIdLabel, K::Picture, ui::Text(), ui::Rect(), 0, 201));
    Field(c, "矩形(X方向)长A(mm)", 1279, kHidden);
    Field(c, "矩形(Y方向)宽B(mm)", 1280, kHidden);
    Field(c, "割缝宽 d (mm)", 1281, kHidden);
    Field(c, "单排个数", 1284, kHidden);
    c.push_back(Ctl(1339, K::Radio, Zh("单排切割"), ui::Rect(), kHidden | ui::kStyleGroup));
    c.push_back(Ctl(1340, K::Radio, Zh("多排切割"), ui::Rect(), kHidden));
    c.push_back(Ctl(kIdLabel, K::GroupBox, Zh("     加工方向")));
    c.push_back(Ctl(1337, K::Radio, Zh("从左向右"), ui::Rect(), ui::kStyleGroup));
    c.push_back(Ctl(1338, K::Radio, Zh("从下向上")));
    // With both flags set, the label receives kHidden alone and edit 1285 receives both. The group
    // flag on the edit ends the radio group of 1337 and 1338.
    Field(c, "排数", 1285, kHidden | ui::kStyleGroup);
    Field(c, "H 焊接长(mm)", 1282);
    Field(c, "W 焊接宽(mm)", 1230);
    Field(c, "H1 焊缝间距(mm)", 1286);
    c.push_back(Ctl(kIdLabel, K::GroupBox, Zh("计算量")));
    Field(c, "堆焊条数", 1292);
    Field(c, "D 测距 (mm)", 1290);
    Field(c, "焊枪起弧距离 (mm)", 1291);
    Field(c, "B 测距 (mm)", 1288);
    Field(c, "C 测距 (mm)", 1289);
    Field(c, "A 测距 (mm)", 1287);
    Field(c, "AD 斜率", 1293);
    Field(c, "BC 斜率", 1294);
    Field(c, "Z暂停回拉测距 (mm)", 1297);
    Field(c, "起弧拖焊距离 (mm)", 1295);
    Field(c, "拖焊速度mm/min", 1296);
    Field(c, "焊接速度mm/min", 1298);
    c.push_back(Ctl(1430, K::Check, Zh("取消拖焊"), ui::Rect(), ui::kStyleGroup));
    c.push_back(Ctl(kIdOk, K::Button, Both("确定", "OK"), ui::Rect(), ui::kStyleDefault | ui::kStyleGroup));
    c.push_back(Ctl(kIdCancel, K::Button, Both("取消", "Cancel")));
    return d;
}

// Describes the picture as data: a caption, two colours and a size. The letters in the caption are
// the ones the field labels of OtcWeld use, so the operator can match a field to the drawing.
ui::BitmapTemplate OtcPicture() {
    ui::BitmapTemplate b;
    b.id = 201;
    b.label = "铝母线 A B C D H W H1";
    b.plate = 0xF0FFFF;
    b.ink = 0x000080;
    b.width = 120;
    b.height = 90;
    return b;
}

// A label and the X and Y edits after it; no label when label is null.
void Pair(Controls& c, const char* label, int idX, int idY, uint32_t style = 0) {
    // The label and the second edit take just the hidden bit, so a group flag opens one group at
    // the first edit: for 1116 and 1120 with kStyleGroup, 1116 alone carries it. Any other style,
    // such as read-only, would likewise reach the first edit and not the second.
    if (label) c.push_back(Ctl(kIdLabel, K::Static, Zh(label), ui::Rect(), style & kHidden));
    c.push_back(Ctl(idX, K::Edit, ui::Text(), ui::Rect(), style));
    c.push_back(Ctl(idY, K::Edit, ui::Text(), ui::Rect(), style & kHidden));
}

// Called last by the dialogs that use it, so the two buttons end the list; the group flag on OK
// separates them from the controls before.
void OkCancel(Controls& c) {
    c.push_back(Ctl(kIdOk, K::Button, Both("确定", "OK"), ui::Rect(), ui::kStyleDefault | ui::kStyleGroup));
    c.push_back(Ctl(kIdCancel, K::Button, Both("取消", "Cancel")));
}

// Builds the galvo welding settings from single fields and X/Y pairs. Some ids here also occur in
// other dialogs, 1298 in OtcWeld for instance, so an id has a meaning only together with its
// dialog.
ui::DialogTemplate GalvoWeld() {
    ui::DialogTemplate d = Dlg(kDlgGalvoWeld, Zh("振镜焊接参数设置"), 440, 340);
    Controls& c = d.controls;
    c.push_back(Ctl(kIdLabel, K::GroupBox, Zh("  振镜位置参数")));
    Field(c, "下刀深度  mm ", 1352);
    Field(c, "刀杆长度 mm", 1353);
    Field(c, "球面半径  mm", 1298);
    Field(c, "刀杆Z抬升距离 mm", 1365);
    Field(c, "Z回零偏置  mm", 1366);
    Field(c, "叠加摆动幅值   mm", 1354);
    c.push_back(Ctl(1351, K::Button, Zh("刀杆X退开距离mm"), ui::Rect(), ui::kStyleGroup));
    c.push_back(Ctl(1349, K::Button, Zh("离板材最近距离mm"), ui::Rect(), kHidden));
    c.push_back(Ctl(1358, K::Button, Zh("校准计算")));
    c.push_back(Ctl(1191, K::Button, Zh("上升")));
    c.push_back(Ctl(1192, K::Button, Zh("下降")));
    c.push_back(Ctl(1110, K::Check, Zh("校正与补偿"), ui::Rect(), ui::kStyleGroup));
    c.push_back(Ctl(kIdLabel, K::GroupBox, Zh("  增益校正")));
    // The null label leaves the group box as the only heading; with 1350 below, three unlabelled
    // edits stand in a row, which is why Names numbers them 1 to 3.
    Pair(c, nullptr, 1355, 1348);
    c.push_back(Ctl(1350, K::Edit, ui::Text()));
    Pair(c, "二级测量尺寸(1/1)   X， Y   mm", 1363, 1364);
    Pair(c, "  一级误差系数(1/2)   X， Y   ", 1367, 1368);
    Pair(c, "  二级误差系数(1/1)   X， Y   ", 1369, 1370);
    c.push_back(Ctl(1473, K::Button, Zh("加工"), ui::Rect(), ui::kStyleGroup));
    c.push_back(Ctl(1474, K::Button, Zh("计算")));
    c.push_back(Ctl(kIdLabel, K::GroupBox, Zh("  误差修正(枕形误差与鼓形误差)")));
    Pair(c, "理论尺寸  X，  Y  mm", 1356, 1357);
    Pair(c, "测量尺寸  X，  Y  mm", 1359, 1360);
    Pair(c, "误差系数  X，  Y  ", 1361, 1362);
    // Pair puts one label before two edits, so the label cannot say which of them a message is
    // about. Each edit of a pair gets its own name here; a new Pair needs two more entries.
    Names(d, {{1355, "增益校正 1"}, {1348, "增益校正 2"}, {1350, "增益校正 3"}, {1363, "二级测量尺寸(1/1) X mm"},
              {1364, "二级测量尺寸(1/1) Y mm"}, {1367, "一级误差系数(1/2) X"}, {1368, "一级误差系数(1/2) Y"},
              {1369, "二级误差系数(1/1) X"}, {1370, "二级误差系数(1/1) Y"}, {1356, "理论尺寸 X mm"},
              {1357, "理论尺寸 Y mm"}, {1359, "测量尺寸 X mm"}, {1360, "测量尺寸 Y mm"}, {1361, "误差系数 X"},
              {1362, "误差系数 Y"}});
    c.push_back(Ctl(1471, K::Button, Zh("加工"), ui::Rect(), ui::kStyleGroup));
    c.push_back(Ctl(1472, K::Button, Zh("计算")));
    OkCancel(c);
    return d;
}

// Builds a small dialog with a combo and one edit. The three hidden statics have no text of their
// own; their ids are listed from high to low, and that is their order in the control list.
ui::DialogTemplate ServoModel() {
    ui::DialogTemplate d = Dlg(kDlgServoModel, Zh("            加工成本分析"), 260, 120);
    Controls& c = d.controls;
    c.push_back(Ctl(1484, K::Combo, ui::Text()));
    for (int id : {1357, 1356, 1355}) c.push_back(Ctl(id, K::Static, ui::Text(), ui::Rect(), kHidden));
    Field(c, "伺服轴数", 1485);
    OkCancel(c);
    return d;
}

// Uses Pair for the two limits of one axis instead of X and Y: the first id is the left column,
// the second the right.
ui::DialogTemplate SoftLimit() {
    ui::DialogTemplate d = Dlg(kDlgSoftLimit, Zh("Dialog"), 320, 300);
    Controls& c = d.controls;
    c.push_back(Ctl(1110, K::Check, Zh("工作台软件限位 (开/关)")));
    Field(c, "当前绝对坐标位置 Y", 1362);
    Field(c, "当前绝对坐标位置 X", 1361);
    c.push_back(Ctl(kIdLabel, K::GroupBox, Zh("限制工作台最大幅面")));
    // The ids do not show the side. For X and Y the left limit has the higher number by 7 (1372
    // and 1365), from Z on by 1 (1375 and 1374), so take them from here or from the names below.
    Pair(c, "  X  mm", 1372, 1365);
    Pair(c, "  Y  mm", 1373, 1366);
    Pair(c, "  Z  mm", 1375, 1374);
    Pair(c, "  C  deg", 1377, 1376);
    Pair(c, "  A  deg", 1379, 1378);
    Pair(c, "  B  deg", 1381, 1380);
    c.push_back(Ctl(kIdLabel, K::GroupBox, Zh("分区域抽风"), ui::Rect(), kHidden));
    const char* zones[] = {" A区  Y<", " B区  Y<", " C区  Y<", " D区  Y<", " E区  Y<"};
    // Takes the ids 1367 to 1371, which exactly fill the gap between the right limit of Y, 1366,
    // and the left limit of X, 1372. A sixth zone would collide with 1372.
    for (int i = 0; i < 5; ++i) Field(c, zones[i], 1367 + i, kHidden);
    OkCancel(c);
    // Two limits an axis: the left and the right column.
    Names(d, {{1372, "X mm (左)"}, {1365, "X mm (右)"}, {1373, "Y mm (左)"}, {1366, "Y mm (右)"},
              {1375, "Z mm (左)"}, {1374, "Z mm (右)"}, {1377, "C deg (左)"}, {1376, "C deg (右)"},
              {1379, "A deg (左)"}, {1378, "A deg (右)"}, {1381, "B deg (左)"}, {1380, "B deg (右)"}});
    return d;
}

// Combines two sets of controls in one template: the hidden role radios, password edits and
// password button, and the visible cutting fields. Showing the first set needs more than opening
// the dialog, since its controls start hidden.
ui::DialogTemplate UserLevel() {
    ui::DialogTemplate d = Dlg(kDlgUserLevel, Zh("钻石切割"), 280, 200);
    Controls& c = d.controls;
    c.push_back(Ctl(1117, K::Radio, Zh("操作员"), ui::Rect(), kHidden | ui::kStyleGroup));
    c.push_back(Ctl(1118, K::Radio, Zh("工程师"), ui::Rect(), kHidden));
    c.push_back(Ctl(1119, K::Radio, Zh("管理员"), ui::Rect(), kHidden));
    // The first edit alone gets kStyleGroup, which closes the radio group of 1117 to 1119 before
    // it; all three mask what is typed.
    for (int id : {1113, 1114, 1115})
        c.push_back(Ctl(id, K::Edit, ui::Text(), ui::Rect(), kHidden | ui::kStylePassword |
                                                           (id == 1113 ? uint32_t(ui::kStyleGroup) : 0u)));
    c.push_back(Ctl(1324, K::Button, Zh("更改密码"), ui::Rect(), kHidden));
    Pair(c, "起点偏置 X  Y", 1116, 1120, ui::kStyleGroup);
    Field(c, "切割长度", 1121);
    Field(c, "单次切割深度", 1125);
    Field(c, "单次切割宽度", 1123);
    Field(c, "切割总厚度", 1124);
    Field(c, "割缝总宽度", 1122);
    OkCancel(c);
    Names(d, {{1116, "起点偏置 X"}, {1120, "起点偏置 Y"}});
    return d;
}


// The serial laser power supply's panel.
ui::DialogTemplate PowerSupply() {
    // Builds dialog 153 in the order of its use: switching buttons, the table of eight pulse
    // stages, frequency and ramp settings, then the program and file buttons.
    ui::DialogTemplate d = Dlg(153, Zh("Dialog"), 420, 330);
    Controls& c = d.controls;
    c.push_back(Ctl(1035, K::Static, ui::Text(), ui::Rect(), kHidden));  // the embedded serial port
    // Lists each id with its caption because the numbers skip: the off button of the fourth pair
    // is 1047, not 1044, which a hidden combo further down uses.
    const struct {
        int id;
        const char* text;
    } buttons[] = {{1048, "开水泵"},   {1049, "关水泵"},   {1036, "开预燃1"}, {1038, "关预燃1"},
                   {1039, "开预燃2"},  {1040, "关预燃2"},  {1041, "开预燃3"}, {1042, "关预燃3"},
                   {1043, "开预燃4"},  {1047, "关预燃4"},  {1050, "开高压1"}, {1051, "关高压1"},
                   {1052, "开高压2"},  {1053, "关高压2"},  {1242, "自动开机"}, {1037, "自动关机"}};
    for (const auto& b : buttons) c.push_back(Ctl(b.id, K::Button, Zh(b.text)));
    c.push_back(Ctl(kIdLabel, K::Static, Zh("脉宽(ms)    电流(A)")));
    c.push_back(Ctl(kIdLabel, K::Static, Zh("0.0-20.0    100-350")));
    // The current edits take two runs of ids, 1363 to 1366 and 1004 to 1007, so they need a table,
    // whereas the pulse widths run from 1016 to 1023.
    const int currents[8] = {1363, 1364, 1365, 1366, 1004, 1005, 1006, 1007};
    // Adds number, pulse width and current for each stage. For i = 4 the label is "5", the width
    // edit 1020 and the current edit 1004; the field names repeat the number because the column
    // headings stand apart from the edits.
    for (int i = 0; i < 8; ++i) {
        c.push_back(Ctl(kIdLabel, K::Static, Zh(std::to_string(i + 1))));
        c.push_back(Ctl(1016 + i, K::Edit, ui::Text()));
        c.push_back(Ctl(currents[i], K::Edit, ui::Text()));
        d.fieldNames.push_back({1016 + i, Zh(std::to_string(i + 1) + " 脉宽(ms)")});
        d.fieldNames.push_back({currents[i], Zh(std::to_string(i + 1) + " 电流(A)")});
    }
    // Edit 1059 has no label: its caption is part of the text on button 1244, so the name for
    // messages is set here.
    d.fieldNames.push_back({1059, Zh("程序号")});
    c.push_back(Ctl(1243, K::Button, Zh("电流设置")));
    Field(c, "频率Hz", 1046);
    Field(c, "计数值", 1054);
    c.push_back(Ctl(1245, K::Button, Zh("频率设置")));
    Field(c, "缓升系数", 1055);
    Field(c, "缓降系数", 1056);
    Field(c, "缓升起始%", 1057);
    Field(c, "缓降结束%", 1058);
    c.push_back(Ctl(1246, K::Button, Zh("能量缓升缓降设置")));
    c.push_back(Ctl(1244, K::Button, Zh("切换程序      程序号：")));
    c.push_back(Ctl(1059, K::Edit, ui::Text()));
    c.push_back(Ctl(1060, K::Button, Zh("打开数据文件")));
    c.push_back(Ctl(1061, K::Button, Zh("保存数据文件")));
    // Kept in the window but hidden and without a function.
    c.push_back(Ctl(1031, K::Button, Zh("打开串口"), ui::Rect(), kHidden));
    c.push_back(Ctl(1032, K::Button, Zh("内控"), ui::Rect(), kHidden));
    c.push_back(Ctl(1033, K::Button, Zh("数据库"), ui::Rect(), kHidden));
    c.push_back(Ctl(1044, K::Combo, ui::Text(), ui::Rect(), kHidden));
    c.push_back(Ctl(1045, K::Combo, ui::Text(), ui::Rect(), kHidden));
    // Field adds a label with each edit, so this loop makes twelve hidden controls from six ids.
    for (int id : {1015, 1034, 1278, 1279, 1280, 1281}) Field(c, "", id, kHidden);
    // Written out instead of calling OkCancel because the texts here are in Chinese alone, so
    // English shows the Chinese too.
    c.push_back(Ctl(kIdOk, K::Button, Zh("确定"), ui::Rect(), ui::kStyleDefault | ui::kStyleGroup));
    c.push_back(Ctl(kIdCancel, K::Button, Zh("取消")));
    return d;
}
}  // namespace

void AddDormantDialogs(ui::ResourceSet& set) {
    set.dialogs.push_back(OtcWeld());
    // The list holds plain function pointers, so every builder in it has to take no arguments and
    // return a DialogTemplate. The order of the calls is the order in the set.
    for (auto make : {GalvoWeld, ServoModel, SoftLimit, UserLevel}) set.dialogs.push_back(make());
    // Belongs to OtcWeld, whose picture control refers to it by id; without this line that dialog
    // would name a bitmap this function never adds.
    set.bitmaps.push_back(OtcPicture());
    set.dialogs.push_back(PowerSupply());
}

}  // namespace res::build
