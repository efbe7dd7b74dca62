// Machine-state settings files: M-code output words, work offsets, operating time and piece
// counts, input polarities, soft limits and the positions saved at the last exit.
#include "core/machine_files.h"

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <string_view>
#include <system_error>

#include "core/axis_counters.h"
#include "core/card_account.h"
#include "core/card_link.h"
#include "core/log.h"
#include "core/options.h"
#include "core/settings_format.h"
#include "core/state.h"
#include "platform/sys/files.h"

using settings_format::CFormat;
using settings_format::Field;
using settings_format::Fields;
using settings_format::Line;
using settings_format::Lines;
using settings_format::ReadSettingsFile;
using settings_format::ReplaceSettingsFile;
using settings_format::WholePart;

namespace {

// A position or counter file left unwritten (disk full, read-only folder) keeps an old
// position: the operator is told in the status bar and the day's log, with the reason.
bool Saved(const std::string& path, std::string_view content) {
    // Cleared first, so that a failure which sets no error code shows "?" as its reason instead of
    // an error left over from some earlier call.
    errno = 0;
    if (ReplaceSettingsFile(path, content)) return true;
    // Taken right after the failed call, because the string building below may change errno.
    const int err = errno;
    if (path.empty()) return false;  // no settings read yet: there is no file to speak of
    const size_t slash = path.find_last_of("/\\");
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    const std::string reason = err ? std::generic_category().message(err) : std::string("?");
    const std::string text = name + (g_chineseUi.load() == 1 ? " 无法保存: " : " could not be saved: ") + reason;
    WriteLog(text);
    SetStatusText(1, text.c_str());
    return false;
}

}  // namespace

std::string g_ioPortPath;
std::string g_positionsPath;
std::string g_timesPath;
std::string g_squareCirclePath;
std::string g_ioPortStatePath;
std::string g_softLimitPath;
// Static storage starts zeroed, so a row no key has filled is an empty string, which is how
// WriteIoPort recognises an unset word.
char g_ioPortRows[100][kIoPortRowChars];
char g_ioPortDirRows[6][kIoPortDirChars];
float g_workOffsetG54[6];
float g_workOffsetG55[6];
float g_workOffsetG56[6];
float g_workOffsetG57[6];
float g_workOffsetG58[6];
float g_workOffsetG59[6];
float g_storedMachinePos[6];
std::atomic<float> g_activeWcsOffset[6];
std::string g_positionsTextLine;
std::atomic<int> g_operatingHours;
std::atomic<int> g_operatingMinutes;
std::atomic<int> g_pieceCount;
std::atomic<int> g_totalCount;
std::atomic<float> g_timesF5;
std::atomic<int> g_pieceIncrement;
std::atomic<int> g_currentWcs;
std::atomic<int> g_inputPolarity[18];
int g_ioPortStateExtra[2];
std::atomic<int> g_softLimitOn;
std::atomic<float> g_savedAbsPosX;
std::atomic<float> g_savedAbsPosY;
std::atomic<float> g_softLimitMaxX;
std::atomic<float> g_softLimitMaxY;
std::atomic<float> g_softLimitMaxZ;
std::atomic<float> g_softLimitMinX;
std::atomic<float> g_softLimitMinY;
std::atomic<float> g_softLimitMinZ;
float g_savedAxisPos[6];
int g_softLimitL1Ints[3];
float g_softLimitL1Floats[5];
float g_polarCenter[2];
int g_softLimitL1F22;
float g_softLimitL1F23;
std::atomic<float> g_polarAngleY;
float g_softLimitL1F25;
std::atomic<float> g_polarAngleC;
float g_softLimitL1F27;
float g_softLimitL3Kept[4];

namespace {

const char* const kDirKeys[6] = {"RIGHT", "LEFT", "UP", "DOWN", "START", "STOP"};

// Cuts src to size - 1 characters and adds the NUL, so a direction slot of 4 turns "12345" into
// "123". The size must be at least 1, since size - 1 would wrap at 0.
void CopyCut(char* dst, size_t size, std::string_view src) {
    size_t n = std::min(size - 1, src.size());
    std::memcpy(dst, src.data(), n);
    dst[n] = '\0';
}

// The fields refer to the array's elements, so one table serves both for scanning into the
// variables and for printing them. The array must outlive the Fields made from it.
Fields Six(float* v) { return {v[0], v[1], v[2], v[3], v[4], v[5]}; }
Fields Six(std::atomic<float>* v) { return {v[0], v[1], v[2], v[3], v[4], v[5]}; }

// ReadPositions and WritePositions share this table, so its order is the file's layout: six work
// offsets G54 to G59, the stored position, the active offset, then one word. Moving an entry makes
// existing files load into the wrong variables.
Lines PositionsLines() {
    const char* six = "%f,%f,%f,%f,%f,%f\n";
    return {{six, Six(g_workOffsetG54)}, {six, Six(g_workOffsetG55)},   {six, Six(g_workOffsetG56)},
            {six, Six(g_workOffsetG57)}, {six, Six(g_workOffsetG58)},   {six, Six(g_workOffsetG59)},
            {six, Six(g_storedMachinePos)}, {six, Six(g_activeWcsOffset)}, {"%s\n", {g_positionsTextLine}}};
}

Lines TimesLines() {
    return {{"%d,%d,%d,%d,%f\n", {g_operatingHours, g_operatingMinutes, g_pieceCount, g_totalCount, g_timesF5}},
            {"%d,%d\n", {g_pieceIncrement, g_currentWcs}}};
}

Lines IoPortStateLines() {
    Fields first, second;
    for (int i = 0; i < 10; ++i) first.emplace_back(g_inputPolarity[i]);
    for (int i = 10; i < 18; ++i) second.emplace_back(g_inputPolarity[i]);
    second.emplace_back(g_ioPortStateExtra[0]);
    second.emplace_back(g_ioPortStateExtra[1]);
    const char* ten = "%d,%d,%d,%d,%d,%d,%d,%d,%d,%d\n";
    return {{ten, first}, {ten, second}};
}

// Line 1 of "softlimit.dat"; the reader's format allows any white space where the writer puts
// two blanks.
Line SoftLimitLine1() {
    return {"%d,%f,%f,%f,%f,%f,%f,%f,%f,%d,%d,%d,%f,%f,%f,%f,%f,%f,%f,%f,%f,%d,  %f,%f,%f,%f,%f\n",
            {g_softLimitOn,          g_savedAbsPosX,         g_savedAbsPosY,         g_softLimitMaxX,
             g_softLimitMaxY,        g_savedAxisPos[0],      g_savedAxisPos[1],      g_savedAxisPos[2],
             g_savedAxisPos[3],      g_softLimitL1Ints[0],   g_softLimitL1Ints[1],   g_softLimitL1Ints[2],
             g_softLimitL1Floats[0], g_softLimitL1Floats[1], g_softLimitL1Floats[2], g_softLimitL1Floats[3],
             g_softLimitL1Floats[4], g_savedAxisPos[4],      g_savedAxisPos[5],      g_polarCenter[0],
             g_polarCenter[1],       g_softLimitL1F22,       g_softLimitL1F23,       g_polarAngleY,
             g_softLimitL1F25,       g_polarAngleC,          g_softLimitL1F27}};
}

// Piece count, four jog steps, four teach steps and one coefficient. ReadSoftLimit and
// WriteSoftLimit each list the fields themselves, so a change here has to be made in both lists.
const char* const kSoftLimitLine2 = "%d,%f,%f,%f,%f,%f,%f,%f,%f,%f\n";
// 1: the position was unknown when the file was saved.
const char* const kSoftLimitUnknownLine = "%d\n";

Line SoftLimitLine3() {
    return {"%f,%f,%f,%f,%f,%f,%f,%f\n",
            {g_softLimitMaxZ, g_softLimitL3Kept[0], g_softLimitL3Kept[1], g_softLimitL3Kept[2],
             g_softLimitMinX, g_softLimitMinY, g_softLimitMinZ, g_softLimitL3Kept[3]}};
}

// Millimetres (degrees) in pulses. Without a unit per pulse ("Options.dat" missing) a position
// cannot be converted and counts as 0 rather than as an overflowed count.
double Pulses(double mm, double unit) { return unit > 0.0 ? mm / unit : 0.0; }

// Half away from zero.
int RoundHalfAway(double v) { return WholePart(v < 0 ? v - 0.5 : v + 0.5); }

}  // namespace

void FormMachineStatePaths(const std::string& workFolder) {
    g_ioPortPath = sys::JoinPath(workFolder, "IOport.dat");
    g_positionsPath = sys::JoinPath(workFolder, "positions.dat");
    g_timesPath = sys::JoinPath(workFolder, "times.dat");
}

// Until this has run the paths here are empty, and a failed WriteSoftLimit on such a path returns
// false without a status text or log entry.
void FormLateMachineStatePaths(const std::string& workFolder) {
    g_squareCirclePath = sys::JoinPath(workFolder, "squre_cir.dat");
    g_ioPortStatePath = sys::JoinPath(workFolder, "IOportstate.dat");
    g_softLimitPath = sys::JoinPath(workFolder, "softlimit.dat");
}

// --- "IOport.dat" ---

int MatchIoPortKey(const char* key) {
    // Exactly "M", two digits and the NUL, which is enough because m stops at 99.
    char code[4];
    // The lowest number wins, not the leftmost code: a key holding "M08 M07" gives 7. Codes are
    // compared with two digits, so "M7" matches nothing, and strstr is case-sensitive, so the key
    // must already be in upper case.
    for (int m = 3; m <= 99; ++m) {
        if (m == 17 || m == 30) continue;
        std::snprintf(code, sizeof code, "M%02d", m);
        if (std::strstr(key, code)) return m;
    }
    // Reached only when no M-code matched. The table order decides between several words, so a key
    // with both UP and RIGHT gives 100, for RIGHT.
    for (int d = 0; d < 6; ++d)
        if (std::strstr(key, kDirKeys[d])) return 100 + d;
    return -1;
}

bool ReadIoPort(const std::string& path) {
    auto text = ReadSettingsFile(path);
    if (!text) {
        core::Message("Can not open file: IOport.dat!");
        return false;
    }
    sys::LineReader reader(*text);
    std::string line;
    // Blank lines and lines without a colon use up the limit too, since n counts the lines read
    // and not the entries found.
    for (int n = 0; n < kIoPortLinesExamined && reader.Next(line); ++n) {
        // A longer line is cut at 64 characters, a longer value at the slot's size.
        if (line.size() > kIoPortLineChars) line.resize(kIoPortLineChars);
        // Values are raised to upper case along with the keys. The cast matters because toupper is
        // undefined for negative char values, which bytes above 127 can be.
        for (char& c : line) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        const size_t colon = line.find(':');
        if (colon == std::string::npos) continue;
        const std::string key = line.substr(0, colon);
        // The value is the first run of characters after the colon without a blank, comma, tab or
        // carriage return: "m07: 12,5" stores "12" in row 7.
        const size_t start = line.find_first_not_of(" ,\t\r", colon + 1);
        if (start == std::string::npos) continue;  // a key without a value changes nothing
        const size_t end = line.find_first_of(" ,\t\r", start);
        const std::string_view value =
            std::string_view(line).substr(start, end == std::string::npos ? std::string::npos : end - start);
        const int slot = MatchIoPortKey(key.c_str());
        if (slot < 0) continue;
        // Slots below 100 are M-code rows and 100 to 105 direction rows, so "LEFT:ON" gives slot
        // 101 and fills row 1. When a key occurs twice, the later line overwrites the earlier one.
        if (slot < 100) CopyCut(g_ioPortRows[slot], kIoPortRowChars, value);
        else CopyCut(g_ioPortDirRows[slot - 100], kIoPortDirChars, value);
    }
    return true;
}

bool WriteIoPort(const std::string& path) {
    std::string out;
    // Empty rows are left out. The file is rebuilt from the rows alone, so lines of the old file
    // that matched no key do not survive a write.
    for (int m = 3; m <= 99; ++m)
        if (m != 17 && m != 30 && g_ioPortRows[m][0]) out += CFormat("M%02d:%s\n", m, g_ioPortRows[m]);
    for (int d = 0; d < 6; ++d)
        if (g_ioPortDirRows[d][0]) out += CFormat("%s:%s\n", kDirKeys[d], g_ioPortDirRows[d]);
    // Goes past Saved, so a failure here shows no status text and only the return value tells the
    // caller.
    return ReplaceSettingsFile(path, out);
}

// --- "positions.dat" ---

bool ReadPositions(const std::string& path) {
    const bool read = settings_format::ReadLayout(path, "cann't open file 'positions.dat'", PositionsLines());
    for (int i = 0; i < 6; ++i) {
        g_storedMachinePos[i] = 0.0f;
        g_activeWcsOffset[i] = 0.0f;
    }
    return read;
}

bool WritePositions(const std::string& path) {
    return Saved(path, settings_format::PrintLines(PositionsLines()));
}

// --- "times.dat" ---

bool ReadTimes(const std::string& path) {
    // The comment line the writer adds after line 2 is never reached.
    const bool read = settings_format::ReadLayout(path, "cann't open file 'times.dat'", TimesLines());
    // Runs after a failed read as well, so the zero the counter starts with becomes 1. A 0 or 5
    // from the file is also replaced by 1.
    if (g_pieceIncrement.load() != 1 && g_pieceIncrement.load() != 2) g_pieceIncrement = 1;
    return read;
}

bool WriteTimes(const std::string& path) {
    std::string out = settings_format::PrintLines(TimesLines());
    // The text explains to a person editing the file that the number is how much the piece count
    // grows with each full program run.
    out += CFormat("上述%d:表示运行整个程序计件递增数量\n", g_pieceIncrement.load());
    return Saved(path, out);
}

// --- "IOportstate.dat" ---

bool ReadIoPortState(const std::string& path) {
    return settings_format::ReadLayout(path, "cann't open file 'IOportstate.dat'", IoPortStateLines());
}

bool WriteIoPortState(const std::string& path) {
    return ReplaceSettingsFile(path, settings_format::PrintLines(IoPortStateLines()));
}

// --- "softlimit.dat" ---

bool ReadSoftLimit(const std::string& path) {
    auto text = ReadSettingsFile(path);
    // The piece count and jog steps are taken only from a line 2 that holds them.
    int pieces = 0;
    int unknown = 0;  // the fourth line, only in a file saved with the position unknown
    float steps[4] = {g_jogStepPreset1, g_jogStepPreset2, g_jogStepPreset3, g_jogStepPreset4};
    const float firstStep = steps[0];
    // Zeroed so that a first step above 0.0001 can only have come from the file; firstStep keeps
    // the current value for a line that ends before it.
    steps[0] = 0.0f;
    const Lines lines = {SoftLimitLine1(),
                         {kSoftLimitLine2,
                          {pieces, steps[0], steps[1], steps[2], steps[3], g_teachStep[0], g_teachStep[1],
                           g_teachStep[2], g_teachStep[3], g_coefficientA}},
                         SoftLimitLine3(),
                         {kSoftLimitUnknownLine, {unknown}}};
    std::vector<int> filled;
    // A file that opens but yields nothing to the scan counts as unread too, and gets the same
    // message as a missing one.
    const bool read = text && settings_format::ScanStream(*text, lines, &filled) > 0;
    if (read) {
        const int n = filled[1];
        if ((n >= 1 && pieces > 0) || (n >= 2 && steps[0] > 0.0001f)) {
            g_pieceCount = pieces;
            g_jogStepPreset1 = n >= 2 ? steps[0] : firstStep;
            g_jogStepPreset2 = steps[1];
            g_jogStepPreset3 = steps[2];
            g_jogStepPreset4 = steps[3];
        }

        const double mmX = g_mmPerPulseX, mmY = g_mmPerPulseY, mmZ = g_mmPerPulseZ;
        const double mmC = g_mmPerPulseC, mmA = g_mmPerPulseA, mmB = g_mmPerPulseB;
        g_savedAbsPosX = g_savedAxisPos[0];
        g_savedAbsPosY = g_savedAxisPos[1];
        // At 0.01 mm per pulse, 1.006 mm is 100.6 pulses: g_absPulsesX takes the whole part, 100,
        // while g_posX adds 0.5 first and becomes 101.
        g_absPulsesX = WholePart(Pulses(g_savedAxisPos[0], mmX));
        g_absPulsesY = WholePart(Pulses(g_savedAxisPos[1], mmY));
        g_posX = WholePart(Pulses(g_savedAxisPos[0], mmX) + 0.5);
        g_posY = WholePart(Pulses(g_savedAxisPos[1], mmY) + 0.5);
        // Z and C can be negative and still round to the nearest pulse: -100.6 becomes -101.1 and
        // then -101.
        g_posZ = RoundHalfAway(Pulses(g_savedAxisPos[2], mmZ));
        g_posC = RoundHalfAway(Pulses(g_savedAxisPos[3], mmC));
        g_posA = WholePart(Pulses(g_savedAxisPos[4], mmA) + 0.5);
        // Computed back from the rounded counters, so the stored position lies on whole pulses:
        // 1.006 mm becomes 1.01 at 0.01 mm per pulse. The mode must be tested before it is cleared
        // at the end.
        if (g_absCoordMode.load() == 1) {
            g_storedMachinePos[0] = static_cast<float>(g_posX * mmX);
            g_storedMachinePos[1] = static_cast<float>(g_posY * mmY);
            g_storedMachinePos[2] = static_cast<float>(g_posZ * mmZ);
            g_storedMachinePos[3] = static_cast<float>(g_posC * mmC);
            g_storedMachinePos[4] = static_cast<float>(g_posA * mmA);
            g_storedMachinePos[5] = static_cast<float>(g_posB * mmB);
        }
        // The saved position is where the counters stood, not where the card did: the operator
        // is told at once, and what trusts the position waits for homing or zeroing.
        if (filled[3] >= 1 && unknown == 1) AccountPositionUnknown(true);
    } else {
        core::Message("cann't open file softlimit.dat");
    }
    g_softLimitOn = 0;
    g_absCoordMode = 0;
    return read;
}

bool WriteSoftLimit(const std::string& path) {
    int pieces = g_pieceCount;
    float steps[4] = {g_jogStepPreset1, g_jogStepPreset2, g_jogStepPreset3, g_jogStepPreset4};
    Line l1 = SoftLimitLine1();
    Line l3 = SoftLimitLine3();
    std::string out = settings_format::Print(l1.format, l1.fields);
    // The field order must match the second line in ReadSoftLimit, which scans with the same
    // format.
    out += settings_format::Print(kSoftLimitLine2, {pieces, steps[0], steps[1], steps[2], steps[3], g_teachStep[0],
                                                    g_teachStep[1], g_teachStep[2], g_teachStep[3], g_coefficientA});
    out += settings_format::Print(l3.format, l3.fields);
    // Only a position nobody knows adds a line: every other file keeps its three.
    int unknown = 1;
    // The reader acts on this line only if it is present and holds 1. Without it, its flag keeps
    // the initial 0 and the position counts as known.
    if (g_linkPositionUnknown.load() == 1) out += settings_format::Print(kSoftLimitUnknownLine, {unknown});
    return Saved(path, out);
}
