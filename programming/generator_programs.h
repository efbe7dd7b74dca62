// The program texts of the generators and the logic snippets, built whole in memory, and the
// two settings files of the generators ("squre_cir.dat", "carddata.dat").
#pragma once
#include <atomic>
#include <optional>
#include <string>
#include <vector>

// The longest length a generator or a setting takes, mm: no table reaches farther, and a
// program's coordinates stay within it.
constexpr double kLongestLengthMm = 100000.0;
// The least size of a generated cut, mm: the programs write three decimals.
constexpr double kLeastCutMm = 0.001;

// --- "squre_cir.dat" line 1: rectangle and circle welds ---
extern std::atomic<float> g_rectWeldLength;     // mm, along X
extern std::atomic<float> g_rectWeldHeight;     // mm, along Y
extern std::atomic<float> g_rectWeldRadius;     // mm, corner radius
extern std::atomic<float> g_rectWeldOverlap;    // mm, beyond the start
extern std::atomic<int> g_rectWeldSpeed;        // mm/min
extern std::atomic<float> g_circleWeldRadius;   // mm
extern std::atomic<float> g_circleWeldOverlap;  // degrees
extern std::atomic<int> g_circleWeldSpeed;      // mm/min
// --- line 2: tube intersection ---
extern std::atomic<float> g_tubeMainDiameter;    // mm, D
extern std::atomic<float> g_tubeBranchDiameter;  // mm, d
extern std::atomic<float> g_tubeAngle;           // degrees, Q
extern std::atomic<float> g_tubeEccentricity;    // mm, e
extern std::atomic<float> g_tubeWeldOverlap;     // degrees
extern std::atomic<int> g_tubeAxisChoice;        // 0 "(X移动)C", 1 "(X移动)Y", 2 "YC"
extern std::atomic<int> g_tubeProcess;           // 0 weld, 1 main-pipe hole, 2 branch-pipe end
// --- line 3: square tube ---
extern std::atomic<float> g_squareTubeWidth;   // mm, D
extern std::atomic<float> g_squareTubeHeight;  // mm, H
extern std::atomic<float> g_squareTubeAngle;   // degrees, Q
extern std::atomic<float> g_squareTubeLift;    // mm, Z lift
extern std::atomic<float> g_squareTubeSpeed;   // mm/min, V
extern std::atomic<int> g_squareTubeMode;      // 0 XYC with height follower, 1 four axes

// Reads all three lines into the values above; false (values as they were) when the file
// cannot be read.
bool ReadSquareCircle(const std::string& path);
// Writes all three lines from the values above; false when it cannot be written.
bool WriteSquareCircle(const std::string& path);

// --- "carddata.dat": the scribing values ---
constexpr int kScribeListChars = 199;  // characters of one spacing list
constexpr int kScribeMaxValues = 50;   // values of one spacing list
constexpr int kScribeMaxCount = 49;    // lines in one direction
struct ScribeSettings {
    double speed = 0;       // mm/min (stored as an integer)
    int vertical = 0;       // vertical line count nV
    int horizontal = 0;     // horizontal line count nH
    double lengthX = 0;     // mm, the plate
    double widthY = 0;      // mm
    double overX = 0;       // mm, overshoot beyond the plate
    double overY = 0;       // mm
    int order = -1;         // 0 left to right, 1 right to left
    std::string lengths;    // piece lengths along X, as typed
    std::string widths;     // piece widths along Y, bottom to top
    int startTop = 0;       // "起点在上", not stored
    int keepLaserOn = 0;    // "空走不关激光", not stored
};
bool ReadCardData(const std::string& path, ScribeSettings& s);
bool WriteCardData(const std::string& path, const ScribeSettings& s);

// The number of values of a spacing list (pieces between blanks, commas and tabs).
int CountListValues(const std::string& list);
// True when every entry of a list is a whole finite number (no trailing text).
bool ListHoldsOnlyNumbers(const std::string& list);
// The values of a spacing list as typed, before the generator takes them as floats: each
// piece's leading number, 0 when it has none, infinite when it is beyond any double.
std::vector<double> ListValues(const std::string& list);

// The scribing program; nothing (and which message) when the spacings exceed the plate.
struct ScribeResult {
    std::optional<std::string> program;
    const char* errorChinese = nullptr;
    const char* errorEnglish = nullptr;
};
ScribeResult BuildScribeProgram(const ScribeSettings& s);

// The weld layer 1 codes as the teach writer writes them (forced).
std::string WeldLayerOneCodes();

std::string BuildRectWeldProgram(double length, double height, double radius, double overlap);
std::string BuildCircleWeldProgram(double radius, double overlapDeg, int speed, bool startAtCentre);

// Nothing when a point leaves the main pipe (the eccentricity message is the caller's).
std::optional<std::string> BuildTubeProgram(double mainD, double branchD, double angleDeg, double ecc,
                                            double overlapDeg, int axisChoice, int process);
std::string BuildSquareTubeProgram(double width, double height, double angleDeg, double lift, double speed);
// The cylinder's cut; the caller refuses an angle whose tangent is 1e-6 or less.
std::string BuildCylinderProgram(double angleDeg, double radius, int axes);
bool CylinderAngleUsable(double angleDeg);

// The busbar program of pitch H (already raised to 1 when below 0.001), total length L, the
// distances Lk and the taught positions Pk.
std::string BuildBusbarProgram(double pitch, double total, const float l[4], const float p[4]);

// The 1-based line the snippet becomes, for the mode (0 at line N, 1 before the k-th contour,
// 2 after it) over the program lines.
int SnippetLine(int mode, int lineN, int before, int after, const std::vector<std::string>& lines);
// The program with the snippet as line `at` (1-based, 1..lines+1).
std::string InsertSnippetText(const std::vector<std::string>& lines, int at, const std::string& snippet);
