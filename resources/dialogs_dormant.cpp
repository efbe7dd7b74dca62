// Dialogs kept for features that are not offered at present; nothing opens them yet.
#include "resources/build.h"

namespace res::build {

namespace {

using K = ControlKind;
using Controls = std::vector<ui::ControlTemplate>;

constexpr uint32_t kHidden = ui::kStyleHidden;

void Field(Controls& c, const char* label, int id, uint32_t style = 0) {
    c.push_back(Ctl(kIdLabel, K::Static, Zh(label), ui::Rect(), style & kHidden));
    c.push_back(Ctl(id, K::Edit, ui::Text(), ui::Rect(), style));
}

ui::DialogTemplate OtcWeld() {
    ui::DialogTemplate d = Dlg(199, Zh("铝母线OTC焊接设置"), 420, 360);
    Controls& c = d.controls;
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

}  // namespace

void AddDormantDialogs(ui::ResourceSet& set) {
    set.dialogs.push_back(OtcWeld());
    set.bitmaps.push_back(OtcPicture());
}

}  // namespace res::build
