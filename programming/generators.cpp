// The generator commands: remembered values in, dialog, program out, program opened.
#include "programming/generators.h"

#include <cstdio>

#include "core/machine_files.h"
#include "core/options.h"
#include "core/settings.h"
#include "core/state.h"
#include "panel/operate_panel.h"
#include "platform/sys/files.h"
#include "platform/ui/frame.h"
#include "program/document.h"
#include "program/report.h"
#include "program/store.h"
#include "programming/generator_dialogs.h"
#include "programming/generator_programs.h"

namespace {

// One text serves both directions: a failed read and a failed write of the settings file show it
// alike.
constexpr char kSquareCircleMissing[] = "cann't open file 'squre_cir.dat'";

void Message(const char* chinese, const char* english) { prog::ShowMessage(prog::Lang(chinese, english)); }

ui::Window* Parent() { return ui::MainFrame(); }

// A failed read does not stop the command. The values in memory stay as they were, and the dialog
// then opens on them.
void ReadSquareCircleOrSay() {
    if (!ReadSquareCircle(g_squareCirclePath)) prog::ShowMessage(kSquareCircleMissing);
}

// One call writes the settings of the rectangle, circle, tube and square tube generators together.
// That is why each command reads the file before its dialog: without the read, stale values in
// memory would overwrite the other generators' lines.
void WriteSquareCircleOrSay() {
    if (!WriteSquareCircle(g_squareCirclePath)) prog::ShowMessage(kSquareCircleMissing);
}

// Writes "temp" and opens it; false when "temp" was refused.
bool WriteAndOpenTemp(const std::string& program) {
    const std::string temp = GeneratedFilePath("temp");
    // The refusal has already been shown to the operator here, so a caller getting false only has
    // to return.
    if (!WriteGeneratedProgram(temp, program, false)) return false;
    OpenGeneratedProgram(temp);
    return true;
}

// Refilled from "carddata.dat" at the start of each scribing command, so spacings that were
// refused after OK do not come back in the next dialog.
ScribeSettings g_scribe;  // the scribing values of the last command (user-interface thread)

}  // namespace

std::string GeneratedFilePath(const char* name) {
    if (!g_workFolder[0]) return name;
    return sys::JoinPath(g_workFolder, name);
}

bool WriteGeneratedProgram(const std::string& path, const std::string& text, bool tempN) {
    const std::string mapped = sys::MapPath(path);
    // The flag is asked only of a file that exists; a first "temp" goes straight to the write.
    // When the flag is set, the || below skips ReplaceFile, so the file keeps its contents.
    const bool readOnly = sys::FileExists(mapped) && sys::IsReadOnly(mapped);
    if (readOnly || !sys::ReplaceFile(mapped, text)) {
        // tempN picks only the name shown in the message and has no effect on the path, so the
        // caller must pass the value that matches it.
        if (tempN)
            Message("temp.n为只读文件，请删除", "File temp.n is read only, Please cancel it");
        else
            Message("temp为只读文件，请删除", "File temp is read only, Please cancel it");
        return false;
    }
    return true;
}

bool OpenGeneratedProgram(const std::string& path) {
    // sizeof gives the full capacity only while g_programPath is an array; changed to a pointer,
    // it would cut the path to a few characters.
    std::snprintf(g_programPath, sizeof g_programPath, "%s", path.c_str());
    // Without a document the result is false, yet g_programPath already holds the new path.
    return g_document && g_document->OnOpenDocument(g_programPath);
}

void FocusPanelRun() {
    if (g_operatePanel.IsCreated()) g_operatePanel.GotoDlgCtrl(COperatePanelDlg::kRunButton);
}

void OnScribeProgram() {
    g_uiModalState = 1;
    ScribeSettings& s = g_scribe;
    if (!ReadCardData(g_cardDataPath, s)) {
        prog::ShowMessage("cann't open file 'carddata.dat'");
        return;
    }
    CScribeDlg dlg(Parent());
    dlg.m_speed = s.speed;
    dlg.m_lengths = s.lengths;
    dlg.m_lengthX = s.lengthX;
    dlg.m_widths = s.widths;
    dlg.m_horizontal = s.horizontal;
    dlg.m_widthY = s.widthY;
    dlg.m_overX = s.overX;
    dlg.m_overY = s.overY;
    dlg.m_vertical = s.vertical;
    dlg.m_order = s.order;
    if (dlg.DoModal() != ui::IDOK) return;
    s = dlg.Settings();
    // Checked before anything is written: refused spacings leave "carddata.dat" as it was.
    ScribeResult r = BuildScribeProgram(s);
    if (!r.program) {
        Message(r.errorChinese, r.errorEnglish);
        return;
    }
    // A failed save costs only the message: the program has been built and is still written and
    // opened.
    if (!WriteCardData(g_cardDataPath, s)) prog::ShowMessage("write file error");
    if (!WriteAndOpenTemp(*r.program)) return;
    g_uiModalState = 3;
}

void OnRectWeldProgram() {
    g_uiModalState = 1;
    ReadSquareCircleOrSay();
    // Loaded once, so the comparison and the reduced speed use the same value even if another
    // thread changes the setting in between.
    const float rapid = g_rapidSpeed.load();
    // A remembered speed above the rapid speed is lowered to 90 % of it, fraction dropped: with a
    // rapid of 10001, a stored 12000 becomes 9000. A speed equal to the rapid stays. This sets
    // only what the dialog starts with; the value it returns is not compared again here.
    if (static_cast<float>(g_rectWeldSpeed.load()) > rapid)
        g_rectWeldSpeed = static_cast<int>(0.9f * rapid);
    CRectWeldDlg dlg(Parent());
    dlg.m_overlap = g_rectWeldOverlap;
    dlg.m_radius = g_rectWeldRadius;
    dlg.m_length = g_rectWeldLength;
    dlg.m_height = g_rectWeldHeight;
    dlg.m_speed = g_rectWeldSpeed;
    if (dlg.DoModal() != ui::IDOK) return;
    g_rectWeldOverlap = dlg.m_overlap;
    g_rectWeldRadius = dlg.m_radius;
    g_rectWeldLength = dlg.m_length;
    g_rectWeldHeight = dlg.m_height;
    // BuildRectWeldProgram has no speed parameter, so the speed can reach it only through this
    // global; keep the assignment ahead of the build.
    g_rectWeldSpeed = dlg.m_speed;
    const std::string program = BuildRectWeldProgram(dlg.m_length, dlg.m_height, dlg.m_radius, dlg.m_overlap);
    const std::string temp = GeneratedFilePath("temp");
    // A refused "temp" returns before the settings file is written. The new dimensions are then
    // only in memory, and the next successful read replaces them with the file's.
    if (!WriteGeneratedProgram(temp, program, false)) return;
    WriteSquareCircleOrSay();
    OpenGeneratedProgram(temp);
    g_uiModalState = 3;
    FocusPanelRun();
}

void OnCircleWeldProgram() {
    g_uiModalState = 1;
    ReadSquareCircleOrSay();
    CCircleWeldDlg dlg(Parent());
    dlg.m_overlap = g_circleWeldOverlap;
    dlg.m_radius = g_circleWeldRadius;
    dlg.m_speed = g_circleWeldSpeed;
    if (dlg.DoModal() != ui::IDOK) return;
    g_circleWeldOverlap = dlg.m_overlap;
    g_circleWeldRadius = dlg.m_radius;
    g_circleWeldSpeed = dlg.m_speed;
    // The start-at-centre choice goes into this program only; it is kept neither in a global nor
    // in the settings file.
    const std::string program =
        BuildCircleWeldProgram(dlg.m_radius, dlg.m_overlap, g_circleWeldSpeed.load(), dlg.m_startAtCentre != 0);
    const std::string temp = GeneratedFilePath("temp");
    if (!WriteGeneratedProgram(temp, program, false)) return;
    WriteSquareCircleOrSay();
    OpenGeneratedProgram(temp);
    g_uiModalState = 3;
    FocusPanelRun();
}

void OnPipeIntersectProgram() {
    g_uiModalState = 1;
    ReadSquareCircleOrSay();
    CTubeIntersectDlg dlg(Parent());
    dlg.m_branchD = g_tubeBranchDiameter;
    dlg.m_mainD = g_tubeMainDiameter;
    dlg.m_ecc = g_tubeEccentricity;
    dlg.m_angle = g_tubeAngle;
    dlg.m_axis = g_tubeAxisChoice;
    dlg.m_overlap = g_tubeWeldOverlap;
    dlg.m_process = g_tubeProcess;
    if (dlg.DoModal() != ui::IDOK) return;
    // Built whole before anything is kept or written (the dialog's OK refused what it cannot build).
    auto program = BuildTubeProgram(dlg.m_mainD, dlg.m_branchD, dlg.m_angle, dlg.m_ecc, dlg.m_overlap, dlg.m_axis,
                                    dlg.m_process);
    // Returning here leaves the remembered values, the settings file and "temp" untouched.
    if (!program) return;
    g_tubeBranchDiameter = dlg.m_branchD;
    g_tubeMainDiameter = dlg.m_mainD;
    g_tubeEccentricity = dlg.m_ecc;
    g_tubeAngle = dlg.m_angle;
    g_tubeAxisChoice = dlg.m_axis;
    g_tubeWeldOverlap = dlg.m_overlap;
    g_tubeProcess = dlg.m_process;
    // Saved ahead of "temp", unlike in the two weld commands: the dimensions are remembered even
    // when "temp" is refused.
    WriteSquareCircleOrSay();
    if (!WriteAndOpenTemp(*program)) return;
    g_uiModalState = 3;
}

void OnSquareTubeProgram() {
    g_uiModalState = 1;
    ReadSquareCircleOrSay();
    CSquareTubeDlg dlg(Parent());
    dlg.m_width = g_squareTubeWidth;
    dlg.m_height = g_squareTubeHeight;
    dlg.m_angle = g_squareTubeAngle;
    dlg.m_lift = g_squareTubeLift;
    dlg.m_speed = ui::FloatAsTyped(g_squareTubeSpeed);
    dlg.m_mode = g_squareTubeMode;
    if (dlg.DoModal() != ui::IDOK) {
        g_uiModalState = 3;
        return;
    }
    g_squareTubeWidth = dlg.m_width;
    g_squareTubeHeight = dlg.m_height;
    g_squareTubeAngle = dlg.m_angle;
    g_squareTubeLift = dlg.m_lift;
    g_squareTubeSpeed = dlg.m_speed;
    // The mode is not an argument of BuildSquareTubeProgram, so it must be in the global before
    // the build below.
    g_squareTubeMode = dlg.m_mode;
    WriteSquareCircleOrSay();
    if (!WriteAndOpenTemp(BuildSquareTubeProgram(dlg.m_width, dlg.m_height, dlg.m_angle, dlg.m_lift, dlg.m_speed)))
        return;
    g_uiModalState = 3;
}

void OnCylinderCutProgram() {
    g_uiModalState = 1;
    CCylinderCutDlg dlg(Parent());
    const std::string temp = GeneratedFilePath("temp");
    if (dlg.DoModal() == ui::IDOK) {
        // A refused write returns without opening anything, whereas Cancel falls through to the
        // open below.
        if (!WriteGeneratedProgram(temp, BuildCylinderProgram(dlg.m_angle, dlg.m_radius, dlg.m_axes), false)) return;
    }
    // After Cancel the "temp" already there becomes the document.
    OpenGeneratedProgram(temp);
    g_uiModalState = 3;
}

void OnLogicProgram() {
    g_uiModalState = 1;
    CLogicProgramDlg dlg(Parent());
    dlg.m_mode = 0;
    dlg.m_line = 1;
    dlg.m_before = 1;
    dlg.m_after = 1;
    // The result is not used: OK and Cancel continue alike, and this command writes no program
    // itself.
    dlg.DoModal();
    g_uiModalState = 3;
    FocusPanelRun();
}

void AddGeneratorCommands(ui::CommandTarget& document, ui::CommandTarget& frame) {
    // Each of them replaces the program: refused while a run owns it, as the run's own keys are,
    // and edited text is offered for saving first, as an open does.
    auto unlessRunning = [](void (*command)()) {
        return [command] {
            // The order matters: during a run the first test ends the command, so no save question
            // appears. Otherwise a false from SaveModified stops it before its dialog opens. With
            // no document there is nothing to save and the command goes ahead.
            if (g_motionBusy.load() == 1 || (g_document && !g_document->SaveModified())) return;
            command();
        };
    };
    document.AddCommand(32854, unlessRunning(OnScribeProgram));
    document.AddCommand(32866, unlessRunning(OnRectWeldProgram));
    document.AddCommand(32867, unlessRunning(OnCircleWeldProgram));
    document.AddCommand(32887, unlessRunning(OnPipeIntersectProgram));
    document.AddCommand(32905, unlessRunning(OnSquareTubeProgram));
    document.AddCommand(32893, unlessRunning(OnCylinderCutProgram));
    document.AddCommand(32894, unlessRunning(OnBusbarWeldProgram));
    frame.AddCommand(32904, unlessRunning(OnLogicProgram));
}
