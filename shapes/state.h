// Process-wide state of the shape program: the mode of the window, the page shown, the pick,
// the library folder and the machine name. Touched on the UI thread only.
#pragma once
#include <string>

namespace lintrum {

enum UiMode : int {
    kModeStart = 0,
    kModeLibraryEdit = 2,
    kModePick = 3,
    kModeParams = 4,
    kModeOtherLibrary = 9,  // the "3D Library" and "Standard Shapes Library" layouts
};

extern int g_uiMode;
extern int g_pageBase;          // number of the first shape on the page: 1, 17, 33 ...
extern int g_selectedShape;     // shape number of the last click in the grid, 0 outside it
extern bool g_notParametric;    // the picked entry is not a parametric shape
extern bool g_libraryLoaded;    // the library list has been read
extern std::string g_etcFolder; // working folder + "/etc/": index, shapes and thumbnails
extern char g_machineName[128]; // first line of sconfig/mcname.cam, line end removed
extern int g_gridLeft, g_gridTop;       // pixels, margin of the grid and the preview
extern int g_cellWidth, g_cellHeight;   // pixels, one cell of the last grid or preview drawn

// Pages offered by the page lists: first numbers 1, 17, ... 161.
constexpr int kPageCount = 11;
constexpr int kLastPageBase = 16 * (kPageCount - 1) + 1;

// Message boxes of the program carry its title.
constexpr const char* kMessageCaption = "paraVeldCAM";

// Start values of the state, the working folder and the machine name (the start-up's paths).
void InitPaths();

}  // namespace lintrum
