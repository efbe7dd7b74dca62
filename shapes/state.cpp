// The shape program's state and its start-up paths.
#include "shapes/state.h"

#include <cstdio>

#include "platform/sys/files.h"
#include "shapes/library.h"
#include "shapes/shape_file.h"

namespace lintrum {

int g_uiMode = kModeStart;
int g_pageBase = 1;
int g_selectedShape = 0;
bool g_notParametric = false;
bool g_libraryLoaded = false;
std::string g_etcFolder;
char g_machineName[128] = {};
int g_gridLeft = 10, g_gridTop = 10;
int g_cellWidth = 0, g_cellHeight = 0;

void InitPaths() {
    FreeLibraryList();
    FreeElementList();
    g_pageBase = 1;
    g_uiMode = kModeStart;
    g_gridTop = g_gridLeft = 10;
    g_notParametric = false;
    g_libraryLoaded = false;
    g_machineName[0] = '\0';

    auto cwd = sys::CurrentDirectory();
    if (!cwd) {
        std::fprintf(stderr, "_getcwd error");
        g_etcFolder.clear();
        return;
    }
    g_etcFolder = *cwd + "/etc/";

    auto text = sys::ReadFile(sys::JoinPath(*cwd, "sconfig\\mcname.cam"));
    if (!text) return;
    sys::LineReader reader(*text);
    std::string line;
    if (!reader.NextRaw(line, 80)) return;
    // Only the line end goes: a name on a last line without one keeps its last letter.
    if (!line.empty() && line.back() == '\n') line.pop_back();
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::snprintf(g_machineName, sizeof g_machineName, "%s", line.c_str());
}

}  // namespace lintrum
