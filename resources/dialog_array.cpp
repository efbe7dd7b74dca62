// Array cutting dialog 130: distances, counts, order, path, return and ring array.
#include "resources/build.h"

namespace res::build {

namespace {

using K = ControlKind;

// Every label made here carries the shared kIdLabel, so an id cannot tell one label from another;
// a label that code must reach needs an id of its own.
ui::ControlTemplate Label(const char* zh) { return Ctl(kIdLabel, K::Static, Zh(zh)); }

}  // namespace

void AddArrayDialog(ui::ResourceSet& set) {
    ui::DialogTemplate d = Dlg(kDlgArray, Zh("阵列切割"), 260, 250);
    // The order of the list carries meaning: each edit follows the label that describes it, and
    // kStyleGroup on the first radio of a pair starts a new choice. Without the flag on 1362, for
    // example, 1360 to 1363 would form one group with a single selection. The flag on check 1458
    // closes the last radio group in the same way.
    d.controls = {
        Label("X 距离 mm"),
        Ctl(1001, K::Edit, ui::Text()),
        Label("Y 距离 mm"),
        Ctl(1002, K::Edit, ui::Text()),
        Label("X 方向数量"),
        Ctl(1003, K::Edit, ui::Text()),
        Label("Y 方向数量"),
        Ctl(1004, K::Edit, ui::Text()),
        // The second button of each order group reverses the order (index 1).
        Ctl(kIdLabel, K::GroupBox, Zh("切割顺序")),
        Ctl(1360, K::Radio, Zh("从左至右"), ui::Rect(), ui::kStyleGroup),
        Ctl(1361, K::Radio, Zh("从右至左")),
        Ctl(kIdLabel, K::GroupBox, Zh("切割顺序")),
        Ctl(1362, K::Radio, Zh("从下至上"), ui::Rect(), ui::kStyleGroup),
        Ctl(1363, K::Radio, Zh("从上至下")),
        Ctl(kIdLabel, K::GroupBox, Zh("切割方式")),
        Ctl(1364, K::Radio, Zh("之字形"), ui::Rect(), ui::kStyleGroup),
        Ctl(1365, K::Radio, Zh("锯齿形")),
        Ctl(kIdLabel, K::GroupBox, Zh("切割完后回起点")),
        Ctl(1366, K::Radio, Zh("回起点"), ui::Rect(), ui::kStyleGroup),
        Ctl(1367, K::Radio, Zh("不回起点")),
        Label("之字形：从左向右，再从右向左切割"),
        Label("锯齿形：从左向右，空走回左边，再从左向右切割 (为减小热变形)"),
        Ctl(kIdLabel, K::GroupBox, Zh("环形阵列")),
        Ctl(1458, K::Check, Zh("环形阵列"), ui::Rect(), ui::kStyleGroup),
        Label("加工数量"),
        Ctl(1005, K::Edit, ui::Text()),
        Label("起点到距阵列中心 X "),
        Ctl(1006, K::Edit, ui::Text()),
        Label("起点到距阵列中心 Y"),
        Ctl(1007, K::Edit, ui::Text()),
        Ctl(kIdOk, K::Button, Both("确定", "OK"), ui::Rect(), ui::kStyleDefault | ui::kStyleGroup),
        Ctl(kIdCancel, K::Button, Both("取消", "Cancel")),
    };
    // The template is moved into the set, so anything still to be added to d has to come before
    // this line.
    set.dialogs.push_back(std::move(d));
}

}  // namespace res::build
