// The hand-over to a separate design program (the outside CAM program or the shape program):
// start it, wait for its end, and open the program file it names as the document.
#pragma once
#include <string>

#include "platform/ui/window.h"

// "图形与转换" > "图形自动编程" (32823): the outside CAM program "quorbin", while the machine
// is ready and no motion is under way.
void OnGraphicAutoProgram();
// "图形与转换" > "常用零件图形库" (32891): the shape program "lintrum", Chinese interface only.
void OnPartShapeLibrary();

// Adds both commands to the document's command map.
void AddLaunchCommands(ui::CommandTarget& document);

// The folder the started programs are taken from: this program's own folder unless a test
// names another.
void SetLaunchFolder(std::string folder);
std::string LaunchFolder();

// The name handed back, taken from the first 128 bytes of the shared memory: empty when it
// holds no terminating zero there.
std::string HandedBackName(const char* memory);

// True when name is a plain name of a regular file inside folder: no "/", not "." or "..",
// and no link that leads out of the folder.
bool IsPlainFileInFolder(const std::string& folder, const std::string& name);
