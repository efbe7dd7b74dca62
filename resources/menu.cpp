// Main menu 128, accelerator table 128 and the string table (title, toolbar tips).
#include "platform/ui/keys.h"
#include "resources/build.h"

namespace res::build {

namespace {

using ui::MenuItem;

// Builds a leaf entry: a command id and its caption, with no children. The text is taken by value
// and moved, so a temporary from Both() or Zh() is not copied again. A key name after a tab in the
// caption is display text only; the key itself is bound in MainAccelerators(), so the two must be
// changed together.
MenuItem Item(int id, ui::Text text) {
    MenuItem m;
    m.id = id;
    m.text = std::move(text);
    return m;
}

// A default-built item, with no command, caption or children set, stands for the dividing line. An
// ordinary entry therefore has to set its id and text.
MenuItem Separator() { return MenuItem(); }

// Builds an entry that opens a submenu. No id is set, since choosing it raises no command; the
// children keep the order in which they are listed.
MenuItem Popup(ui::Text text, std::vector<MenuItem> children) {
    MenuItem m;
    m.text = std::move(text);
    m.children = std::move(children);
    return m;
}

// Builds the whole menu as one nested list. Both() takes a Chinese and an English caption, Zh() a
// single text. The ampersand marks the access key, and the top-level letters F, E, R, T, O, V, P,
// N and H are all different; the English positioning caption marks its n because P belongs to the
// parameters. A new popup needs a letter that is still free.
ui::MenuTemplate MainMenu() {
    ui::MenuTemplate menu;
    menu.id = kMainResource;
    // Some entries depend on their ids. The recent-file item is a single entry holding the first
    // id of six, so 57616 to 57621 belong to that list. kCmdArrayCopy appears in two popups under
    // different captions, and its handler cannot tell which one was chosen. In the output popup,
    // the separate on and off commands come first and the toggles last; only the toggles also have
    // a text in Strings().
    menu.items = {
        Popup(Both("文件(&F)", "&File"),
              {
                  Item(kCmdFileNew, Both("新建(&N)", "&New")),
                  Item(kCmdFileOpen, Both("打开(&O)...", "&Open...")),
                  Item(kCmdFileSave, Both("保存(&S)", "&Save")),
                  Separator(),
                  Item(kCmdFileMru1, Both("最近文件", "Recent File")),
                  Separator(),
                  Item(kCmdAppExit, Both("退出(&X)", "E&xit")),
              }),
        Popup(Zh("编辑(&E)"),
              {
                  Item(kCmdLogicProgram, Zh("逻辑编程")),
              }),
        Popup(Zh("运行(&R)"),
              {
                  Item(kCmdRunWhole, Both("运行整个程序\tF4", "Run whole program\tF4")),
                  Item(kCmdRunFromCaret, Zh("从光标所在行往下执行\tCtrl+D")),
                  Item(kCmdRunCaretLine, Zh("运行光标所在行")),
                  Item(kCmdSingleBlock, Zh("单段运行与修正程序")),
                  Item(kCmdDryRun, Both("空运行\tCtrl+T", "Dry run\tCtrl+T")),
                  Item(kCmdFrameCheck, Both("边框检查", "Frame check")),
                  Item(kCmdSimulate, Both("模拟运行", "Simulation")),
                  Separator(),
                  Item(kCmdCheckProgram, Zh("程序校验\tCtrl+C")),
                  Item(kCmdArrayCopy, Zh("阵列加工")),
                  Item(kCmdJumpMachining, Both("跳转加工", "Jump machining")),
                  Item(kCmdCostEstimate, Both("加工成本估算", "Machining cost estimate")),
              }),
        Popup(Zh("图形与转换(&T)"),
              {
                  Item(kCmdTeachProgram, Zh("视教编程")),
                  Item(kCmdGraphicAutoProgram, Zh("图形自动编程")),
                  Item(kCmdPartShapeLibrary, Zh("常用零件图形库")),
                  Separator(),
                  Item(kCmdToRelative, Zh("转换为相对坐标")),
                  Item(kCmdToAbsolute, Zh("转换为绝对坐标")),
                  Separator(),
                  Item(kCmdMergeStations, Zh("单工位合成双工位程序")),
                  Item(kCmdArrayCopy, Zh("图形阵列")),
                  Separator(),
                  Item(kCmdScribeProgram, Zh("划片编程")),
                  Item(kCmdRectWeldProgram, Zh("矩形焊接编程")),
                  Item(kCmdCircleWeldProgram, Zh("圆焊接编程")),
                  Item(kCmdPipeIntersectProgram, Zh("圆管相贯线编程")),
                  Item(kCmdCylinderCutProgram, Zh("圆柱面切断")),
                  Item(kCmdBusbarWeldProgram, Zh("铝母线OTC焊接或扫描设置")),
              }),
        Popup(Both("输出(&O)", "&Output"),
              {
                  Item(kCmdLaserOn, Both("激光开 M07", "Laser on (M07)")),
                  Item(kCmdLaserOff, Both("激光关 M08", "Laser off (M08)")),
                  Item(kCmdGasOn, Both("吹气开 M09", "Gas on (M09)")),
                  Item(kCmdGasOff, Both("吹气关 M10", "Gas off (M10)")),
                  Item(kCmdShutterOpen, Both("开光闸 M91", "Open shutter (M91)")),
                  Item(kCmdShutterClose, Both("关光闸 M92", "Close shutter (M92)")),
                  Separator(),
                  Item(kCmdM50, Both("M50 开", "M50 on")),
                  Item(kCmdM55, Both("M55 (M50 关)", "M55 (M50 off)")),
                  Item(kCmdFollowerOff, Both("跟随关 M65", "Follower off (M65)")),
                  Item(kCmdSlagOff, Both("排渣关 M79", "Slag off (M79)")),
                  Separator(),
                  Item(kCmdLaserToggle, Both("激光开关", "Laser on/off")),
                  Item(kCmdGasToggle, Both("吹气开关", "Gas on/off")),
                  Item(kCmdShutterToggle, Both("光闸开关", "Shutter open/close")),
                  Item(kCmdFollowerToggle, Both("跟随开关 M60/M65", "Follower on/off (M60/M65)")),
                  Item(kCmdM50Button, Both("M50/M55 开关", "M50/M55 on/off")),
                  Item(kCmdSlagToggle, Both("排渣开关 M77/M79", "Slag on/off (M77/M79)")),
                  Item(kCmdM03Toggle, Both("M03/M04 开关", "M03/M04 on/off")),
                  Item(kCmdM05Toggle, Both("M05/M06 开关", "M05/M06 on/off")),
              }),
        Popup(Both("查看(&V)", "&View"),
              {
                  Item(kCmdShowHideProgram, Both("显示/隐藏程序", "Show/hide program")),
                  Separator(),
                  Item(kCmdZoom1, Both("显示比例 1 倍", "Zoom 1x")),
                  Item(kCmdZoom2, Both("显示比例 2 倍", "Zoom 2x")),
                  Item(kCmdZoom10, Both("显示比例 10 倍", "Zoom 10x")),
                  Separator(),
                  Item(kCmdCameraOn, Both("摄像头开", "Camera on")),
                  Item(kCmdCameraOff, Both("摄像头关", "Camera off")),
                  Item(kCmdCameraToggle, Both("摄像头开关", "Camera on/off")),
              }),
        Popup(Both("参数(&P)", "&Parameters"),
              {
                  Item(kCmdMotionParams, Zh("参数设置(&P)")),
                  Item(kCmdLaserPowerParams, Zh("激光电源参数")),
                  Item(kCmdDelays, Zh("延时")),
                  Item(kCmdCameraParams, Zh("摄像与定位参数设置")),
                  Item(kCmdSpecialProcess, Zh("特殊工艺参数设置")),
                  Item(kCmdIoPort, Both("I/O端口诊断", "I/O port diagnosis")),
                  Item(kCmdSoftLimit, Zh("软限位保护设置")),
                  Item(kCmdWorkCoords, Zh("工件坐标系设置G54-G59")),
                  Item(kCmdPowerSupply, Both("电源设置", "Power supply")),
              }),
        Popup(Both("定位(&N)", "Positio&ning"),
              {
                  Item(kCmdHeadPark, Zh("切割头停靠位置设定")),
                  Item(kCmdManualMove, Both("手动移动", "Manual move")),
              }),
        Popup(Both("帮助(&H)", "&Help"),
              {
                  Item(kCmdAppAbout, Both("关于 Orvex(&A)...", "&About Orvex...")),
              }),
    };
    return menu;
}

// Modifiers is a set of flag bits, and 0 means the key is pressed alone, as with F4.
ui::Accelerator Accel(int key, uint32_t modifiers, int command) {
    ui::Accelerator a;
    a.key = key;
    a.modifiers = modifiers;
    a.command = command;
    return a;
}

// Each key and modifier pair occurs once, so a key press leads to one command whatever the order
// of the table. Homing, like the breakpoint key, has no entry in MainMenu(), so no caption there
// shows its shortcut.
std::vector<ui::Accelerator> MainAccelerators() {
    return {
        Accel(ui::VK_F4, 0, kCmdRunWhole),
        Accel(ui::VK_T, ui::kAccelCtrl, kCmdDryRun),
        Accel(ui::VK_C, ui::kAccelCtrl, kCmdCheckProgram),  // the check, not a copy
        Accel(ui::VK_E, ui::kAccelCtrl, kCmdHoming),
        Accel(ui::VK_D, ui::kAccelCtrl, kCmdRunFromCaret),
        Accel(ui::VK_Z, ui::kAccelCtrl, kCmdSaveBreakpoint),  // no menu item
    };
}

// For toolbar texts the id is the command's own id, which is how a text is matched to its button;
// the title uses kMainResource instead.
ui::StringTemplate Str(int id, ui::Text text) {
    ui::StringTemplate s;
    s.id = id;
    s.text = std::move(text);
    return s;
}

// A command's string is "status prompt\ntool tip", as the toolbar reads it.
std::vector<ui::StringTemplate> Strings() {
    // The text before the line break is the prompt and the text after it the tip: "Open a
    // program\nOpen" gives the prompt "Open a program" and the tip "Open". The teaching entry
    // begins with the break, so its prompt is empty and only the tip has text. The title has no
    // break because it is not a command text. Keep the break in both languages when editing a
    // pair.
    return {
        Str(kMainResource, Both("Orvex", "Orvex")),
        Str(kCmdFileOpen, Both("打开程序\n打开", "Open a program\nOpen")),
        Str(kCmdFileSave, Both("保存程序\n保存", "Save the program\nSave")),
        Str(kCmdMotionParams, Both("运动参数设置\n参数设置", "Motion parameters\nParameters")),
        Str(kCmdHoming, Both("回机械零点\n回零", "Home the machine\nHome")),
        Str(kCmdTeachProgram, Zh("\n抄线")),
        Str(kCmdIoPort, Both("I/O端口诊断\nI/O诊断", "I/O port diagnosis\nI/O")),
        Str(kCmdGraphicAutoProgram, Both("图形自动编程\n自动编程", "Graphic auto-programming\nAuto program")),
        Str(kCmdLaserPowerParams, Both("激光电源参数\n激光电源", "Laser power-supply parameters\nLaser power")),
        Str(kCmdLaserToggle, Both("激光开关\n激光", "Laser on/off\nLaser")),
        Str(kCmdGasToggle, Both("吹气开关\n吹气", "Gas on/off\nGas")),
        Str(kCmdDryRun, Both("空运行\n空运行", "Dry run\nDry run")),
        Str(kCmdShutterToggle, Both("光闸开关\n光闸", "Shutter open/close\nShutter")),
        Str(kCmdFollowerToggle, Both("跟随开关 M60/M65\n跟随", "Follower on/off (M60/M65)\nFollower")),
        Str(kCmdM50Button, Both("M50/M55 开关\nM50", "M50/M55 on/off\nM50")),
        Str(kCmdSlagToggle, Both("排渣开关 M77/M79\n排渣", "Slag on/off (M77/M79)\nSlag")),
        Str(kCmdM03Toggle, Both("M03/M04 开关\nM03", "M03/M04 toggle\nM03")),
        Str(kCmdM05Toggle, Both("M05/M06 开关\nM05", "M05/M06 toggle\nM05")),
        Str(kCmdShowHideProgram, Both("显示/隐藏程序\n程序", "Show/hide the program\nProgram")),
    };
}

}  // namespace

// Appends to the set and leaves what is already there in place. Call it once per set, because a
// second call would add the menu, the key table and the strings again.
void AddMenus(ui::ResourceSet& set) {
    set.menus.push_back(MainMenu());
    // The table is stored together with its id, the same number as the menu's, because the
    // accelerators themselves carry only command ids.
    set.accelerators.emplace_back(kMainResource, MainAccelerators());
    // The loop keeps the temporary vector alive until it ends, and the non-const reference allows
    // each string to be moved out instead of copied.
    for (auto& s : Strings()) set.strings.push_back(std::move(s));
}

}  // namespace res::build
