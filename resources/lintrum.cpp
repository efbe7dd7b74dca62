// Resources of the shape program. Its texts are Chinese with a few English captions, the same
// in both languages.
#include "resources/lintrum.h"

#include "resources/build.h"

namespace {

using res::build::Ctl;
using res::build::Dlg;
using res::build::R;
using res::build::Zh;
using ui::ControlKind;

// Shared by captions and frames that code never looks up. Several controls in one dialog carry it,
// so a lookup by this id could not single one out; anything that must be shown, hidden or read
// needs its own number.
constexpr int kLabel = -1;
constexpr uint32_t kHidden = ui::kStyleHidden;

// The design item carries 1002, the same id as the first button of MainButtonBar(), so menu and
// button raise one command. The help entry gets no id because it only opens its children.
ui::MenuTemplate Menu() {
    ui::MenuTemplate m;
    m.id = 128;
    ui::MenuItem design;
    design.id = 1002;
    design.text = Zh("参数化图形设计");
    ui::MenuItem about;
    about.id = 57664;
    about.text = Zh("关于参数化图形设计...");
    ui::MenuItem help;
    help.text = Zh("帮助");
    help.children = {about};
    m.items = {design, help};
    return m;
}

ui::DialogTemplate About() {
    ui::DialogTemplate d = Dlg(100, Zh("关于 Tobrel"), 180, 60);
    d.controls = {
        Ctl(kLabel, ControlKind::Static, Zh("Tobrel 参数化图形设计"), R(10, 10, 160, 12)),
        Ctl(kLabel, ControlKind::Static, Zh("1.0"), R(10, 24, 160, 12)),
        Ctl(1, ControlKind::Button, Zh("OK"), R(120, 40, 50, 14), ui::kStyleDefault),
    };
    return d;
}

// Docked at the bottom: the two modes and two buttons without an action.
ui::DialogTemplate MainButtonBar() {
    // R takes left, top, width and height: the first button spans 6 to 86 and the next starts at
    // 92, which leaves a gap of 6.
    ui::DialogTemplate d = Dlg(104, ui::Text(), 600, 26);
    d.controls = {
        Ctl(1002, ControlKind::Button, Zh("参数化图形设计"), R(6, 5, 80, 16)),
        Ctl(1000, ControlKind::Button, Zh("  图形库编辑"), R(92, 5, 80, 16)),
        Ctl(1001, ControlKind::Button, Zh("MAIN_3D"), R(178, 5, 60, 16)),
        Ctl(1003, ControlKind::Button, Zh("MAIN_PFE"), R(244, 5, 60, 16)),
        Ctl(kLabel, ControlKind::Static, Zh(" 注：左键选图形或图号"), R(312, 8, 160, 12)),
    };
    return d;
}

ui::DialogTemplate PageBar() {
    // Control ids are unique within one dialog only: 1003 is the page combo here but a button in
    // MainButtonBar(), so a handler must know which bar an id came from.
    ui::DialogTemplate d = Dlg(105, ui::Text(), 100, 300);
    d.controls = {
        Ctl(kLabel, ControlKind::Static, Zh(" 参数化图形设计:"), R(6, 8, 88, 12)),
        Ctl(kLabel, ControlKind::Static, Zh(" 页号 :"), R(6, 28, 34, 12)),
        Ctl(1003, ControlKind::Combo, ui::Text(), R(42, 26, 50, 14)),
        Ctl(1022, ControlKind::Button, Zh("上一页"), R(6, 50, 42, 16)),
        Ctl(1023, ControlKind::Button, Zh("下一页"), R(52, 50, 42, 16)),
        Ctl(kLabel, ControlKind::Static, Zh("左键选图形"), R(6, 74, 88, 12)),
    };
    return d;
}

// The two framed groups, at heights 106 to 168 and 174 to 236, start hidden but keep their space,
// so the note at 244 stays put when they appear. Their captions and frames have real ids instead
// of kLabel, because each one has to be shown individually. A control added to a group needs
// kHidden too, or it would stand alone in the empty area.
ui::DialogTemplate LibraryEditBar() {
    ui::DialogTemplate d = Dlg(106, ui::Text(), 112, 300);
    d.controls = {
        Ctl(kLabel, ControlKind::Static, Zh(" 图形库编辑:"), R(6, 8, 100, 12)),
        Ctl(1005, ControlKind::Button, Zh("Standard Shapes Library"), R(6, 24, 100, 16)),
        Ctl(1006, ControlKind::Button, Zh("3D Library"), R(6, 44, 100, 16)),
        Ctl(1007, ControlKind::Button, Zh("编辑图形"), R(6, 64, 100, 16)),
        Ctl(1008, ControlKind::Button, Zh("退出"), R(6, 84, 100, 16)),
        Ctl(1017, ControlKind::GroupBox, Zh("  图形库编辑"), R(4, 106, 104, 62), kHidden),
        Ctl(1021, ControlKind::Static, Zh(" 图号:"), R(8, 120, 30, 12), kHidden),
        Ctl(1020, ControlKind::Edit, ui::Text(), R(42, 118, 60, 14), kHidden | ui::kStyleReadOnly),
        Ctl(1011, ControlKind::Button, Zh("添加图形"), R(8, 138, 46, 16), kHidden),
        Ctl(1012, ControlKind::Button, Zh("删除图形"), R(58, 138, 46, 16), kHidden),
        Ctl(1018, ControlKind::GroupBox, Zh("    页面选择"), R(4, 174, 104, 62), kHidden),
        Ctl(1019, ControlKind::Static, Zh(" 页号 :"), R(8, 188, 30, 12), kHidden),
        Ctl(1016, ControlKind::Combo, ui::Text(), R(42, 186, 60, 14), kHidden),
        Ctl(1014, ControlKind::Button, Zh("上一页"), R(8, 206, 46, 16), kHidden),
        Ctl(1013, ControlKind::Button, Zh("下一页"), R(58, 206, 46, 16), kHidden),
        Ctl(kLabel, ControlKind::Static, Zh(" 注：左键选择图号"), R(6, 244, 100, 12)),
    };
    return d;
}

ui::DialogTemplate ParamBar() {
    ui::DialogTemplate d = Dlg(107, ui::Text(), 100, 300);
    d.controls = {
        Ctl(kLabel, ControlKind::Static, Zh("图号 :"), R(6, 8, 30, 12)),
        Ctl(1045, ControlKind::Edit, ui::Text(), R(40, 6, 50, 14), ui::kStyleReadOnly),
        Ctl(kLabel, ControlKind::GroupBox, Zh("参数"), R(4, 26, 92, 176)),
    };
    // Edit ids in letter order, A to J. They have gaps (1027 to 1035, 1040 to 1043), so an id
    // cannot be computed from the row number: row 2 is C and uses 1035.
    const int ids[10] = {1026, 1027, 1035, 1036, 1037, 1038, 1039, 1040, 1043, 1044};
    // Rows are 16 apart, with the edit 2 above its caption so the texts line up. The last row, i =
    // 9, is J: its edit runs from 182 to 196, inside the frame that ends at 202. An eleventh row
    // would run from 198 to 212, across the frame and into the buttons at 210.
    for (int i = 0; i < 10; ++i) {
        std::string label(1, static_cast<char>('A' + i));
        label += " :";
        d.controls.push_back(Ctl(kLabel, ControlKind::Static, Zh(label), R(10, 40 + i * 16, 20, 12)));
        d.controls.push_back(Ctl(ids[i], ControlKind::Edit, ui::Text(), R(32, 38 + i * 16, 58, 14)));
    }
    d.controls.push_back(Ctl(1046, ControlKind::Button, Zh("参数复原"), R(6, 210, 42, 16)));
    d.controls.push_back(Ctl(1047, ControlKind::Button, Zh("更新屏幕"), R(52, 210, 42, 16)));
    d.controls.push_back(Ctl(1048, ControlKind::Button, Zh("保存"), R(6, 230, 42, 16)));
    d.controls.push_back(Ctl(1049, ControlKind::Button, Zh("退出"), R(52, 230, 42, 16)));
    return d;
}

// The save-format dialog and the empty bar 103: in the resources, opened by nothing.
ui::DialogTemplate SaveFormat() {
    // Only the first radio has kStyleGroup; the two after it belong to the group it opens, so they
    // must follow it directly.
    ui::DialogTemplate d = Dlg(156, Zh("文件保存"), 180, 100);
    d.controls = {
        Ctl(kLabel, ControlKind::GroupBox, Zh("      文件保存方式 "), R(6, 6, 168, 60)),
        Ctl(1055, ControlKind::Radio, Zh("图形库文件格式( *.pat )"), R(12, 18, 156, 12), ui::kStyleGroup),
        Ctl(1056, ControlKind::Radio, Zh("图形文件 ( *.a )"), R(12, 32, 156, 12)),
        Ctl(1057, ControlKind::Radio, Zh("自动排料文件格式( *.tol )"), R(12, 46, 156, 12)),
        Ctl(1, ControlKind::Button, Zh("OK"), R(60, 76, 50, 14), ui::kStyleDefault),
        Ctl(2, ControlKind::Button, Zh("Cancel"), R(120, 76, 50, 14)),
    };
    return d;
}

ui::ResourceSet Build() {
    ui::ResourceSet set;
    set.menus.push_back(Menu());
    set.dialogs = {About(), MainButtonBar(), PageBar(), LibraryEditBar(), ParamBar(), SaveFormat(),
                   Dlg(103, ui::Text(), 100, 40)};
    // Strings and menus are kept in separate lists, so title string 128 does not clash with menu
    // 128.
    set.strings = {{128, Zh("Tobrel")}, {57344, Zh("paraVeldCAM")}};
    return set;
}

}  // namespace

// The function-local static runs Build() on the first call, and C++ makes other threads wait until
// it has finished. Callers share this one object, hence the const reference.
const ui::ResourceSet& LintrumResources() {
    static const ui::ResourceSet set = Build();
    return set;
}
