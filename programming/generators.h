// The generator commands of the document ("图形与转换" > 划片, 矩形焊接, 圆焊接, 圆管相贯线,
// 圆柱面切断, 铝母线 and the square tube without an item) and the frame's logic programming
// command: each turns a dialog's dimensions into a program that becomes the document.
#pragma once
#include <string>

#include "platform/ui/window.h"

void OnScribeProgram();          // 32854
void OnRectWeldProgram();        // 32866
void OnCircleWeldProgram();      // 32867
void OnPipeIntersectProgram();   // 32887
void OnSquareTubeProgram();      // 32905
void OnCylinderCutProgram();     // 32893
void OnBusbarWeldProgram();      // 32894
void OnLogicProgram();           // 32904 of the main frame

void AddGeneratorCommands(ui::CommandTarget& document, ui::CommandTarget& frame);

// The file of that name in the working folder (the bare name while no folder is known).
std::string GeneratedFilePath(const char* name);

// Replaces the generated program whole. A file the operator made read-only (its owner write
// bit clear) is refused like one that cannot be written: the read-only message of that name,
// nothing written. False when refused.
bool WriteGeneratedProgram(const std::string& path, const std::string& text, bool tempN);

// Makes the file the document: its path into g_programPath, then the document's open.
bool OpenGeneratedProgram(const std::string& path);

// Gives the keyboard focus to the panel's Run button.
void FocusPanelRun();
