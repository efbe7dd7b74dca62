// The camera context menu 178 and the property frame the capture control shows its pages in.
#include "resources/build.h"
#include "resources/ids_capture.h"

namespace res::build {

void AddCaptureResources(ui::ResourceSet& set) {
    ui::MenuTemplate menu;
    menu.id = kMenuCamera;
    ui::MenuItem p1, p2, sub, top;
    p1.id = kCmdVideoProperty1;
    p1.text = Zh("属性1");
    p2.id = kCmdVideoProperty2;
    p2.text = Zh("属性2");
    sub.text = Zh("视频卡属性设置");
    sub.children = {p1, p2};
    top.text = Zh("相机控制");
    top.children = {sub};
    menu.items = {top};
    set.menus.push_back(std::move(menu));

    // No caption of its own: the frame shows the page's list, one entry chosen.
    ui::DialogTemplate d = Dlg(kDlgCapturePropertyFrame, ui::Text(), 250, 160);
    d.controls = {
        Ctl(kIdCapturePropertyList, ControlKind::ListBox, ui::Text(), R(7, 7, 236, 122)),
        Ctl(kIdOk, ControlKind::Button, Both("确定", "OK"), R(140, 136, 50, 14), ui::kStyleDefault),
        Ctl(kIdCancel, ControlKind::Button, Both("取消", "Cancel"), R(193, 136, 50, 14)),
    };
    set.dialogs.push_back(std::move(d));
}

}  // namespace res::build
