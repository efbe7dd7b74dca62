// The generator dialogs (scribing, rectangle and circle welds, tube intersection, square tube,
// cylinder cut-off, busbar welding) and the pictures of their shapes.
#include "resources/build.h"

namespace res::build {

namespace {

using K = ControlKind;
using Controls = std::vector<ui::ControlTemplate>;

// Builds the templates of the generator dialogs and the plates that serve as their pictures, and
// appends both to the caller's resource set. The builders use small helpers that append to a
// dialog's control list, so the order of calls is the order of the controls. Controls here are
// given no position of their own. A dialog refers to its picture by number only, so the id passed
// to Picture must match a Shape added in AddGeneratorDialogs, as 157 does for the rectangle weld.
// Nothing is kept between calls: each builder returns a fresh template.
constexpr uint32_t kHidden = ui::kStyleHidden;
constexpr uint32_t kHiddenOff = ui::kStyleHidden | ui::kStyleDisabled;

ui::ControlTemplate Label(const char* zh, uint32_t style = 0) {
    return Ctl(kIdLabel, K::Static, Zh(zh), ui::Rect(), style);
}
ui::ControlTemplate Group(const char* zh, uint32_t style = 0) {
    return Ctl(kIdLabel, K::GroupBox, Zh(zh), ui::Rect(), style);
}
// The first button of a set passes kStyleGroup and the others leave it out; that flag is what
// separates two neighbouring sets, so it must move along if the first button changes.
ui::ControlTemplate Radio(int id, const char* zh, uint32_t style = 0) {
    return Ctl(id, K::Radio, Zh(zh), ui::Rect(), style);
}
// Adds kStyleGroup itself, so a check box placed after radio buttons ends their set. In Scribe,
// 1343 closes the set made of 1117 and 1006.
ui::ControlTemplate Check(int id, const char* zh) { return Ctl(id, K::Check, Zh(zh), ui::Rect(), ui::kStyleGroup); }
ui::ControlTemplate Button(int id, const char* zh) { return Ctl(id, K::Button, Zh(zh)); }
// Only the hidden bit is passed on to the label. With kHiddenOff the edit is hidden and disabled
// while its label is just hidden, so no caption is left without its field.
void Field(Controls& c, const char* label, int id, uint32_t style = 0) {
    c.push_back(Label(label, style & kHidden));
    c.push_back(Ctl(id, K::Edit, ui::Text(), ui::Rect(), style));
}
void Picture(Controls& c, int bitmap) { c.push_back(Ctl(kIdLabel, K::Picture, ui::Text(), ui::Rect(), 0, bitmap)); }
// Call it last: the group flag on OK ends a radio set that stands just before it, as in
// TubeIntersect and CylinderCut.
void OkCancel(Controls& c) {
    c.push_back(Ctl(kIdOk, K::Button, Both("确定", "OK"), ui::Rect(), ui::kStyleDefault | ui::kStyleGroup));
    c.push_back(Ctl(kIdCancel, K::Button, Both("取消", "Cancel")));
}

ui::DialogTemplate Scribe() {
    ui::DialogTemplate d = Dlg(149, Zh("划片参数设置"), 320, 300);
    Controls& c = d.controls;
    Field(c, "划片速度 (mm/min)：", 1237);
    c.push_back(Label("小片长："));
    c.push_back(Ctl(1236, K::Edit, ui::Text()));
    c.push_back(Group("整片尺寸"));
    Field(c, "片长(X):", 1229);
    c.push_back(Label("小片宽 (从下至上)："));
    c.push_back(Ctl(1234, K::Edit, ui::Text()));
    Field(c, "水平线数：", 1233);
    Field(c, "片宽(Y):", 1230);
    c.push_back(Group("划出片外尺寸"));
    Field(c, "X方向(左=右=):", 1231);
    Field(c, "Y方向(上=下=):", 1232);
    Field(c, "垂直线数：", 1235);
    c.push_back(Group("划线顺序"));
    c.push_back(Radio(1117, "从左至右", ui::kStyleGroup));
    c.push_back(Radio(1006, "从右至左"));
    c.push_back(Check(1343, "起点在上"));
    c.push_back(Check(1344, "空走不关激光"));
    OkCancel(c);
    return d;
}

ui::DialogTemplate RectWeld() {
    ui::DialogTemplate d = Dlg(156, Zh("矩形焊接参数设置"), 300, 200);
    Controls& c = d.controls;
    Picture(c, 157);
    Field(c, "起始段重叠 (mm)", 1250);
    Field(c, "圆弧半径 (mm)", 1249);
    Field(c, "矩形总长 ( x: mm)", 1247);
    Field(c, "矩形总高 ( y: mm)", 1248);
    Field(c, "焊接速度 (mm/min)", 1251, kHiddenOff);
    OkCancel(c);
    return d;
}

// Control ids are unique within one dialog only. Here 1250 is an overlap in degrees, in RectWeld
// the same id is an overlap in millimetres, and in SquareTube it is a speed, so an id means
// nothing without its dialog.
ui::DialogTemplate CircleWeld() {
    ui::DialogTemplate d = Dlg(158, Zh("圆焊接参数设置"), 300, 180);
    Controls& c = d.controls;
    Picture(c, 159);
    Field(c, "起始段重叠 ( 度 )", 1250);
    Field(c, "圆半径 ( mm )", 1249);
    Field(c, "", 1251, kHiddenOff);
    c.push_back(Check(1110, "起点在圆心"));
    OkCancel(c);
    return d;
}

// Two independent radio sets: 1307, 1118, 1121 choose the axes and 1308, 1119, 1120 choose weld or
// cut. The edit 1280 between them does not end the first set; the flag on 1308 does.
ui::DialogTemplate TubeIntersect() {
    ui::DialogTemplate d = Dlg(182, Zh("圆管相贯线编程"), 340, 300);
    Controls& c = d.controls;
    Picture(c, 181);
    Field(c, "支管直径mm ( d )", 1304);
    Field(c, "主管直径mm ( D )", 1305);
    Field(c, "偏心距mm ( e )", 1306);
    Field(c, "夹角 ( Q度 )", 1279);
    c.push_back(Group("轴选择"));
    c.push_back(Radio(1307, "(X移动)C", ui::kStyleGroup));
    c.push_back(Radio(1118, "(X移动)Y"));
    c.push_back(Radio(1121, "YC"));
    Field(c, "焊接起始重叠角角", 1280);
    c.push_back(Group("焊接与切割选择"));
    c.push_back(Radio(1308, "焊接 (绕小圆柱轴旋转)", ui::kStyleGroup));
    c.push_back(Radio(1119, "切割 主管孔"));
    c.push_back(Radio(1120, "切割 支管端面"));
    OkCancel(c);
    return d;
}

// The machining mode set is hidden as a whole, caption and both buttons, yet stays in the template
// under its ids.
ui::DialogTemplate SquareTube() {
    ui::DialogTemplate d = Dlg(142, Zh("方管加工"), 320, 240);
    Controls& c = d.controls;
    Picture(c, 265);
    Field(c, "截面宽D  (mm)", 1281);
    Field(c, "截面高H  (mm)", 1310);
    Field(c, "截面与轴线夹角Q  (度)", 1368);
    Field(c, "Z轴抬高距离  (mm)", 1249);
    Field(c, "加工速度V  (mm/min)", 1250);
    c.push_back(Group("加工方式", kHidden));
    c.push_back(Radio(1307, "X,Y,C + 高度跟随", ui::kStyleGroup | kHidden));
    c.push_back(Radio(1118, "X,Y,Z,C四轴", kHidden));
    OkCancel(c);
    return d;
}

ui::DialogTemplate CylinderCut() {
    ui::DialogTemplate d = Dlg(192, Zh("圆柱切割"), 300, 200);
    Controls& c = d.controls;
    Picture(c, 193);
    c.push_back(Label(" 与中心线成夹角a截断圆柱"));
    Field(c, "截面与中心线夹角a (度)", 1334);
    Field(c, "圆柱半径R  (mm)", 1333);
    c.push_back(Group("联动轴"));
    c.push_back(Radio(1401, "XY", ui::kStyleGroup));
    c.push_back(Radio(1006, "XC"));
    c.push_back(Radio(1007, "YC"));
    OkCancel(c);
    return d;
}

// Writes out its own buttons because OK reads the same in both languages here; the styles are
// those of OkCancel and should stay equal to them.
ui::DialogTemplate ThreadWeld() {
    ui::DialogTemplate d = Dlg(138, Zh("螺纹焊接"), 340, 260);
    Controls& c = d.controls;
    Picture(c, 184);
    Field(c, "螺距 H   (mm)", 1310);
    Field(c, "第1点距起点L1 (mm)", 1311);
    Field(c, "工件总长L (mm)", 1306);
    Field(c, "第2点距起点L2 (mm)", 1312);
    Field(c, "第3点距起点L3 (mm)", 1313);
    Field(c, "第4点距起点L4 (mm)", 1314);
    c.push_back(Check(1110, "快速移动"));
    c.push_back(Button(1188, "起点"));
    c.push_back(Button(1189, "下一点"));
    c.push_back(Button(1185, "X-"));
    c.push_back(Button(1187, "X+"));
    c.push_back(Ctl(kIdOk, K::Button, Both("OK", "OK"), ui::Rect(), ui::kStyleDefault | ui::kStyleGroup));
    c.push_back(Ctl(kIdCancel, K::Button, Both("取消", "Cancel")));
    return d;
}

// Pictures of the shapes: a plate with the shape's name, like the other faces.
ui::BitmapTemplate Shape(int id, const char* label) {
    // Only the id and the label vary. The letters in a label are those of the field captions, such
    // as D, H and Q for the square tube, so change them together.
    ui::BitmapTemplate b;
    b.id = id;
    b.label = label;
    b.plate = 0xF0FFFF;
    b.ink = 0x000080;
    b.width = 120;
    b.height = 90;
    return b;
}

}  // namespace

// Appends without looking for entries already there, so a second call on the same set would add
// the dialogs and pictures twice.
void AddGeneratorDialogs(ui::ResourceSet& set) {
    set.dialogs.push_back(Scribe());
    set.dialogs.push_back(RectWeld());
    set.dialogs.push_back(CircleWeld());
    set.dialogs.push_back(TubeIntersect());
    set.dialogs.push_back(SquareTube());
    set.dialogs.push_back(CylinderCut());
    set.dialogs.push_back(ThreadWeld());
    set.bitmaps.push_back(Shape(157, "矩形 A×B R D"));
    set.bitmaps.push_back(Shape(159, "圆 R"));
    set.bitmaps.push_back(Shape(181, "相贯线 D d e Q"));
    set.bitmaps.push_back(Shape(265, "方管 D H Q"));
    set.bitmaps.push_back(Shape(193, "圆柱 a R"));
    set.bitmaps.push_back(Shape(184, "螺纹 H L1..L4 L"));
}

}  // namespace res::build
