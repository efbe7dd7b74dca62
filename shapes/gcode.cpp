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

}  // namespace

int SizeOfAnEmptyCut(const double values[10]) {
    // The shape at these values: its points, as the preview and the program take them.
    double savedValues[10];
    std::copy(g_paramValues, g_paramValues + 10, savedValues);
    std::vector<std::pair<double, double>> savedPoints;
    for (const ShapeElement& e : g_elementList) savedPoints.emplace_back(e.x, e.y);
    ParamEntry table[10];
    for (int i = 0; i < 10; ++i) table[i] = {static_cast<char>('A' + i), values[i]};
    PropagateParams(table);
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

    std::copy(savedValues, savedValues + 10, g_paramValues);
    for (size_t i = 0; i < g_elementList.size() && i < savedPoints.size(); ++i)
        std::tie(g_elementList[i].x, g_elementList[i].y) = savedPoints[i];
    return size;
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
