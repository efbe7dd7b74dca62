// Toolbar 128 and the bitmap faces: every bitmap exists only as a word or symbol on a plate.
#include <cstring>

#include "resources/build.h"

namespace res::build {

namespace {

// Plates: a lit face (output on, mode active) is green, a dark face grey with pale ink, so the
// operator tells on from off at a glance; one-state faces use the plain button grey.
constexpr uint32_t kPlain = 0xC0C0C0, kPlainInk = 0x000000;
constexpr uint32_t kLit = 0x3CB44B, kLitInk = 0x000000;
constexpr uint32_t kDark = 0x707070, kDarkInk = 0xD8D8D8;
constexpr uint32_t kLampOn = 0x20E020, kLampOff = 0xE0E0D0;

constexpr int kToolW = 48, kToolH = 28;  // toolbar faces share one size

// Chooses a plate and ink pair inside Bmp and is not kept in the template, so different colours
// have to be written into plate and ink after the call.
enum class Face { Plain, Lit, Dark };

ui::BitmapTemplate Bmp(int id, const char* label, Face face, int w, int h) {
    ui::BitmapTemplate b;
    b.id = id;
    b.label = label;
    // Plate and ink must test the face in the same way, or halves of different pairs would meet. A
    // value other than Lit or Dark falls through to the plain pair; Dark, for example, gives plate
    // 0x707070 with ink 0xD8D8D8.
    b.plate = face == Face::Lit ? kLit : face == Face::Dark ? kDark : kPlain;
    b.ink = face == Face::Lit ? kLitInk : face == Face::Dark ? kDarkInk : kPlainInk;
    b.width = w;
    b.height = h;
    return b;
}

// Fixes the size at 48 x 28, so the two faces of a switching button can replace each other without
// a change of layout.
ui::BitmapTemplate Tool(int id, const char* label, Face face = Face::Plain) {
    return Bmp(id, label, face, kToolW, kToolH);
}

void AddToolbarFaces(std::vector<ui::BitmapTemplate>& out) {
    out.push_back(Tool(kBmpOpen, "打开"));
    out.push_back(Tool(kBmpSave, "保存"));
    out.push_back(Tool(kBmpMotionParams, "参数"));
    out.push_back(Tool(kBmpHoming, "回零"));
    out.push_back(Tool(kBmpIoPort, "I/O"));
    out.push_back(Tool(kBmpAutoProgram, "自动编程"));
    out.push_back(Tool(kBmpLaserPower, "电源"));
    out.push_back(Tool(kBmpDryRun, "空运行"));
    // From here on the faces come in pairs, lit first and dark second. Where both carry the same
    // label, as here, the plate colour alone tells the states apart.
    out.push_back(Tool(kBmpTeachOn, "抄线", Face::Lit));
    out.push_back(Tool(kBmpTeachOff, "抄线", Face::Dark));
    out.push_back(Tool(kBmpLaserOn, "激光", Face::Lit));
    out.push_back(Tool(kBmpLaserOff, "激光", Face::Dark));
    out.push_back(Tool(kBmpGasOn, "吹气", Face::Lit));
    out.push_back(Tool(kBmpGasOff, "吹气", Face::Dark));
    out.push_back(Tool(kBmpShutterOpen, "光闸", Face::Lit));
    out.push_back(Tool(kBmpShutterClosed, "光闸", Face::Dark));
    out.push_back(Tool(kBmpM50On, "M50", Face::Lit));
    out.push_back(Tool(kBmpM50Off, "M50", Face::Dark));
    out.push_back(Tool(kBmpSlagOn, "排渣", Face::Lit));
    out.push_back(Tool(kBmpSlagOff, "排渣", Face::Dark));
    out.push_back(Tool(kBmpFollowerOn, "跟随", Face::Lit));
    out.push_back(Tool(kBmpFollowerOff, "跟随", Face::Dark));
    // These two pairs change the word together with the plate: M03 lit against M04 dark, M05 lit
    // against M06 dark. MainToolbar lists a command for M03 and one for M05, none named for the
    // dark partners.
    out.push_back(Tool(kBmpM03, "M03", Face::Lit));
    out.push_back(Tool(kBmpM04, "M04", Face::Dark));
    out.push_back(Tool(kBmpM05, "M05", Face::Lit));
    out.push_back(Tool(kBmpM06, "M06", Face::Dark));
    out.push_back(Tool(kBmpProgramShown, "程序", Face::Lit));
    out.push_back(Tool(kBmpProgramHidden, "程序", Face::Dark));
}

void AddFrameFaces(std::vector<ui::BitmapTemplate>& out) {
    out.push_back(Bmp(kBmpZeroButton, "坐标清零", Face::Plain, 48, 30));
    // Drawn by exclusive or over the drawing: a black plate leaves the picture untouched and
    // only the white marker shows; its tip sits at (8, 37).
    ui::BitmapTemplate head = Bmp(kBmpToolHead, "▼", Face::Plain, 17, 38);
    // Bmp has filled in the plain grey; under exclusive or that would change the picture over the
    // whole 17 x 38 rectangle, so both colours are replaced before the face is stored.
    head.plate = 0x000000;
    // Exclusive or with white inverts the pixels below, so drawing the marker twice at one place
    // restores the picture. Of columns 0 to 16 number 8 is the middle, and of rows 0 to 37 the
    // last is 37, which puts the tip at the bottom centre.
    head.ink = 0xFFFFFF;
    out.push_back(head);
}

void AddPanelFaces(std::vector<ui::BitmapTemplate>& out) {
    constexpr int kBigW = 64, kBigH = 30;  // run, pause, continue, back, end, return
    constexpr int kJogW = 30, kJogH = 24;
    constexpr int kPicW = 56, kPicH = 14;  // pictures used as labels
    // Run buttons, run layout.
    out.push_back(Bmp(kBmpRun, "运行", Face::Plain, kBigW, kBigH));
    out.push_back(Bmp(kBmpRunF, "运行", Face::Lit, kBigW, kBigH));
    out.push_back(Bmp(kBmpRunD, "运行", Face::Dark, kBigW, kBigH));
    out.push_back(Bmp(kBmpPause, "暂停", Face::Plain, kBigW, kBigH));
    out.push_back(Bmp(kBmpPauseX, "暂停", Face::Dark, kBigW, kBigH));
    out.push_back(Bmp(kBmpPauseF, "暂停", Face::Lit, kBigW, kBigH));
    out.push_back(Bmp(kBmpContinue, "继续", Face::Plain, kBigW, kBigH));
    out.push_back(Bmp(kBmpContinueX, "继续", Face::Dark, kBigW, kBigH));
    out.push_back(Bmp(kBmpContinueF, "继续", Face::Lit, kBigW, kBigH));
    out.push_back(Bmp(kBmpBefore, "回退", Face::Plain, kBigW, kBigH));
    out.push_back(Bmp(kBmpBeforeF, "回退", Face::Plain, kBigW, kBigH));
    out.push_back(Bmp(kBmpBeforeD, "回退", Face::Dark, kBigW, kBigH));
    out.push_back(Bmp(241, "结束", Face::Plain, kBigW, kBigH));
    out.push_back(Bmp(242, "回起点", Face::Plain, kBigW, kBigH));
    // Run buttons, teach layout: grey and active pairs.
    out.push_back(Bmp(299, "起点", Face::Dark, kBigW, kBigH));
    out.push_back(Bmp(300, "起点", Face::Lit, kBigW, kBigH));
    out.push_back(Bmp(301, "终点", Face::Dark, kBigW, kBigH));
    out.push_back(Bmp(302, "终点", Face::Lit, kBigW, kBigH));
    out.push_back(Bmp(303, "弧经过点", Face::Dark, kBigW, kBigH));
    out.push_back(Bmp(304, "弧经过点", Face::Lit, kBigW, kBigH));
    out.push_back(Bmp(305, "圆弧", Face::Plain, kBigW, kBigH));
    out.push_back(Bmp(306, "直线", Face::Plain, kBigW, kBigH));
    out.push_back(Bmp(393, "移至节点N", Face::Plain, 56, 16));
    // Operation mode faces (one hidden, one without handler).
    out.push_back(Bmp(243, "电脑操作", Face::Plain, 56, 16));
    out.push_back(Bmp(244, "面板操作", Face::Plain, 56, 16));
    out.push_back(Bmp(261, "清零", Face::Plain, 40, 14));
    // Jog buttons.
    out.push_back(Bmp(245, "X+", Face::Plain, kJogW, kJogH));
    out.push_back(Bmp(246, "X-", Face::Plain, kJogW, kJogH));
    out.push_back(Bmp(247, "Y-", Face::Plain, kJogW, kJogH));
    out.push_back(Bmp(248, "Y+", Face::Plain, kJogW, kJogH));
    out.push_back(Bmp(323, "A-", Face::Plain, kJogW, kJogH));
    out.push_back(Bmp(324, "A+", Face::Plain, kJogW, kJogH));
    out.push_back(Bmp(327, "B-", Face::Plain, kJogW, kJogH));
    out.push_back(Bmp(329, "B+", Face::Plain, kJogW, kJogH));
    out.push_back(Bmp(331, "C-", Face::Plain, kJogW, kJogH));
    out.push_back(Bmp(333, "C+", Face::Plain, kJogW, kJogH));
    out.push_back(Bmp(339, "Z-", Face::Plain, kJogW, kJogH));
    out.push_back(Bmp(341, "Z+", Face::Plain, kJogW, kJogH));
    // Both faces of a pair keep one label and differ by plate. These four can also be found by
    // name, as MU, MD, M5U and M5D in kNamedFaces.
    out.push_back(Bmp(kBmpMUp, "M", Face::Plain, kJogW, kJogH));
    out.push_back(Bmp(kBmpMDown, "M", Face::Dark, kJogW, kJogH));
    out.push_back(Bmp(kBmpM5Up, "M5", Face::Plain, kJogW, kJogH));
    out.push_back(Bmp(kBmpM5Down, "M5", Face::Dark, kJogW, kJogH));
    // Station and wire buttons.
    out.push_back(Bmp(398, "左工位", Face::Plain, 32, 16));
    out.push_back(Bmp(401, "右工位", Face::Plain, 32, 16));
    out.push_back(Bmp(399, "左回丝", Face::Plain, 46, 14));
    out.push_back(Bmp(400, "左送丝", Face::Plain, 46, 14));
    out.push_back(Bmp(402, "右回丝", Face::Plain, 46, 14));
    out.push_back(Bmp(403, "右送丝", Face::Plain, 46, 14));
    // Pictures that label fields.
    out.push_back(Bmp(254, "重复次数", Face::Plain, kPicW, kPicH));
    out.push_back(Bmp(255, "停留时间", Face::Plain, kPicW, kPicH));
    out.push_back(Bmp(256, "速度调节 %", Face::Plain, kPicW, kPicH));
    out.push_back(Bmp(257, "计件", Face::Plain, kPicW, kPicH));
    out.push_back(Bmp(258, "总数", Face::Plain, kPicW, kPicH));
    out.push_back(Bmp(260, "0 手动慢速", Face::Plain, kPicW, kPicH));
    out.push_back(Bmp(387, "整圆A", Face::Plain, kPicW, kPicH));
    out.push_back(Bmp(389, "DA保持", Face::Plain, kPicW, kPicH));
    out.push_back(Bmp(390, "空走O", Face::Plain, kPicW, kPicH));
    out.push_back(Bmp(394, "点焊P", Face::Plain, kPicW, kPicH));
    out.push_back(Bmp(396, "加工I", Face::Plain, kPicW, kPicH));
}

// One local template serves for the four faces in turn. Bmp replaces it as a whole and push_back
// stores a copy, so colours set for one face do not leak into the next.
void AddLampFaces(std::vector<ui::BitmapTemplate>& out) {
    // Input lamps of the I/O dialog and its output buttons, 32 x 32.
    ui::BitmapTemplate lamp = Bmp(279, "●", Face::Plain, 32, 32);
    lamp.plate = kLampOn;
    out.push_back(lamp);
    lamp = Bmp(280, "○", Face::Plain, 32, 32);
    lamp.plate = kDark;
    lamp.ink = kDarkInk;
    out.push_back(lamp);
    lamp = Bmp(283, "●", Face::Plain, 32, 32);
    lamp.plate = kLampOn;
    out.push_back(lamp);
    lamp = Bmp(282, "○", Face::Plain, 32, 32);
    // Ids 279 and 283 end up alike, but the off faces differ: 280 is dark grey with pale ink, 282
    // a light plate that keeps the black ink.
    lamp.plate = kLampOff;
    out.push_back(lamp);
}

ui::ToolbarTemplate MainToolbar() {
    ui::ToolbarTemplate t;
    t.id = kMainResource;
    // Command ids, not bitmap ids: eighteen buttons, where a switching function takes one button
    // however many faces it has.
    t.buttons = {kCmdFileOpen,       kCmdFileSave,    kCmdMotionParams,       kCmdHoming,
                 kCmdTeachProgram,   kCmdIoPort,      kCmdGraphicAutoProgram, kCmdLaserPowerParams,
                 kCmdLaserToggle,    kCmdGasToggle,   kCmdDryRun,             kCmdShutterToggle,
                 kCmdFollowerToggle, kCmdM50Button,   kCmdSlagToggle,         kCmdM03Toggle,
                 kCmdM05Toggle,      kCmdShowHideProgram};
    return t;
}

struct NamedFace {
    const char* name;
    int id;
};

// Names are compared whole and with case, so IDB_RUN and IDB_RUNF do not clash. A face that
// BitmapIdByName is to find needs a row here besides its entry in AddPanelFaces.
constexpr NamedFace kNamedFaces[] = {
    {"IDB_RUN", kBmpRun},           {"IDB_RUNF", kBmpRunF},         {"IDB_RUND", kBmpRunD},
    {"IDB_PAUSE", kBmpPause},       {"IDB_PAUSEX", kBmpPauseX},     {"IDB_PAUSEF", kBmpPauseF},
    {"IDB_CONTINUE", kBmpContinue}, {"IDB_CONTINUEX", kBmpContinueX}, {"IDB_CONTINUEF", kBmpContinueF},
    {"IDB_BEFORE", kBmpBefore},     {"IDB_BEFOREF", kBmpBeforeF},   {"IDB_BEFORED", kBmpBeforeD},
    {"MU", kBmpMUp},                {"MD", kBmpMDown},              {"M5U", kBmpM5Up},
    {"M5D", kBmpM5Down},
};

}  // namespace

// Appends to whatever the set already holds and does not look for repeated ids, so calling it
// twice on one set doubles the toolbar and the faces.
void AddToolbarAndBitmaps(ui::ResourceSet& set) {
    set.toolbars.push_back(MainToolbar());
    AddToolbarFaces(set.bitmaps);
    AddFrameFaces(set.bitmaps);
    AddPanelFaces(set.bitmaps);
    AddLampFaces(set.bitmaps);
}

}  // namespace res::build

// A linear search, ending at the first match. Because 0 stands for no match, a row with id 0 could
// not be told from a missing name. The function sits in this source because kNamedFaces belongs to
// an unnamed namespace.
int res::BitmapIdByName(const char* name) {
    // strcmp has undefined behaviour on a null pointer, so this test must come first.
    if (!name) return 0;
    for (const auto& f : build::kNamedFaces)
        if (std::strcmp(f.name, name) == 0) return f.id;
    return 0;
}
