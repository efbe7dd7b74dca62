// G-code writer and hand-back.
#include "shapes/gcode.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <tuple>
#include <utility>
#include <vector>

#include "platform/sys/files.h"
#include "platform/sys/shm.h"
#include "platform/sys/text.h"
#include "shapes/draw.h"
#include "shapes/expr.h"
#include "shapes/handback.h"
#include "shapes/shape_file.h"
#include "shapes/state.h"

namespace lintrum {

std::string BuildGCode() {
    const bool gas = std::strstr(g_machineName, "VELD_ORVEX") != nullptr;
    std::string out = "G90\n";
    // The first element after the head is not looked at for "s" and "p" lines.
    for (size_t i = 2; i < g_elementList.size(); ++i) {
        const ShapeElement& e = g_elementList[i];
        if (!e.kind.empty() && e.kind[0] == 'S')
            out += sys::Format("s %2d  %s %9.3lf\n", SaturateToInt(EvaluateField(e.text1)), e.text2.c_str(),
                               EvaluateField(e.text3));
    }
    for (size_t i = 2; i < g_elementList.size(); ++i) {
        const ShapeElement& e = g_elementList[i];
        if (e.kind == "FM") out += sys::Format("p %2s %s\n", e.text1.c_str(), e.text2.c_str());
    }
    const Extents box = GetShapeExtents();
    bool processOn = false;
    std::string at;  // where the last move ended, as written
    for (size_t i = 1; i < g_elementList.size(); ++i) {
        const ShapeElement& e = g_elementList[i];
        if (e.kind.empty()) continue;
        const double X = e.x - box.minX, Y = e.y - box.minY;
        switch (e.kind[0]) {
            case 'C': {
                double I = EvaluateField(e.text3), J = EvaluateField(e.text4);
                out += e.kind.size() > 1 && e.kind[1] == 'W' ? "G02 " : "G03 ";
                at = sys::Format("X%.3f Y%.3f", X, Y);
                out += at + " ";
                out += sys::Format(" I%.3f J%.3f\n", I, J);
                break;
            }
            case 'L': {
                // A line that ends where the last move ended moves nothing (two sides of equal
                // length with no side between): it is left out.
                const std::string to = sys::Format("X%.3f Y%.3f", X, Y);
                if (to != at) out += "G01 " + to + "\n";
                at = to;
                break;
            }
            case 'M':
            case 'P':
                if (processOn) {
                    if (gas) out += "M10\n";
                    out += "M08\n";
                    processOn = false;
                }
                at = sys::Format("X%.3f Y%.3f", X, Y);
                out += "G00 " + at + "\n";
                if (!processOn) {
                    if (gas) out += "M09\n";
                    out += "M07\n";
                    processOn = true;
                }
                break;
            case 'I':
                EvaluateField(e.text1);
                EvaluateField(e.text2);
                EvaluateField(e.text3);
                break;
            default:
                break;
        }
    }
    if (gas) out += "M10\n";
    out += "M08\nM02\n";
    return out;
}

namespace {

// A coordinate as the program writes it: three decimals.
double Written(double v) { return std::strtod(sys::Format("%.3f", v).c_str(), nullptr); }

// The shape's points at other values for a look, the operator's values and points back after.
class ShapeAtValues {
public:
    explicit ShapeAtValues(const double values[10]) {
        std::copy(g_paramValues, g_paramValues + 10, savedValues_);
        for (const ShapeElement& e : g_elementList) savedPoints_.emplace_back(e.x, e.y);
        ParamEntry table[10];
        for (int i = 0; i < 10; ++i) table[i] = {static_cast<char>('A' + i), values[i]};
        PropagateParams(table);
    }
    ~ShapeAtValues() { Restore(); }
    ShapeAtValues(const ShapeAtValues&) = delete;
    ShapeAtValues& operator=(const ShapeAtValues&) = delete;

    void Restore() const {
        std::copy(savedValues_, savedValues_ + 10, g_paramValues);
        for (size_t i = 0; i < g_elementList.size() && i < savedPoints_.size(); ++i)
            std::tie(g_elementList[i].x, g_elementList[i].y) = savedPoints_[i];
    }

private:
    double savedValues_[10];
    std::vector<std::pair<double, double>> savedPoints_;
};

}  // namespace

int SizeOfAnEmptyCut(const double values[10]) {
    // The shape at these values: its points, as the preview and the program take them.
    const ShapeAtValues at(values);
    const Extents box = GetShapeExtents();

    // A cut moves when one of its moves, as written, ends elsewhere than it starts, or is a whole
    // circle of a written radius. A cut that does not names the parameter it reads that is 0, or
    // else the smallest below what the program writes.
    int size = -1;
    bool processOn = false, cuts = false;
    unsigned used = 0;  // parameters the moves of the cut read
    double x = 0, y = 0;
    // Of the parameters `read`, the one at 0, else the smallest below what the program writes.
    auto faulty = [](unsigned read) {
        int zero = -1, least = -1;
        for (int i = 0; i < 10; ++i) {
            if ((read >> i & 1u) == 0) continue;
            const double v = std::fabs(g_paramValues[i]);
            if (v == 0 && zero < 0) zero = i;
            if (v < kLeastShapeSize && (least < 0 || v < std::fabs(g_paramValues[least]))) least = i;
        }
        return zero >= 0 ? zero : least;
    };
    auto endOfCut = [&] {
        if (size < 0 && processOn && !cuts) size = faulty(used);
        cuts = false;
        used = 0;
    };
    for (size_t i = 1; i < g_elementList.size() && size < 0; ++i) {
        const ShapeElement& e = g_elementList[i];
        if (e.kind.empty()) continue;
        const char k = e.kind[0];
        if (k != 'M' && k != 'P' && k != 'L' && k != 'C') continue;
        const double ex = Written(e.x - box.minX), ey = Written(e.y - box.minY);
        if (k == 'M' || k == 'P') {
            endOfCut();
            processOn = true;
        } else if (processOn) {
            // A line moves when it ends elsewhere, an arc when it has a radius as written: one of
            // no radius is no arc the load takes, wherever it ends.
            const bool radius = Written(EvaluateField(e.text3)) != 0 || Written(EvaluateField(e.text4)) != 0;
            const bool moves = k == 'C' ? radius : ex != x || ey != y;
            cuts = cuts || moves;
            unsigned read = 0;
            for (const std::string* t : {&e.text1, &e.text2, &e.text3, &e.text4}) read |= ParamsReferenced(*t);
            used |= read;
            // A move that moves nothing, within a cut that does, is named by its own parameter.
            if (!moves) size = faulty(read);
            if (size >= 0) break;
        }
        x = ex;
        y = ey;
    }
    if (size < 0) endOfCut();

    return size;
}

namespace {

struct Pt {
    double x, y;
};
double Cross(Pt o, Pt a, Pt b) { return (a.x - o.x) * (b.y - o.y) - (a.y - o.y) * (b.x - o.x); }

// One cut move as chords: a line is one, an arc one a degree or less; its start and end exact.
struct Cut {
    std::vector<Pt> points;
    Pt low{0, 0}, high{0, 0};  // the box of its points
    Pt startTangent{0, 0}, endTangent{0, 0};  // unit directions where it leaves and arrives
    int contour = 0;
    unsigned letters = 0;  // the parameters it and its contour's start read
};

Pt Unit(double x, double y) {
    const double n = std::hypot(x, y);
    return n > 0 ? Pt{x / n, y / n} : Pt{0, 0};
}

// Whether chords ab and cd meet, a touch or an overlap included.
bool ChordsMeet(Pt a, Pt b, Pt c, Pt d, double eps) {
    const double d1 = Cross(a, b, c), d2 = Cross(a, b, d), d3 = Cross(c, d, a), d4 = Cross(c, d, b);
    const double lab = std::hypot(b.x - a.x, b.y - a.y), lcd = std::hypot(d.x - c.x, d.y - c.y);
    const auto sign = [eps](double v, double len) { return v > eps * len ? 1 : v < -eps * len ? -1 : 0; };
    const int s1 = sign(d1, lab), s2 = sign(d2, lab), s3 = sign(d3, lcd), s4 = sign(d4, lcd);
    if (s1 * s2 < 0 && s3 * s4 < 0) return true;
    // A point of one on the other.
    const auto within = [eps](Pt p, Pt q, Pt r) {
        return std::min(p.x, q.x) - eps <= r.x && r.x <= std::max(p.x, q.x) + eps && std::min(p.y, q.y) - eps <= r.y &&
               r.y <= std::max(p.y, q.y) + eps;
    };
    return (s1 == 0 && within(a, b, c)) || (s2 == 0 && within(a, b, d)) || (s3 == 0 && within(c, d, a)) ||
           (s4 == 0 && within(c, d, b));
}

bool Same(Pt a, Pt b, double eps) { return std::fabs(a.x - b.x) <= eps && std::fabs(a.y - b.y) <= eps; }

}  // namespace

unsigned CrossingLetters(const double values[10], unsigned* all) {
    const ShapeAtValues at(values);

    // The cuts as the program writes them: a line that ends where the last move ended is left out.
    std::vector<Cut> cuts;
    int contour = -1;
    unsigned contourLetters = 0;
    double size = 0;
    for (size_t i = 1; i < g_elementList.size(); ++i) {
        const ShapeElement& e = g_elementList[i];
        if (e.kind.empty()) continue;
        const char k = e.kind[0];
        if (k != 'M' && k != 'P' && k != 'L' && k != 'C') continue;
        unsigned read = 0;
        for (const std::string* t : {&e.text1, &e.text2, &e.text3, &e.text4}) read |= ParamsReferenced(*t);
        if (k == 'M' || k == 'P') {
            ++contour;
            contourLetters = read;
            continue;
        }
        if (contour < 0) continue;
        const ShapeElement& prev = g_elementList[i - 1];
        const Pt from{prev.x, prev.y}, to{e.x, e.y};
        size = std::max({size, std::fabs(from.x), std::fabs(from.y), std::fabs(to.x), std::fabs(to.y)});
        Cut cut;
        cut.contour = contour;
        cut.letters = read | contourLetters;
        if (k == 'L') {
            if (Written(from.x) == Written(to.x) && Written(from.y) == Written(to.y)) continue;
            cut.points = {from, to};
            cut.startTangent = cut.endTangent = Unit(to.x - from.x, to.y - from.y);
        } else {
            const double i0 = EvaluateField(e.text3), j0 = EvaluateField(e.text4);
            const Pt c{from.x + i0, from.y + j0};
            const double r = std::hypot(i0, j0);
            if (!(r > 0)) continue;
            const bool ccw = e.kind != "CW";
            const double a0 = std::atan2(from.y - c.y, from.x - c.x), a1 = std::atan2(to.y - c.y, to.x - c.x);
            double sweep = ccw ? a1 - a0 : a0 - a1;
            while (sweep <= 1e-12) sweep += 2 * M_PI;
            if (Same(from, to, 1e-9 * std::max(1.0, r))) sweep = 2 * M_PI;
            const int n = std::max(2, static_cast<int>(std::ceil(sweep / (M_PI / 180))));
            cut.points.push_back(from);
            for (int s = 1; s < n; ++s) {
                const double a = a0 + (ccw ? 1 : -1) * sweep * s / n;
                cut.points.push_back({c.x + r * std::cos(a), c.y + r * std::sin(a)});
            }
            cut.points.push_back(to);
            const double dir = ccw ? 1 : -1;
            cut.startTangent = Unit(-(from.y - c.y) * dir, (from.x - c.x) * dir);
            cut.endTangent = Unit(-(to.y - c.y) * dir, (to.x - c.x) * dir);
        }
        cut.low = cut.high = cut.points.front();
        for (const Pt& p : cut.points) {
            cut.low = {std::min(cut.low.x, p.x), std::min(cut.low.y, p.y)};
            cut.high = {std::max(cut.high.x, p.x), std::max(cut.high.y, p.y)};
        }
        cuts.push_back(std::move(cut));
    }
    at.Restore();

    const double eps = 1e-9 * std::max(1.0, size);
    // Cut b follows cut a from a's end, or closes the contour a opens at a's start.
    const auto follows = [&cuts, eps](size_t a, size_t b) {
        return b == a + 1 && cuts[a].contour == cuts[b].contour && Same(cuts[a].points.back(), cuts[b].points.front(), eps);
    };
    const auto closes = [&cuts, eps](size_t a, size_t b) {
        if (cuts[a].contour != cuts[b].contour) return false;
        const bool first = a == 0 || cuts[a - 1].contour != cuts[a].contour;
        const bool last = b + 1 == cuts.size() || cuts[b + 1].contour != cuts[b].contour;
        return first && last && Same(cuts[b].points.back(), cuts[a].points.front(), eps);
    };
    unsigned letters = 0, first = 0;
    for (size_t a = 0; a < cuts.size(); ++a) {
        for (size_t b = a + 1; b < cuts.size(); ++b) {
            const Cut &ca = cuts[a], &cb = cuts[b];
            if (ca.high.x < cb.low.x - eps || cb.high.x < ca.low.x - eps || ca.high.y < cb.low.y - eps ||
                cb.high.y < ca.low.y - eps)
                continue;
            const bool next = follows(a, b), closing = closes(a, b);
            bool meet = false;
            // Turning back where they join runs the cut over itself.
            if (next && ca.endTangent.x * cb.startTangent.x + ca.endTangent.y * cb.startTangent.y < -1 + 1e-9) meet = true;
            if (closing && cb.endTangent.x * ca.startTangent.x + cb.endTangent.y * ca.startTangent.y < -1 + 1e-9) meet = true;
            for (size_t p = 0; !meet && p + 1 < ca.points.size(); ++p)
                for (size_t q = 0; !meet && q + 1 < cb.points.size(); ++q) {
                    // The two chords at a joint share it.
                    if (next && p + 2 == ca.points.size() && q == 0) continue;
                    if (closing && p == 0 && q + 2 == cb.points.size()) continue;
                    meet = ChordsMeet(ca.points[p], ca.points[p + 1], cb.points[q], cb.points[q + 1], eps);
                }
            if (!meet) continue;
            if (letters == 0) first = ca.letters | cb.letters;
            letters |= ca.letters | cb.letters;
        }
    }
    if (all) *all = letters;
    return first;
}

bool WriteGCodeFile(const std::string& name) { return sys::ReplaceFile(name, BuildGCode()); }

HandBack HandBackName(const std::string& name, std::string* refusal) {
    sys::SharedMemory shm;
    auto status = shm.Open(HandbackMemoryName(static_cast<long>(::getppid())), kHandbackSize);
    if (status == sys::SharedMemory::Status::Missing) return HandBack::NoMemory;
    if (status == sys::SharedMemory::Status::Refused) {
        if (refusal) *refusal = shm.Refusal();
        return HandBack::Refused;
    }
    if (status != sys::SharedMemory::Status::Ok) return HandBack::Failed;
    std::memcpy(shm.Data(), name.c_str(), name.size() + 1);
    return shm.Unmap() ? HandBack::Written : HandBack::UnmapFailed;
}

}  // namespace lintrum
