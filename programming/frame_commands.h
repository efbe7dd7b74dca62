// The main frame's output, view and settings commands, and the document's laser-power and
// special-process commands.
#pragma once

class CMainFrame;
namespace ui { class CommandTarget; }

// Adds the frame's commands to its command map (the coordinate bar's zero button included).
void AddFrameCommands(CMainFrame& frame);
// Adds the laser-power (32873) and special-process (32899) commands to the document.
void AddDocumentSettingsCommands(ui::CommandTarget& document);

// The frame's commands, callable from tests on the UI thread.
void OnLaserOn();
void OnLaserOff();
void OnGasOn();
void OnGasOff();
void OnShutterOpen();
void OnShutterClose();
void OnM50();
void OnM55();
void OnFollowerOff();
void OnSlagOff();
void OnSlagToggle();
void OnFollowerToggle();
void OnLaserToggle();
void OnGasToggle();
void OnShutterToggle();
void OnM50Button();
void OnM03Toggle();
void OnM05Toggle();
void OnCameraOn();
void OnCameraOff();
void OnCameraToggle();
void OnZoom(double zoom);
void OnZeroCoordinates();
void OnCostEstimate();
void OnShowHideProgram();
void OnSoftLimitSettings();

// The last G21/G22 word the cost estimate read (21 or 22; 21 at start).
int CostEstimateUnitWord();
