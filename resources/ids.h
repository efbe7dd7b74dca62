// Resource ids of Orvex: commands, dialogs, the controls other modules address, bitmaps.
// The numbers are the ones stored files, peers and the other modules use; never renumber.
#pragma once

namespace res {

// --- framework commands ---
constexpr int kCmdFileNew = 57600;
constexpr int kCmdFileOpen = 57601;
constexpr int kCmdFileSave = 57603;
constexpr int kCmdFileMru1 = 57616;  // first entry of the recent-file list (six entries)
constexpr int kCmdAppAbout = 57664;
constexpr int kCmdAppExit = 57665;

// --- output commands of the main frame ---
constexpr int kCmdLaserOn = 32813;        // M07
constexpr int kCmdLaserOff = 32825;       // M08
constexpr int kCmdGasOn = 32814;          // M09
constexpr int kCmdGasOff = 32815;         // M10
constexpr int kCmdShutterOpen = 32816;    // M91
constexpr int kCmdShutterClose = 32817;   // M92
constexpr int kCmdM50 = 32833;
constexpr int kCmdM55 = 32834;
constexpr int kCmdFollowerOff = 32836;    // M65
constexpr int kCmdSlagOff = 32838;        // M79
constexpr int kCmdSlagToggle = 32837;     // M77 / M79
constexpr int kCmdFollowerToggle = 32835; // M60 / M65
constexpr int kCmdLaserToggle = 32868;
constexpr int kCmdGasToggle = 32869;
constexpr int kCmdShutterToggle = 32870;
constexpr int kCmdM50Button = 32841;
constexpr int kCmdM03Toggle = 32826;      // M03 / M04; also the panel's "M" button
constexpr int kCmdM05Toggle = 32828;      // M05 / M06; also the panel's "M5" button

// --- view and run commands ---
constexpr int kCmdCameraOn = 32846;
constexpr int kCmdCameraOff = 32856;
constexpr int kCmdCameraToggle = 32875;
constexpr int kCmdZoom1 = 32860;
constexpr int kCmdZoom2 = 32861;
constexpr int kCmdZoom10 = 32863;
constexpr int kCmdSimulate = 32862;
constexpr int kCmdRunWhole = 32784;       // F4
constexpr int kCmdDryRun = 32771;         // Ctrl+T
constexpr int kCmdFrameCheck = 32897;
constexpr int kCmdCostEstimate = 32824;
constexpr int kCmdCheckProgram = 32780;   // Ctrl+C
constexpr int kCmdHoming = 32785;         // Ctrl+E
constexpr int kCmdRunCaretLine = 32792;
constexpr int kCmdRunFromCaret = 32830;   // Ctrl+D
constexpr int kCmdSingleBlock = 32895;
constexpr int kCmdSaveBreakpoint = 32779; // Ctrl+Z
constexpr int kCmdShowHideProgram = 32885;

// --- settings commands ---
constexpr int kCmdIoPort = 32849;
constexpr int kCmdDelays = 32851;
constexpr int kCmdCameraParams = 32876;
constexpr int kCmdMotionParams = 32774;
constexpr int kCmdHeadPark = 32884;
constexpr int kCmdLogicProgram = 32904;
constexpr int kCmdSoftLimit = 32803;
constexpr int kCmdPowerSupply = 32857;    // no effect
constexpr int kCmdJumpMachining = 32898;  // no effect
constexpr int kCmdManualMove = 32776;     // no effect
constexpr int kCmdLaserPowerParams = 32873;
constexpr int kCmdSpecialProcess = 32899;
constexpr int kCmdWorkCoords = 32790;     // G54..G59 origins

// --- document commands ---
constexpr int kCmdToRelative = 32852;
constexpr int kCmdToAbsolute = 32853;
constexpr int kCmdArrayCopy = 32896;
constexpr int kCmdMergeStations = 32900;
constexpr int kCmdScribeProgram = 32854;
constexpr int kCmdRectWeldProgram = 32866;
constexpr int kCmdCircleWeldProgram = 32867;
constexpr int kCmdPipeIntersectProgram = 32887;
constexpr int kCmdCylinderCutProgram = 32893;
constexpr int kCmdBusbarWeldProgram = 32894;
constexpr int kCmdSquareTubeProgram = 32905;  // routed, no menu item
constexpr int kCmdTeachProgram = 32865;
constexpr int kCmdGraphicAutoProgram = 32823;
constexpr int kCmdPartShapeLibrary = 32891;

// --- menus, accelerators, toolbar, strings ---
constexpr int kMainResource = 128;  // menu, accelerator table, toolbar and title string

// --- dialogs ---
constexpr int kDlgAbout = 100;
constexpr int kDlgArray = 130;
constexpr int kDlgPanel = 131;
constexpr int kDlgMotionParams = 132;
constexpr int kDlgHoming = 136;
constexpr int kDlgSpecialProcess = 144;
constexpr int kDlgWorkCoords = 139;
constexpr int kDlgLogicProgram = 145;
constexpr int kDlgIoPort = 146;
constexpr int kDlgPassword = 147;
constexpr int kDlgDelays = 148;
constexpr int kDlgCamera = 176;
constexpr int kDlgPark = 189;
constexpr int kDlgPositionBar = 190;
constexpr int kDlgLeftBar = 287;
constexpr int kDlgStartStage = 289;
constexpr int kDlgEndStage = 290;
constexpr int kDlgDotStage = 295;
// Settings dialogs that nothing opens.
constexpr int kDlgServoModel = 135;
constexpr int kDlgUserLevel = 172;
constexpr int kDlgSoftLimit = 185;
constexpr int kDlgGalvoWeld = 198;
constexpr int kDlgPowerFrequency = 296;

// --- standard buttons ---
constexpr int kIdOk = 1;
constexpr int kIdCancel = 2;
constexpr int kIdLabel = -1;  // a label no code addresses

// --- coordinate bar 190 ---
constexpr int kBarZero = 1324;      // zero coordinates
constexpr int kBarPosX = 1326;
constexpr int kBarPosY = 1327;
constexpr int kBarPosZ = 1328;
constexpr int kBarPosC = 1329;
constexpr int kBarPosA = 1330;
constexpr int kBarPosB = 1331;      // the sixth axis, labelled V
constexpr int kBarFeed = 1281;      // path feed, mm/min
constexpr int kBarPower = 1332;     // laser power, percent
constexpr int kBarDuty = 1333;      // PWM duty, percent

// --- operation panel 131 ---
constexpr int kPanelRun = 1007;
constexpr int kPanelPause = 1047;
constexpr int kPanelContinue = 1049;
constexpr int kPanelBack = 1119;
constexpr int kPanelEnd = 1168;
constexpr int kPanelReturnToStart = 1050;
constexpr int kPanelStop = 1167;
constexpr int kPanelOverrideSlider = 1000;
constexpr int kPanelSpeedDown = 1001;
constexpr int kPanelSpeedUp = 1002;
constexpr int kPanelOverrideEdit = 1113;
constexpr int kPanelRepeatCombo = 1282;
constexpr int kPanelDwellEdit = 1325;
constexpr int kPanelClearCounter = 1243;
constexpr int kPanelPieceCount = 1244;
constexpr int kPanelTotalCount = 1245;
constexpr int kPanelJogSpeed = 1169;
constexpr int kPanelSlowJog = 1203;
constexpr int kPanelDaHold = 1204;
constexpr int kPanelRecordField = 1114;  // teach node number
constexpr int kPanelMoveToNode = 1362;
constexpr int kPanelCardCombo = 1223;
constexpr int kPanelLayerEdit = 1121;
constexpr int kPanelFullCircle = 1449;
constexpr int kPanelSkewAngle = 1152;

// --- password dialog 147 ---
constexpr int kPasswordEdit = 1221;

// --- bitmaps: toolbar faces ---
constexpr int kBmpOpen = 364;
constexpr int kBmpSave = 365;
constexpr int kBmpMotionParams = 366;
constexpr int kBmpHoming = 367;
constexpr int kBmpIoPort = 368;
constexpr int kBmpAutoProgram = 369;
constexpr int kBmpLaserPower = 370;
constexpr int kBmpDryRun = 371;
constexpr int kBmpTeachOn = 307;
constexpr int kBmpTeachOff = 308;
constexpr int kBmpLaserOn = 164;
constexpr int kBmpLaserOff = 165;
constexpr int kBmpGasOn = 167;
constexpr int kBmpGasOff = 168;
constexpr int kBmpShutterOpen = 162;
constexpr int kBmpShutterClosed = 163;
constexpr int kBmpM50On = 218;
constexpr int kBmpM50Off = 219;
constexpr int kBmpSlagOff = 358;
constexpr int kBmpSlagOn = 359;
constexpr int kBmpFollowerOff = 230;
constexpr int kBmpFollowerOn = 231;
constexpr int kBmpM03 = 318;
constexpr int kBmpM04 = 319;
constexpr int kBmpM05 = 320;
constexpr int kBmpM06 = 321;
constexpr int kBmpProgramShown = 310;
constexpr int kBmpProgramHidden = 311;
// --- bitmaps: frame and views ---
constexpr int kBmpZeroButton = 263;  // face of button 1324
constexpr int kBmpToolHead = 188;    // tool-head marker, drawn by exclusive or; tip at (8, 37)

// --- bitmaps: panel faces known by name; numbered here, clear of the numbered faces ---
constexpr int kBmpRun = 2001;        // "IDB_RUN"
constexpr int kBmpRunF = 2002;       // "IDB_RUNF"
constexpr int kBmpRunD = 2003;       // "IDB_RUND"
constexpr int kBmpPause = 2004;      // "IDB_PAUSE"
constexpr int kBmpPauseX = 2005;     // "IDB_PAUSEX"
constexpr int kBmpPauseF = 2006;     // "IDB_PAUSEF"
constexpr int kBmpContinue = 2007;   // "IDB_CONTINUE"
constexpr int kBmpContinueX = 2008;  // "IDB_CONTINUEX"
constexpr int kBmpContinueF = 2009;  // "IDB_CONTINUEF"
constexpr int kBmpBefore = 2010;     // "IDB_BEFORE"
constexpr int kBmpBeforeF = 2011;    // "IDB_BEFOREF"
constexpr int kBmpBeforeD = 2012;    // "IDB_BEFORED"
constexpr int kBmpMUp = 2013;        // "MU"
constexpr int kBmpMDown = 2014;      // "MD"
constexpr int kBmpM5Up = 2015;       // "M5U"
constexpr int kBmpM5Down = 2016;     // "M5D"

// Id of a face that is known by name ("IDB_RUNF", "MU"); 0 when the name is unknown.
int BitmapIdByName(const char* name);

}  // namespace res
