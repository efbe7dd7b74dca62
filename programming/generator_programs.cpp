// The generators' program texts and their two settings files.
#include "programming/generator_programs.h"

#include <stdio.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "core/geometry.h"
#include "core/settings.h"
#include "core/settings_format.h"
#include "panel/teach_program.h"
#include "platform/sys/files.h"
#include "program/row_scan.h"

using settings_format::CFormat;

// Turns the parameters of scribing, welding, tube, cylinder and busbar jobs into G-code text, and
// keeps two sets of parameters in settings files. The atomics are the shared state behind the
// square and circle file, which is read into them and printed from them through one table. The
// builders take their sizes as arguments and return the program as a string without writing a
// file; only the laser-on and laser-off words and the weld layer codes come from outside. The
// scribing and tube builders can refuse their input, so their result must be tested before use.
// For snippets, a 1-based line is chosen first and the text is then rebuilt around it.
std::atomic<float> g_rectWeldLength{0}, g_rectWeldHeight{0}, g_rectWeldRadius{0}, g_rectWeldOverlap{0};
std::atomic<int> g_rectWeldSpeed{0};
std::atomic<float> g_circleWeldRadius{0}, g_circleWeldOverlap{0};
std::atomic<int> g_circleWeldSpeed{0};
std::atomic<float> g_tubeMainDiameter{0}, g_tubeBranchDiameter{0}, g_tubeAngle{0}, g_tubeEccentricity{0},
    g_tubeWeldOverlap{0};
std::atomic<int> g_tubeAxisChoice{0}, g_tubeProcess{0};
std::atomic<float> g_squareTubeWidth{0}, g_squareTubeHeight{0}, g_squareTubeAngle{0}, g_squareTubeLift{0},
    g_squareTubeSpeed{0};
std::atomic<int> g_squareTubeMode{0};

namespace {

// Reading and writing share this table, so its order and formats are the file layout. A value
// added in the middle would shift the ones after it when an existing file is read.
settings_format::Lines SquareCircleLines() {
    return {
        {"%f,%f,%f,%f,%d,%f,%f,%d\n",
         {g_rectWeldLength, g_rectWeldHeight, g_rectWeldRadius, g_rectWeldOverlap, g_rectWeldSpeed,
          g_circleWeldRadius, g_circleWeldOverlap, g_circleWeldSpeed}},
        {"%f,%f,%f,%f,%f,%d,%d\n",
         {g_tubeMainDiameter, g_tubeBranchDiameter, g_tubeAngle, g_tubeEccentricity, g_tubeWeldOverlap,
          g_tubeAxisChoice, g_tubeProcess}},
        {"%f,%f,%f,%f,%f,%d\n",
         {g_squareTubeWidth, g_squareTubeHeight, g_squareTubeAngle, g_squareTubeLift, g_squareTubeSpeed,
          g_squareTubeMode}},
    };
}

// A file that came with CR LF keeps its line ends when it is rewritten.
std::string LineEndsOf(const std::string& path, std::string text) {
    // The old file must be read before it is replaced. One CR LF anywhere in it is enough to
    // convert the new text, which must come with bare LF; without an old file the text stays as it
    // is.
    auto old = sys::ReadFile(sys::MapPath(path));
    if (!old || old->find("\r\n") == std::string::npos) return text;
    std::string out;
    for (char c : text) {
        if (c == '\n') out += '\r';
        out += c;
    }
    return out;
}

// A path with no file yet counts as writable; only an empty path or an existing read-only file is
// refused.
bool Writable(const std::string& path) {
    if (path.empty()) return false;
    const std::string mapped = sys::MapPath(path);
    return !(sys::FileExists(mapped) && sys::IsReadOnly(mapped));
}

// The leading decimal number of a piece, 0 when it has none (C locale); a number beyond any
// double is infinite, with its sign.
double LeadingNumber(std::string_view piece) {
    // from_chars takes a leading minus but no plus, so the plus is dropped first.
    if (!piece.empty() && piece.front() == '+') piece.remove_prefix(1);
    double v = 0;
    auto r = std::from_chars(piece.data(), piece.data() + piece.size(), v);
    // from_chars leaves v unchanged when the number is out of range, so size and sign are worked
    // out from the text: "-1e999" gives minus infinity, "1e-999" gives 0.
    if (r.ec == std::errc::result_out_of_range) {
        // Too small a number reads as 0; only a large exponent is beyond the range.
        const std::string_view digits(piece.data(), static_cast<size_t>(r.ptr - piece.data()));
        const size_t e = digits.find_first_of("eE");
        const bool large = e != std::string_view::npos && e + 1 < digits.size() && digits[e + 1] != '-';
        const double sign = !piece.empty() && piece.front() == '-' ? -1.0 : 1.0;
        v = large ? sign * HUGE_VAL : 0.0;
    }
    return v;
}

// Splits at runs of blanks, commas and tabs, so "10,,20 30" gives three pieces and no empty one.
// The views point into the list, which must outlive them.
std::vector<std::string_view> Pieces(const std::string& list) {
    std::vector<std::string_view> out;
    size_t i = 0;
    while (i < list.size()) {
        while (i < list.size() && std::strchr(" ,\t", list[i])) ++i;
        size_t b = i;
        while (i < list.size() && !std::strchr(" ,\t", list[i])) ++i;
        if (i > b) out.emplace_back(list.data() + b, i - b);
    }
    return out;
}

void Words(std::string& out, const char (*words)[kLaserWordChars], int count) {
    // The count comes from a global that is set elsewhere; the clamp keeps the loop within the
    // word table.
    count = std::clamp(count, 0, kLaserWords);
    for (int i = 0; i < count; ++i) out += CFormat("%s\n", words[i]);
}

}  // namespace

// True means that the file could be read, not that every value was found in it: the outcome of the
// scan is not looked at.
bool ReadSquareCircle(const std::string& path) {
    if (path.empty()) return false;
    auto text = settings_format::ReadSettingsFile(path);
    if (!text) return false;
    settings_format::ScanStream(*text, SquareCircleLines());
    return true;
}

bool WriteSquareCircle(const std::string& path) {
    if (!Writable(path)) return false;
    return settings_format::ReplaceSettingsFile(path, LineEndsOf(path, settings_format::PrintLines(SquareCircleLines())));
}

// Fills s over the values it already holds: a file that ends early leaves the later fields as the
// caller set them, and an unreadable one changes nothing.
bool ReadCardData(const std::string& path, ScribeSettings& s) {
    if (path.empty()) return false;
    auto text = settings_format::ReadSettingsFile(path);
    if (!text) return false;
    sys::LineReader reader(*text);
    std::string line;
    if (reader.Next(line)) {
        // The locals start from the present settings, so fields that a short line does not reach
        // get their own value back, at int or float precision. The counts and the order are
        // scanned straight into s.
        int speed = settings_format::WholePart(s.speed);
        float lx = static_cast<float>(s.lengthX), wy = static_cast<float>(s.widthY);
        float ox = static_cast<float>(s.overX), oy = static_cast<float>(s.overY);
        if (settings_format::Scan(line, "%d,%d,%d,%f,%f,%f,%f,%d", {speed, s.vertical, s.horizontal, lx, wy, ox, oy, s.order}) > 0) {
            s.speed = speed;
            s.lengthX = lx;
            s.widthY = wy;
            s.overX = ox;
            s.overY = oy;
        }
    }
    if (reader.Next(line)) s.lengths = line.substr(0, kScribeListChars);
    if (reader.Next(line)) s.widths = line.substr(0, kScribeListChars);
    return true;
}

// Writes the three lines that ReadCardData expects: the numbers, the lengths, the widths. The two
// must change together.
bool WriteCardData(const std::string& path, const ScribeSettings& s) {
    if (!Writable(path)) return false;
    // The sizes pass through float so that the file shows the value the generator works with:
    // 1234.567 is written as 1234.567017.
    std::string text = CFormat("%d,%d,%d,%f,%f,%f,%f,%d\n", settings_format::WholePart(s.speed), s.vertical, s.horizontal,
                               static_cast<double>(static_cast<float>(s.lengthX)), static_cast<double>(static_cast<float>(s.widthY)),
                               static_cast<double>(static_cast<float>(s.overX)), static_cast<double>(static_cast<float>(s.overY)),
                               s.order);
    text += s.lengths + "\n" + s.widths + "\n";
    return settings_format::ReplaceSettingsFile(path, LineEndsOf(path, text));
}

// Counts pieces, whether or not they are numbers: "10, abc" counts as 2.
int CountListValues(const std::string& list) { return static_cast<int>(Pieces(list).size()); }

// Stricter than ListValues, which reads "12mm" as 12: here the whole piece must be a number. An
// empty list passes, so a caller that needs values must count them too.
bool ListHoldsOnlyNumbers(const std::string& list) {
    for (std::string_view p : Pieces(list)) {
        if (!p.empty() && p.front() == '+') p.remove_prefix(1);
        double v = 0;
        auto r = std::from_chars(p.data(), p.data() + p.size(), v);
        // from_chars also accepts "inf" and "nan", hence the test for a finite value.
        if (r.ec != std::errc() || r.ptr != p.data() + p.size() || !std::isfinite(v)) return false;
    }
    return true;
}

std::vector<double> ListValues(const std::string& list) {
    std::vector<double> out;
    for (std::string_view p : Pieces(list)) out.push_back(LeadingNumber(p));
    return out;
}

// Reads the spacings, checks their sums against the plate, adds them up to line positions, then
// writes the horizontal lines followed by the vertical ones. On a refusal the program stays unset
// and the error texts are filled.
ScribeResult BuildScribeProgram(const ScribeSettings& s) {
    ScribeResult result;
    // The arrays start at 0, so a list shorter than its line count repeats the last position:
    // lengths "10,20" with four vertical lines give x = 10, 30, 30, 30.
    float L[kScribeMaxValues] = {}, W[kScribeMaxValues] = {};
    int n = 0;
    for (std::string_view p : Pieces(s.lengths))
        if (n < kScribeMaxValues) L[n++] = static_cast<float>(LeadingNumber(p));
    n = 0;
    for (std::string_view p : Pieces(s.widths))
        if (n < kScribeMaxValues) W[n++] = static_cast<float>(LeadingNumber(p));
    const int nV = std::clamp(s.vertical, 0, kScribeMaxCount);
    const int nH = std::clamp(s.horizontal, 0, kScribeMaxCount);
    const float lengthX = static_cast<float>(s.lengthX), widthY = static_cast<float>(s.widthY);
    const float overX = static_cast<float>(s.overX), overY = static_cast<float>(s.overY);

    // Only as many spacings as there are lines are summed; further list entries play no part. The
    // sums are taken before the signs are applied below, as the comparison needs them positive.
    float sumL = 0, sumW = 0;
    for (int j = 0; j < nV; ++j) sumL += L[j];
    for (int k = 0; k < nH; ++k) sumW += W[k];
    // Without lines in a direction the sum is set to the plate size, which the check below lets
    // through.
    if (nV == 0) sumL = lengthX;
    if (nH == 0) sumW = widthY;
    if (sumL > lengthX) {
        // CScribeDlg::OnOK compares this exact text to choose the field it moves to; a change here
        // must be made there too.
        result.errorChinese = "从左至右划片间距有误";
        result.errorEnglish = "Distance error from left to right";
        return result;
    }
    if (sumW > widthY) {
        result.errorChinese = "从下至上划片间距有误";
        result.errorEnglish = "Distance error from down to up";
        return result;
    }

    // Order 1 mirrors X and a start at the top mirrors Y, by turning the sign of the spacings and
    // of the end points alike.
    const float sx = s.order == 1 ? -1.0f : 1.0f, sy = s.startTop ? -1.0f : 1.0f;
    for (int j = 0; j < nV; ++j) L[j] *= sx;
    for (int k = 0; k < nH; ++k) W[k] *= sy;
    // The ends of the horizontal lines include the overrun: length 100 and overrun 5 give -5 and
    // 105, or 5 and -105 when X is mirrored.
    const float xNear = -sx * overX, xFar = sx * (lengthX + overX);
    const float yB = -sy * overY, yA = sy * (widthY + overY);
    float y[kScribeMaxValues] = {}, x[kScribeMaxValues] = {};
    // Spacings become positions, each measured from the line before: 10, 10, 20 gives 10, 20, 40.
    // The first line lies one spacing in from the origin, not on the edge.
    for (int k = 0; k < nH; ++k) y[k] = (k ? y[k - 1] : 0.0f) + W[k];
    for (int j = 0; j < nV; ++j) x[j] = (j ? x[j - 1] : 0.0f) + L[j];
    const bool laserOff = !s.keepLaserOn;
    auto move = [](std::string& out, const char* g, float px, float py) {
        out += CFormat("%s X%.4f Y%.4f\n", g, static_cast<double>(px), static_cast<double>(py));
    };

    std::string out = "G90\n";
    const float y0 = nH > 0 ? y[0] : 0.0f;
    if (y0 < widthY - 0.01f) {
        out += CFormat("F%d\n", settings_format::WholePart(s.speed));
        move(out, "G00", xNear, y0);
    }
    out += "M09\n";
    const bool horizontal = nH > 0 && y0 < widthY - 0.01f;
    if (horizontal) {
        for (int k = 0;; ++k) {
            // Alternate lines run in opposite directions, so the rapid move to the next line
            // changes Y only.
            const float xTo = k % 2 == 0 ? xFar : xNear;
            out += "M07\n";
            move(out, "G01", xTo, y[k]);
            // With the laser kept on, the M08 between lines is left out and the one at the end of
            // the program switches it off.
            if (laserOff) out += "M08\n";
            if (k + 1 == nH) break;
            move(out, "G00", xTo, y[k + 1]);
            if (y[k + 1] >= widthY - 0.01f) break;
        }
    }
    if (nV > 0) {
        // Drops a line within 0.02 mm of the far end or past it. That end includes the overrun:
        // with length 100 a line at 100 is dropped at overrun 0 but cut at overrun 5.
        auto beyond = [&](float xj) { return sx > 0 ? xj > xFar - 0.02f : xj < xFar + 0.02f; };
        // After horizontal lines the vertical ones start from the far Y end, otherwise from the
        // near one; the direction then alternates line by line.
        const float first = horizontal ? yA : yB, second = horizontal ? yB : yA;
        move(out, "G00", horizontal ? x[0] : xNear, first);
        for (int j = 0;; ++j) {
            if ((horizontal || j % 2 == 0) && beyond(x[j])) break;
            const float ys = j % 2 == 0 ? first : second, ye = j % 2 == 0 ? second : first;
            move(out, "G00", x[j], ys);
            out += "M07\n";
            move(out, "G01", x[j], ye);
            if (laserOff) out += "M08\n";
            if (j + 1 == nV) break;
        }
    }
    out += "M08\nG00 X0 Y0\nM10\nM02\n";
    result.program = std::move(out);
    return result;
}

std::string WeldLayerOneCodes() {
    char* buf = nullptr;
    size_t size = 0;
    // WriteWeldLayerCodes prints to a FILE, so a memory stream collects its output. If the stream
    // cannot be opened the result is empty, and the weld program is built without these codes.
    FILE* f = open_memstream(&buf, &size);
    if (!f) return std::string();
    WriteWeldLayerCodes(1, f, 1);
    // The buffer and its size are only settled once the stream is closed, so fclose must come
    // before the copy. The buffer is the caller's to free.
    std::fclose(f);
    std::string codes(buf, size);
    std::free(buf);
    return codes;
}

// Runs clockwise from the origin, which is the left end of the straight top edge, not the corner.
// With A = 100, B = 50, R = 5 the top edge ends at X90, the right side is X95, the bottom Y-50 and
// the left side X-5.
std::string BuildRectWeldProgram(double A, double B, double R, double D) {
    std::string out;
    if (R >= 2.0) out += "G64\n";
    out += "G90\nM09\n";
    out += WeldLayerOneCodes();
    out += CFormat("G01 X%.3f\n", A - 2 * R);
    // Below a radius of 0.1 the four arcs are left out, and the next G01, which carries both X and
    // Y, joins the sides directly.
    if (R >= 0.1) out += CFormat("G02 X%.3f Y%.3f I0 J%.3f\n", A - R, -R, -R);
    out += CFormat("G01 X%.3f Y%.3f\n", A - R, R - B);
    if (R >= 0.1) out += CFormat("G02 X%.3f Y%.3f I%.3f J0\n", A - 2 * R, -B, -R);
    out += CFormat("G01 X0 Y%.3f\n", -B);
    if (R >= 0.1) out += CFormat("G02 X%.3f Y%.3f I0 J%.3f\n", -R, R - B, R);
    out += CFormat("G01 X%.3f Y%.3f\n", -R, -R);
    if (R >= 0.1) out += CFormat("G02 X0 Y0 I%.3f J0\n", R);
    // Welds on over the start by D along the top edge; CRectWeldDlg keeps D within that edge's
    // straight part.
    out += CFormat("G01 X%.3f Y0\n", D);
    out += "M08\nG01 X0 Y0\nM10\nM02\n";
    return out;
}

std::string BuildCircleWeldProgram(double r, double overlapDeg, int speed, bool startAtCentre) {
    const double a = overlapDeg * 0.017453292519943;
    // The end of the overlap, measured from the leftmost point of the circle: radius 10 and 90
    // degrees give 10 and 10. With the origin at the centre, r is taken off X, giving X0 Y10.
    const double dx = r * (1 - std::cos(a)), dy = r * std::sin(a);
    // An arc that ends on its own start would be a full circle, so an overlap that moves less than
    // 0.01 mm both ways is not written.
    const bool overlap = std::fabs(dx) > 0.01 || std::fabs(dy) > 0.01;
    std::string out = "G90\nM09\n";
    if (r >= 2.0) out += "G64\n";
    if (startAtCentre) {
        out += CFormat("G00 X%.3f\n", -r);
        out += WeldLayerOneCodes();
        out += CFormat("G02 X%.3f Y0 I%.3f J0\n", -r, r);
        if (overlap) out += CFormat("G02 X%.3f Y%.3f I%.3f J0\n", dx - r, dy, r);
    } else {
        out += WeldLayerOneCodes();
        out += CFormat("G02 X0 Y0 I%.3f J0 F%d\n", r, speed);
        if (overlap) out += CFormat("G02 X%.3f Y%.3f I%.3f J0\n", dx, dy, r);
    }
    out += "M08\nG00 X0 Y0\nM10\nM02\n";
    return out;
}

// Computes the points of one turn first and writes afterwards, so a point that misses the main
// pipe yields nullopt and no partial program. Process 1 measures the rotation around the main
// pipe, the others around the branch.
std::optional<std::string> BuildTubeProgram(double mainD, double branchD, double angleDeg, double e,
                                            double overlapDeg, int axisChoice, int process) {
    const double rm = mainD / 2;
    double rb = branchD / 2;
    if (rb > rm) rb = rm;
    const double q = angleDeg * 0.01745329251994278;
    const char axis = axisChoice == 0 ? 'C' : 'Y';
    if (process != 1 && process != 2) process = 0;
    constexpr int kPoints = 181;
    double xs[kPoints], phis[kPoints];
    // Steps of 2 degrees from 0 to 360: 181 points, the last one closing the turn.
    for (int k = 0; k < kPoints; ++k) {
        const double t = k * 0.03490658503988556;
        const double s = rb * std::sin(t);
        // With radii 50 and 30, an eccentricity of 20 reaches exactly 50 at 270 degrees and
        // passes, while 21 reaches 51 and is refused. The tolerance absorbs rounding at the limit,
        // where the max below keeps the root from going negative.
        if (std::fabs(s - e) > rm + 1e-9 * rm) return std::nullopt;  // an eccentricity of all the room left meets it
        const double root = std::sqrt(std::max(0.0, rm * rm - (e - s) * (e - s)));
        if (process == 1) {
            phis[k] = std::asin((s - e) / rm) * 57.295779513;
            xs[k] = rb * std::cos(t) / std::sin(q) + root / std::tan(q);
        } else {
            phis[k] = t * 57.29577951308402;
            // At 90 degrees only the root counts: radii 50 and 30 without eccentricity give 50 at
            // t = 0 and 40 at t = 90 degrees. Process 0 subtracts the first point and so writes 0
            // and -10.
            xs[k] = rb * std::cos(t) / std::tan(q) + root / std::sin(q);
        }
    }
    auto line = [&](const char* g, double x, double phi) {
        return axisChoice == 2 ? CFormat("%s Y%.3f C%.3f\n", g, x, phi) : CFormat("%s X%.3f %c%.3f\n", g, x, axis, phi);
    };
    std::string out = "G90\n";
    if (process == 0) {
        Words(out, g_laserOnWords, g_laserOnWordCount.load());
        out += "G64\n";
        for (int k = 0; k < kPoints; ++k) out += line("G01", xs[k] - xs[0], phis[k]);
        // One point for each 2 degrees: 15 degrees gives n = 7, points 0 to 7. Adding 360 makes
        // the axis turn on instead of back, and the bound in the loop stops a large overlap from
        // reading past the arrays.
        const int n = static_cast<int>(overlapDeg * 0.5);
        for (int k = 0; k <= n && k < kPoints; ++k) out += line("G01", xs[k] - xs[0], phis[k] + 360);
        Words(out, g_laserOffWords, g_laserOffWordCount.load());
        out += axisChoice == 2 ? std::string("G00 Y0 C360\n") : CFormat("G00 X0 %c360\n", axis);
    } else {
        if (process == 2) {
            double xmin = 1000;
            for (double x : xs) xmin = std::min(xmin, x);
            for (double& x : xs) x -= xmin;
        }
        // The rapid move stops 2 mm short of the contour in the length axis, so the laser comes on
        // off the line and the first G01 leads in.
        out += line("G00", xs[0] - 2, phis[0]);
        Words(out, g_laserOnWords, g_laserOnWordCount.load());
        out += "G64\n";
        for (int k = 0; k < kPoints; ++k) out += line("G01", xs[k], phis[k]);
        Words(out, g_laserOffWords, g_laserOffWordCount.load());
        // In process 1 the rotation swings out and comes back, so it returns to 0; otherwise a
        // whole turn has been made and 360 is the starting position again.
        const char* turn = process == 1 ? "0" : "360";
        out += axisChoice == 2 ? CFormat("G00 Y0 C%s\n", turn) : CFormat("G00 X0 %c%s\n", axis, turn);
    }
    out += "M02\n";
    return out;
}

// The program is incremental (G91), so each move depends on those before it. X, Y and Z add up to
// 0 over the program and the four corners turn C by 360; a changed move must be balanced by
// another.
std::string BuildSquareTubeProgram(double D, double H, double angleDeg, double lift, double V) {
    double T = std::tan(angleDeg * 0.017453292519943);
    if (T < 1e-6) T = 1e-6;
    // Half the diagonal is the height of a corner above the tube's axis. For D = 60, H = 80 it is
    // 50: from the D face at 40 the head rises 13, clearing the corner by 3, then drops 23 to the
    // H face at 30.
    const double rd = std::sqrt(D * D / 4 + H * H / 4);
    const double a1 = VectorAngle(H, D) * 57.295779513, a2 = VectorAngle(D, H) * 57.295779513;
    auto corner = [&](double x, double z, double c) {
        return CFormat("G01 X%.3f Y0 Z%.3f C%.3f F%.0f\n", x, z, c, 4 * V);
    };
    auto dToH = [&] { return corner(H / 2, rd - H / 2 + 3, a1) + corner(D / 2, D / 2 - rd - 3, 90 - a1); };
    auto hToD = [&] { return corner(D / 2, rd - D / 2 + 3, a2) + corner(H / 2, H / 2 - rd - 3, 90 - a2); };
    auto hFace = [&] { return CFormat("G01 X%.3f Y0 Z0 C0 F%.0f\n", -H, V); };
    std::string out = "G91\nG64\n";
    out += CFormat("G00 X0 Y0 Z%.3f C0\n", -lift);
    out += "M09\nM07\n";
    out += CFormat("G01 X%.3f Y%.3f Z0 C0 F%.0f\n", -D / 2, -D * T / 2, V);
    out += dToH() + hFace() + hToD();
    out += CFormat("G01 X%.3f Y%.3f Z0 C0 F%.0f\n", -D, D * T, V);
    out += dToH() + hFace() + hToD();
    out += CFormat("G01 X%.3f Y%.3f Z0 C0 F%.0f\n", -D / 2 - 5, -(D / 2 + 5) * T, V);
    out += "M08\nM10\n";
    out += CFormat("G00 X5 Y%.3f0 Z%.3f C0\n", 5 * T, lift);
    out += "M02\n";
    return out;
}

// Refuses 0 and angles between 90 and 180, whose tangent is negative. Exactly 90 passes: the
// shortened constant stays just under a right angle, where the tangent is huge but positive.
bool CylinderAngleUsable(double angleDeg) { return std::tan(angleDeg * 0.017453292519943) > 1e-6; }

// Expects an angle that CylinderAngleUsable accepts, since it divides by the tangent. An axes
// value other than 0, 1 or 2 writes no points.
std::string BuildCylinderProgram(double angleDeg, double radius, int axes) {
    const double h = radius / 2, T = std::tan(angleDeg * 0.017453292519943);
    std::string out = "G90\n";
    Words(out, g_laserOnWords, g_laserOnWordCount.load());
    out += "G64\n";
    double off = 0;
    for (int theta = 2; theta <= 360; theta += 2) {
        if (T > 1e-6) off = std::sin((theta - 90) * 0.017453292519943) * h / T;
        // Runs from near 0 to radius / T at 180 degrees and back to 0: radius 80 at 45 degrees
        // gives 40 at 90, 80 at 180 and 0 at 360.
        const double x = h / T + off;
        if (axes == 0) out += CFormat("G01 X%.3f Y%-3d\n", x, theta);
        else if (axes == 1) out += CFormat("G01 X%.3f C%-3d\n", x, theta);
        else if (axes == 2) out += CFormat("G01 Y%.3f C%-3d\n", x, theta);
    }
    Words(out, g_laserOffWords, g_laserOffWordCount.load());
    out += "M02\n";
    return out;
}

std::string BuildBusbarProgram(double H, double L, const float l[4], const float p[4]) {
    std::string out = "G90\nM09\n";
    out += WeldLayerOneCodes();
    out += "M07\nG64\n";
    for (int k = 0; k < 4; ++k) {
        if (!(l[k] > 0.1f)) continue;
        // Rounds to the nearest whole turn: with H = 5, 12 mm gives 2 turns (Y720) and 13 mm gives
        // 3 (Y1080). H must not be 0.
        const int n = static_cast<int>((H / 2 + p[k]) / H);
        out += CFormat("G01 X%.3f Y%d\n", static_cast<double>(p[k]), 360 * n);
    }
    out += CFormat("G01 X%.3f Y%.3f\n", L, 360 * L / H);
    out += "M08\n";
    // With the laser off, the axes run on for a tenth of a turn at the same pitch.
    out += CFormat("G01 X%.3f Y%.3f\n", L + 0.1 * H, 360 * L / H + 36);
    out += "G60\nM10\nG01 X-0.5\nG01 X0\nM02\n";
    return out;
}

// Returns the 1-based line that the snippet will become. In mode 0 the number is passed through
// unchecked; CLogicProgramDlg::InsertSnippet tests the range.
int SnippetLine(int mode, int lineN, int before, int after, const std::vector<std::string>& lines) {
    const auto holds = [&lines](size_t j, const char* word) { return rowscan::TextHolds(lines[j].c_str(), word); };
    if (mode == 1) {
        // A contour starts at its gas-on, or at its laser-on where it has none of its own: a gas-on
        // of an earlier contour is no start of this one. Past the last contour: before the last.
        int p = 1, count = 0, gasOn = -1;
        for (size_t j = 0; j < lines.size(); ++j) {
            if (holds(j, "M09")) gasOn = static_cast<int>(j);
            if (!holds(j, "M07")) continue;
            p = (gasOn >= 0 ? gasOn : static_cast<int>(j)) + 1;
            gasOn = -1;
            if (++count >= before) break;
        }
        return p;
    }
    if (mode == 2) {
        // After the laser-off and the line after it (the gas-off), unless that line already starts
        // the next contour or ends the program: the snippet would run inside it, or never.
        int p = static_cast<int>(lines.size()) + 1, count = 0;
        for (size_t j = 0; j < lines.size(); ++j) {
            // The count goes up only on M08 lines, as the first test skips the rest. With fewer
            // contours than asked for, p stays one past the last line.
            if (!holds(j, "M08") || ++count < after) continue;
            p = static_cast<int>(j) + 2;
            if (j + 1 < lines.size() && !holds(j + 1, "M07") && !holds(j + 1, "M09") && !holds(j + 1, "M02") &&
                !holds(j + 1, "M2") && !holds(j + 1, "M30"))
                ++p;
            break;
        }
        return p;
    }
    return lineN;
}

std::string InsertSnippetText(const std::vector<std::string>& lines, int at, const std::string& snippet) {
    const int n = static_cast<int>(lines.size());
    // Position n + 1 appends after the last line; anything outside 1 to n + 1 is pulled to the
    // nearer end.
    at = std::clamp(at, 1, n + 1);
    std::string out;
    for (int i = 0; i < at - 1; ++i) out += lines[i] + "\n";
    out += snippet + "\n";
    for (int i = at - 1; i < n; ++i) out += lines[i] + "\n";
    return out;
}
