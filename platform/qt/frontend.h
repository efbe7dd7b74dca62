// The Qt 6 Widgets front end: shows the window model and feeds it input, on the main thread.
#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/ui/app.h"

namespace qtfront {

// Runs the Qt loop on the calling (main) thread until the UI thread ends; the UI thread
// (ui::App) is started by the caller, before or after. SIGTERM and SIGINT close the main
// window (unless the caller blocks them and closes it itself). atExit, when given, is
// registered with std::atexit once the toolkit has started, so that an exit() the toolkit calls
// (the display went away) runs it before the toolkit's own clean-up. Returns the Qt loop's exit
// code.
int Run(int& argc, char** argv, void (*atExit)() = nullptr);

// Called once, on a watching thread of its own, the moment the connection to the X display
// breaks: before the toolkit notices and exits, whatever its own thread is busy with. Set it
// before Run; null (the default) watches nothing.
void SetDisplayLostHandler(void (*handler)());
// The window manager's close of the main window while a modal dialog blocks it, which the toolkit
// drops: it reaches the frame as any close does when `ends` says so (a homing runs under its
// dialog and must end with the program); otherwise the dialog stands.
void SetBlockedCloseHandler(bool (*ends)());
// Called on the Qt thread the moment the window manager asks to close the main window, before
// the close is handed to the frame: what must not wait for the window's thread (a run's stop)
// happens here. Null (the default) does nothing.
void SetCloseAskedHandler(void (*asked)());

// Sets up the process for the toolkit; called by main before any other thread starts.
void PrepareProcess();

// Asks the operator for a file with the toolkit's file dialog (an existing one to open, or a
// name to save under). Called from a thread other than the Qt thread; on the UI thread a nested
// message loop runs meanwhile, so timers keep firing. Nothing when cancelled or not running.
std::optional<std::string> ChooseFile(const std::string& title, bool save);

// Test hooks, callable from any thread but the Qt thread while Run is active.
// Runs fn on the Qt thread and waits; false when the front end is not running.
bool RunOnQtThread(const std::function<void()>& fn);
// What the front end shows now: a control's text (an edit view's whole text with control id 0),
// a view's pixel (0x00RRGGBB).
std::string ShownText(ui::Hwnd dialog, int controlId);
uint32_t ShownPixel(ui::Hwnd view, int x, int y);
std::string ShownSelection(ui::Hwnd editView);
// The items of the program editor's right-click menu as it shows them ("&Copy\tCtrl+Ins").
std::vector<std::string> EditorMenuTexts();
// What a window's widget last painted, for benchmarks: whether it is visible, an edit view's
// lines, a view's surface version.
struct ShownState {
    bool visible = false;
    int lines = 0;
    uint64_t version = 0;
};
ShownState Shown(ui::Hwnd window);
// Where a window's own top-level window lies, frame included, and the available area of the
// screen it is shown on; shown is false while it is not visible.
struct ShownPlace {
    bool shown = false;
    int x = 0, y = 0, w = 0, h = 0;
    int screenX = 0, screenY = 0, screenW = 0, screenH = 0;
};
ShownPlace ShownWindowPlace(ui::Hwnd window);
// A status pane as shown: its text, the width inside its frame and the width its text takes in
// the font in use (pixels).
struct ShownPane {
    std::string text;
    int width = 0, need = 0;
};
ShownPane ShownStatusPane(int pane);
// Texts of the message boxes now open; answers the newest one with a button id.
std::vector<std::string> OpenBoxTexts();
// Input as the user gives it: a key (virtual key code) to a window's widget, a click on a control.
bool PressKey(ui::Hwnd window, int vk, bool down, const std::string& text = {});
// A key pressed and let go in a window's widget with modifiers (ui::MK_CONTROL, ui::MK_SHIFT) and
// the text it types, as the user types it.
bool TypeKey(ui::Hwnd window, int vk, int modifiers, const std::string& text = {});
bool ClickControl(ui::Hwnd dialog, int controlId);
// A left click as the user gives it, through the window: at the centre of a dialog's control, or
// with controlId 0 on the dialog's background, where no control lies. The click moves the
// keyboard focus as the platform's does. False when there is no such place shown.
bool ClickAsUser(ui::Hwnd dialog, int controlId);
// A left click as the user gives it, through the window, at a point of a view (its client
// pixels): it moves the keyboard focus as the platform's does. False when the view is not shown
// there.
bool ClickViewAsUser(ui::Hwnd view, int x, int y);
// A left click as the user gives it on the toolbar's button of a command; false when the toolbar
// shows no such button, or shows it disabled.
bool ClickToolButton(int command);
// The left button going down (or up) alone, at the same place as ClickAsUser's, so that a test
// holds it as long as it likes.
bool PressAsUser(ui::Hwnd dialog, int controlId, bool down);
// A key to a dialog's control as the user gives it after a click into it: the control takes the
// keyboard focus first; a press may carry the text it types. False when the dialog shows no such
// control.
bool PressKeyInControl(ui::Hwnd dialog, int controlId, int vk, bool down, const std::string& text = {});
// The id of the dialog's control that has the keyboard focus, or 0.
int FocusedControl(ui::Hwnd dialog);
// Replaces the text of a dialog's enabled, visible one-line edit with text typed as keys; false
// when there is no such edit yet.
bool TypeText(ui::Hwnd dialog, int controlId, const std::string& text);
// Chooses the menu item of a command, as the user's click does; false when the menu has none.
bool TriggerMenuCommand(int command);
// Clicks a menu of the menu bar by its title as shown, the mnemonic's "(&X)" left out ("参数"):
// its popup opens as under the user's click. False when the bar has no such menu.
bool ClickMenuBarMenu(const std::string& title);
// Whether a menu's popup is open now.
bool MenuPopupOpen();
// A key as the keyboard gives it: to the main window, which hands it to whatever has the keyboard
// (an open popup, the menu bar), the focus left where it is.
bool PressKeyAsTyped(int vk, bool down);
// A key pressed in the open popup of a menu whose release never reaches the program, as when
// the press closes the popup and the server sends the release to the popup's grab. False when no
// popup is open.
bool PressKeyInMenu(int vk);
bool AnswerNewestBox(int button);
// A shown dialog's controls as laid out, with the room their texts need in the font in use.
struct LaidControl {
    int id, kind;
    std::string text, family;
    int x, y, w, h, needW, needH;
};
std::vector<LaidControl> ShownLayout(ui::Hwnd dialog);
// The main window as the refresh that first showed it left it, which is what its first painting
// shows: the client area's size, the size the model's layout was made for, and the dialogs in
// it (bars, panel), those shown elsewhere than the model puts them apart.
struct FirstShown {
    bool shown = false;
    int clientW = 0, clientH = 0;    // pixels, on the screen
    int modelW = 0, modelH = 0;      // pixels, the model's client size
    std::vector<ui::Hwnd> dialogs;   // shown in the client area
    std::vector<ui::Hwnd> misplaced;
};
FirstShown MainWindowFirstShown();
// A key to the newest open message box, as the user gives it.
bool PressKeyInBox(int vk, bool down);
// A key as the platform delivers it: to our window that has the keyboard focus (which hands it to
// its focus widget, or drops it while a modal window blocks it). False, the key lost, when none of
// our windows has the focus.
bool PressKeyAtFocus(int vk, bool down);

}  // namespace qtfront
