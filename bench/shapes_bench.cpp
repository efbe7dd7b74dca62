// Time to load, evaluate and draw one library page: 16 shape files of 50 expression elements
// each (lines, arcs and variables over the parameters), into a view of 1024 x 700 pixels.
// Every paint of the page view does this again, so it must stay well under a frame (10 ms).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "platform/ui/dc.h"
#include "shapes/draw.h"
#include "shapes/library.h"
#include "shapes/shape_file.h"
#include "shapes/state.h"

namespace {

namespace fs = std::filesystem;

// A closed contour of 50 elements: a variable, a rapid, lines and arcs, all in expressions.
std::string ShapeText(int k) {
    std::string s = "# bench shape\n";
    const char* defaults[10] = {"120", "80", "10", "4", "2", "0", "0", "0", "0", "0"};
    for (int i = 0; i < 10; ++i) s += std::string(1, static_cast<char>('A' + i)) + "  " + defaults[i] + "\n";
    s += "V;1;A/12+" + std::to_string(k % 3) + ";0;0\n";
    s += "M;C;0\n";
    for (int i = 0; i < 12; ++i) {
        s += "L;V1-C/6;0\n";
        s += "CC;C/6;C/6;0;C/6\n";
        s += "L;0;(B-2*C)/24\n";
        s += "CW;-C/6;C/6;-C/6;0\n";
    }
    return s;  // 1 + 1 + 48 = 50 elements
}

class Page : public benchmark::Fixture {
public:
    void SetUp(const benchmark::State&) override {
        dir_ = fs::temp_directory_path() / ("lintrum-bench-" + std::to_string(::getpid()));
        fs::create_directories(dir_ / "etc");
        std::string index;
        for (int n = 1; n <= 16; ++n) {
            std::string name = "s" + std::to_string(n) + ".a";
            std::ofstream(dir_ / "etc" / name) << ShapeText(n);
            index += std::to_string(n) + "\t" + name + "\t0\t0\n";
        }
        std::ofstream(dir_ / "etc" / "lintr2.lib") << index;
        lintrum::g_etcFolder = (dir_ / "etc").string() + "/";
        lintrum::LoadLibraryIndex();
        surface_.Resize(1024, 700, 0xC0C0C0);
        lintrum::SetDrawSurface(&surface_);
    }
    void TearDown(const benchmark::State&) override {
        lintrum::SetDrawSurface(nullptr);
        fs::remove_all(dir_);
    }

protected:
    fs::path dir_;
    ui::Surface surface_;
};

BENCHMARK_F(Page, LoadEvaluateAndDraw16Shapes)(benchmark::State& state) {
    for (auto _ : state) {
        lintrum::DrawThumbnailGrid();
        lintrum::DrawLibraryPage(1);
        benchmark::DoNotOptimize(surface_.Pixel(100, 100));
    }
    state.SetLabel(std::to_string(lintrum::g_elementList.size() - 1) + " elements a shape");
}

}  // namespace

BENCHMARK_MAIN();
