// The program preview: rows it reads or skips, extents and scale, parking point, pierce-point
// picks, layers and line styles, arcs, spline runs, loops, the ruler and the drawn surface.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "core/axis_counters.h"
#include "core/machine_files.h"
#include "core/state.h"
#include "preview_fixture.h"

namespace previewtest {
namespace {

TEST(IntersectBisectors, CentreOfThreePointsRelativeToTheFirst) {
    struct Case {
        double dx1, dy1, dx2, dy2, cx, cy;
    };
    const Case cases[] = {
        {10, 0, 0, 10, 5, 5},     // (0,0), (10,0), (10,10)
        {0, 10, 10, 0, 5, 5},     // (0,0), (0,10), (10,10)
        {10, 10, 10, -10, 10, 0}, // (0,0), (10,10), (20,0)
        {-5, 5, 5, 5, 0, 5},      // (0,0), (-5,5), (0,10)
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.dx1 * 1000 + c.dy1);
        double cx = -1, cy = -1;
        EXPECT_EQ(IntersectBisectors(c.dx1, c.dy1, c.dx2, c.dy2, &cx, &cy), 0);
        EXPECT_NEAR(cx, c.cx, 1e-9);
        EXPECT_NEAR(cy, c.cy, 1e-9);
    }
}

TEST(IntersectBisectors, ParallelBisectorsKeepWhatTheyCannotFind) {
    double cx = 0, cy = 77;
    IntersectBisectors(10, 0, 10, 0, &cx, &cy);
    EXPECT_DOUBLE_EQ(cx, 15);
    EXPECT_DOUBLE_EQ(cy, 77);
    cx = 42;
    cy = 0;
    IntersectBisectors(0, 10, 0, 4, &cx, &cy);
    EXPECT_DOUBLE_EQ(cx, 42);
    EXPECT_DOUBLE_EQ(cy, 12);
}

TEST_F(PreviewTest, RowsReadOrSkippedAsTheWordRulesSay) {
    struct Case {
        std::vector<std::string> rows;
        int maxX;  // pulses (1 um each)
    };
    const Case cases[] = {
        {{"G01 X100", "M02"}, 100000},
        {{"G1 X100", "M02"}, 100000},
        {{"G010 X100", "M02"}, 100000},
        {{"G90 G00 X500 Y0", "G01 X100", "M02"}, 500000},  // the mode holds for its own row's move
        {{"G01 X100", "G91 G01 X50", "M02"}, 150000},       // so does G91
        {{"G01 X100", "WAIT IN3 X50", "M02"}, 100000},
        {{"G01 X100", "LABL X50", "M02"}, 100000},
        {{"G01 X100", "G01 X50 ;CUT", "M02"}, 150000},      // the words before a comment are read
        {{"G01 X100", "(NOTE) G01 X50", "M02"}, 150000},    // and after one
        {{"G01 X100", "(G01 X50)", "M02"}, 100000},         // a comment alone is no move
        {{"G01 X100", "M02", "G01 X50"}, 100000},           // nothing after the end word
        {{"G01 X100", "G11 X50", "M02"}, 150000},           // G11 is no move; X50 goes on modally
        {{"G01 X100", "X-30 F500 Y20", "M02"}, 100000},
        {{"G01X60Y-5.5", "M02"}, 60000},
        {{"G01 X100", "I5 X20", "M02"}, 120000},  // a straight move takes no I: passed over
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rows[0] + " / " + c.rows[1]);
        Program(c.rows);
        Draw();
        EXPECT_EQ(g_viewMaxX.load(), c.maxX);
    }
}

TEST_F(PreviewTest, WordsThatTakeTheirFollowersWithThem) {
    const float g54[6] = {100, 50, 0, 0, 0, 0};
    const float g55[6] = {100, 0, 0, 0, 0, 0};
    std::copy(g54, g54 + 6, g_workOffsetG54);
    std::copy(g55, g55 + 6, g_workOffsetG55);
    struct Case {
        std::vector<std::string> rows;
        int maxX;
    };
    const Case cases[] = {
        {{"G04 X5", "G01 X10", "M02"}, 10000},
        {{"G14 X1 X2 X3 X4 X5 X6 X7 X8 X9", "M02"}, 9000},
        {{"G10 X5 X7", "M02"}, 7000},  // the extents pass takes one word after G10
        {{"G51 X1 X2 X3 X4 X5 X6 X7 X8 X9 X10", "M02"}, 10000},
        {{"M00 X50", "G01 X10", "M02"}, 10000},
        {{"G09 R1 L2 X3 X40", "M02"}, 40000},
        {{"G54", "G01 X10", "M02"}, 110000},               // to the offset's zero, then on
        {{"G90", "G55", "G01 X10 Y5", "M02"}, 110000},     // absolute words from the offset's zero
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rows[0] + " / " + c.rows[1]);
        Program(c.rows);
        Draw();
        EXPECT_EQ(g_viewMaxX.load(), c.maxX);
    }
    std::fill(g_workOffsetG54, g_workOffsetG54 + 6, 0.0f);
    std::fill(g_workOffsetG55, g_workOffsetG55 + 6, 0.0f);
}

// The part is framed and drawn where the run takes it: a program in inches as the same part in
// mm, and a work offset word seen from the offset in force when the run starts.
TEST_F(PreviewTest, PartIsFramedWhereTheRunTakesItInEveryUnitAndWorkFrame) {
    const float g55[6] = {40, 25, 0, 0, 0, 0};
    std::copy(g55, g55 + 6, g_workOffsetG55);
    struct Case {
        const char* name;
        std::vector<std::string> rows;
        float activeX, activeY;         // the offset in force at the start, mm
        int minX, maxX, minY, maxY;     // pulses (1 um each)
        int endX, endY;                 // pulses from the origin where the pen ends (y up)
    };
    const Case cases[] = {
        {"mm", {"G90", "G00 X5 Y5", "G01 X25.4 Y12.7", "G02 X25.4 Y2.7 I0 J-5", "M02"}, 0, 0,
         0, 30400, 0, 12700, 25400, 2700},
        {"inches", {"G20", "G90", "G00 X0.19685 Y0.19685", "G01 X1 Y0.5", "G02 X1 Y0.1063 I0 J-0.19685", "M02"}, 0, 0,
         0, 30400, 0, 12700, 25400, 2700},
        {"inches after a move in mm", {"G91 G01 X5", "G20 G01 X1", "G21 G01 X-5", "M02"}, 0, 0,
         0, 30400, 0, 0, 25400, 0},
        {"G55 in force, G55 named", {"G55", "G90", "G00 X5 Y5", "G01 X25.4 Y12.7", "M02"}, 40, 25,
         0, 25400, 0, 12700, 25400, 12700},
        {"G55 in force, G54 named", {"G54", "G90", "G01 X10 Y10", "M02"}, 40, 25,
         -40000, 0, -25000, 0, -30000, -15000},
        {"no offset in force, G55 named", {"G55", "G90", "G01 X10 Y10", "M02"}, 0, 0,
         0, 50000, 0, 35000, 50000, 35000},
        // G92 moves nothing: later moves go on from where the head stands.
        {"G92 after a move", {"G90", "G01 X10 Y10", "G92 X5 Y-20", "G01 X15 Y-20", "M02"}, 0, 0,
         0, 20000, 0, 10000, 20000, 10000},
        // G11 without R moves no axis either: its X and Y shift the trace and make the point.
        {"G11 after a move", {"G90", "G01 X10 Y10", "G11 X5 Y-20", "G01 X15 Y-20", "M02"}, 0, 0,
         0, 25000, -10000, 10000, 25000, -10000},
        {"G92 with X alone, in inches", {"G20", "G90", "G92 X1", "G01 X2 Y1", "M02"}, 0, 0,
         0, 25400, 0, 25400, 25400, 25400},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        g_activeWcsOffset[0] = c.activeX;
        g_activeWcsOffset[1] = c.activeY;
        Program(c.rows);
        Draw();
        // Within the truncation of the millimetre values to pulses.
        EXPECT_NEAR(g_viewMinX.load(), c.minX, 3);
        EXPECT_NEAR(g_viewMaxX.load(), c.maxX, 3);
        EXPECT_NEAR(g_viewMinY.load(), c.minY, 3);
        EXPECT_NEAR(g_viewMaxY.load(), c.maxY, 3);
        EXPECT_NEAR(g_previewPenPulseX.load() - g_traceOriginX.load(), c.endX, 2);
        EXPECT_NEAR(g_traceOriginY.load() - g_previewPenPulseY.load(), c.endY, 2);
    }
    g_activeWcsOffset[0] = g_activeWcsOffset[1] = 0;
    std::fill(g_workOffsetG55, g_workOffsetG55 + 6, 0.0f);
}

TEST_F(PreviewTest, G29RestartsTheLiveTrace) {
    Program({"G01 X10", "G29", "M02"});
    Draw();
    EXPECT_EQ(g_tracePulseX.load(), 0);
    EXPECT_EQ(g_tracePulseY.load(), 300);  // 1.4 x 0 + 0.6 x 0 + 200, at least 300
}

TEST_F(PreviewTest, CameraViewNumbersTheCuttingBlocks) {
    Program({"M07", "G01 X100", "G01 Y50", "M02"});
    Draw();
    const int plain = Count(kPlotWhite);
    surface = ui::Surface(1400, 900, kBlack);
    g_cameraViewOn = 1;
    Draw();
    EXPECT_GT(Count(kPlotWhite), plain);  // "1" and "2" in white beside the pen
    g_cameraViewOn = 0;
}

TEST_F(PreviewTest, TurningLayoutDrawsZToTheRightAndXUpwards) {
    g_turningLayout = 3;
    Program({"M07", "G01 Z10", "G01 X5", "M02"});
    Draw();
    EXPECT_EQ(g_previewPenPulseZ.load(), 2000 + 10000);
    EXPECT_EQ(g_previewPenPulseX.load(), static_cast<int>(1.4 * 5000 + 100) - 5000);
    g_turningLayout = 0;
}

TEST_F(PreviewTest, WildCoordinateIsHeldWithinThePulseRange) {
    Program({"M07", "G01 X99999999999", "G01 Y5", "G01 X-99999999999", "M02"});
    Draw();
    EXPECT_EQ(g_viewMaxX.load(), 1000000000);
    EXPECT_GT(Count(kPlotRed), 640);
}

TEST_F(PreviewTest, MillionMillimetreSlipNeitherWrapsNorWalksTheWholeLine) {
    for (double zoom : {1.0, 100000.0}) {
        SCOPED_TRACE(zoom);
        g_simZoom = zoom;
        Program({"G91", "M07", "G01 X1000000", "G01 X1000000", "G01 X1000000", "G01 Y10", "M02"});
        Draw();
        EXPECT_EQ(g_viewMinX.load(), 0);
        EXPECT_EQ(g_viewMaxX.load(), 1000000000);  // held, never wrapped to the other side
        EXPECT_EQ(g_viewMaxY.load(), 10000);
        EXPECT_GT(Count(kPlotRed), 600);
        EXPECT_LT(PlotPixelsVisited(), 40000);  // a few view widths, not the billion pulses' pixels
    }
}

TEST_F(PreviewTest, ExtentsInPulsesAndWholeMillimetres) {
    // The clockwise half circle from (100, 20) to (120, 20) rises to Y 30 on its way.
    Program({"G01 X100 Y20", "G02 X20 Y0 I10 J0", "G01 Y-29.8", "M02"});
    Draw();
    EXPECT_EQ(g_viewMinX.load(), 0);
    EXPECT_EQ(g_viewMaxX.load(), 120000);
    EXPECT_EQ(g_viewMaxY.load(), 30000);
    EXPECT_EQ(g_viewMinY.load(), -9800);
    EXPECT_DOUBLE_EQ(g_programMaxX, 120.0);
    EXPECT_DOUBLE_EQ(g_programMaxY, 30.0);
    // The millimetre minima start at 1000 and take end points only.
    EXPECT_DOUBLE_EQ(g_programMinX, 100.0);
    EXPECT_DOUBLE_EQ(g_programMinY, -9.0);  // -9.8 truncated toward zero
}

TEST_F(PreviewTest, ScaleFromTheDominantRange) {
    struct Case {
        std::vector<std::string> rows;
        double zoom;
        double scale;
    };
    const Case cases[] = {
        {{"M02"}, 1.0, 360.0 / 1000},                       // ranges below 1000 count as 1000
        {{"G01 X0.5 Y0.2", "M02"}, 1.0, 360.0 / 1000},
        {{"G01 X1340.426 Y1000", "M02"}, 1.0, 640.0 / 1340426},  // the ratio itself: by the width
        {{"G01 X1340.425 Y1000", "M02"}, 1.0, 360.0 / 1000000},
        {{"G01 X100", "M02"}, 2.0, 640.0 * 2 / 100000},
        {{"G01 X100", "M02"}, 0.0005, 640.0 * 0.01 / 100000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rows[0]);
        g_simZoom = c.zoom;
        Program(c.rows);
        Draw();
        EXPECT_NEAR(g_viewScale.load(), c.scale, 1e-12);
    }
    EXPECT_DOUBLE_EQ(g_simZoom.load(), 0.01);
}

TEST_F(PreviewTest, ParkingSlotPutsItsPointOfThePartOnTheOrigin) {
    Program({"G01 X100 Y50", "M02"});
    struct Case {
        int slot, parkX, parkY;
    };
    const Case cases[] = {{0, 0, 0}, {4, 50000, 25000}, {8, 100000, 50000}, {2, 0, 50000}, {9, 0, 0}, {-1, 0, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.slot);
        g_headParkSlot = c.slot;
        Draw();
        EXPECT_EQ(g_parkOffsetX.load(), c.parkX);
        EXPECT_EQ(g_parkOffsetY.load(), c.parkY);
        EXPECT_EQ(g_traceOriginX.load(), c.parkX + 2000);
        EXPECT_EQ(g_traceOriginY.load(), 70000 + 100 - c.parkY);
        // After the path the pen stands on (100, 50) of the part.
        EXPECT_EQ(g_previewPenPulseX.load() - g_traceOriginX.load(), 100000 - c.parkX);
        EXPECT_EQ(g_previewPenPulseY.load() - g_traceOriginY.load(), c.parkY - 50000);
    }
}

TEST_F(PreviewTest, RepaintDuringARunKeepsTheTraceWhereTheHeadIsOnThePicture) {
    Program({"G00 X10 Y10", "G01 X80", "M02"});
    for (int mirror : {0, 1}) {
        SCOPED_TRACE(mirror);
        g_simMirror = mirror;
        g_viewPanX = 0;
        g_motionBusy = 0;
        Draw();
        // The run has moved the trace 10 mm right and 10 mm up (screen y runs down).
        g_motionBusy = 1;
        g_tracePulseX = g_traceOriginX.load() + 10000;
        g_tracePulseY = g_traceOriginY.load() - 10000.0;
        Draw();  // a plain repaint
        EXPECT_EQ(g_tracePulseX.load() - g_traceOriginX.load(), 10000);
        EXPECT_DOUBLE_EQ(g_tracePulseY.load() - g_traceOriginY.load(), -10000.0);
        const int before = g_traceOriginX.load();
        g_viewPanX = 40;  // a pan while paused moves the picture and the trace with it
        Draw();
        EXPECT_NE(g_traceOriginX.load(), before);
        EXPECT_EQ(g_tracePulseX.load() - g_traceOriginX.load(), 10000);
        EXPECT_EQ(g_tracePixelX.load(),
                  static_cast<int>((g_tracePulseX.load() - g_viewMinX.load()) * g_viewScale.load()));
    }
    g_motionBusy = 0;
    g_simMirror = 0;
    g_viewPanX = 0;
    Draw();  // outside a run the trace starts at the origin again
    EXPECT_EQ(g_tracePulseX.load(), g_traceOriginX.load());
}

TEST_F(PreviewTest, LastRapidBeforeTheEndReturnsToTheParkingPoint) {
    g_headParkSlot = 4;
    Program({"G00 X10 Y10", "G01 X80", "G00 X-90 Y-10", "M02"});
    Draw();
    EXPECT_EQ(g_previewPenPulseX.load(), g_traceOriginX.load());
    EXPECT_EQ(g_previewPenPulseY.load(), g_traceOriginY.load());
    // A cutting move there is not extended: the pen stays on the program zero.
    Program({"G00 X10 Y10", "G01 X80", "G01 X-90 Y-10", "M02"});
    Draw();
    EXPECT_EQ(g_previewPenPulseX.load(), g_traceOriginX.load() - g_parkOffsetX.load());
    EXPECT_EQ(g_previewPenPulseY.load(), g_traceOriginY.load() + g_parkOffsetY.load());
}

TEST_F(PreviewTest, SquareDrawnInTheLayerColourAtItsPixels) {
    Program({"M07 N3", "G01 X100", "G01 Y50", "M08", "M02"});
    Draw();
    // Scale 640 / 100000 pixels per pulse; the origin pixel (12.8, 448.64) rounds to (13, 449).
    // The empty dotted move from the origin to the program zero set that pixel in the axes'
    // colour, so X100 starts one pixel further (pixels sit 30 to the right of the pen).
    EXPECT_EQ(At(43, 449), kPlotRed);
    EXPECT_EQ(At(44, 449), kPlotMagenta);
    EXPECT_EQ(At(682, 449), kPlotMagenta);  // the last pixel of X100
    EXPECT_EQ(At(683, 300), kPlotMagenta);  // along Y50
    EXPECT_EQ(At(683, 130), kPlotMagenta);
    EXPECT_EQ(Count(kPlotMagenta), 639 + 320);
    EXPECT_EQ(g_previewLayer.load(), 2);
    // The axes were drawn before the layer changed: red, the X axis 1260 pixels long.
    EXPECT_EQ(At(42 + 1260 - 1, 448), kPlotRed);
}

// The ruler's numbers count from the part's axes, wherever the program leaves the head: a part
// that ends inside the plate shows the same ruler as one that ends on its zero.
TEST_F(PreviewTest, RulerCountsFromThePartsAxesWhereverTheProgramEnds) {
    auto rulerBands = [this] {
        std::vector<uint32_t> out;
        for (int x = 0; x < 1400; ++x)
            for (int y = 0; y < 14; ++y) out.push_back(surface.Pixel(x, y));  // the X numbers
        for (int y = 14; y < 900; ++y)
            for (int x = 0; x < 26; ++x) out.push_back(surface.Pixel(x, y));  // the Y numbers
        return out;
    };
    const std::vector<std::string> plate = {"G90", "G01 X160", "G01 Y100", "G01 X0", "G01 Y0"};
    std::vector<std::string> endsOnZero = plate, endsInside = plate;
    endsOnZero.push_back("M02");
    endsInside.insert(endsInside.end(), {"M08", "G01 X62 Y54", "M02"});

    Program(endsOnZero);
    Draw();
    const std::vector<uint32_t> onZero = rulerBands();
    int lit = 0;
    for (uint32_t p : onZero) lit += p != kBlack ? 1 : 0;
    EXPECT_GT(lit, 0);  // the numbers are there

    dc.FillSolidRect(0, 0, 1400, 900, ui::RGB(0, 0, 0));
    Program(endsInside);
    Draw();
    EXPECT_TRUE(rulerBands() == onZero);
}

TEST_F(PreviewTest, LaserOffStretchesAreDotted) {
    Program({"M07 N3", "G01 X100", "M08", "G01 Y50", "M02"});
    Draw();
    const int n = Count(kPlotMagenta);
    EXPECT_GE(n, 639 + 320 / 7 - 1);
    EXPECT_LE(n, 639 + 320 / 7 + 1);
}

TEST_F(PreviewTest, LayerTakenFromTheNWordOnlyInItsPlace) {
    struct Case {
        const char* row;
        int layer;
    };
    const Case cases[] = {{"M07 F80.0 Z1.00 P0.500 N3", 2},
                          {"M07 N3", 2},
                          {"M07 N1", 0},
                          {"M07 N5", 4},
                          {"M07 F80 W2 Z1 P0.5 N4", 3},
                          {"M07 P0.500 F80.0 N3", 9}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.row);
        g_previewLayer = 9;
        Program({c.row, "G01 X10", "M02"});
        Draw();
        EXPECT_EQ(g_previewLayer.load(), c.layer);
    }
}

TEST_F(PreviewTest, YellowAfterG95UntilG96AcrossPreviews) {
    Program({"G95", "M07", "G01 X100", "M02"});
    Draw();
    EXPECT_EQ(At(144, 1), kPlotYellow);
    Program({"M07", "G01 X100", "M02"});
    surface = ui::Surface(1400, 900, kBlack);
    Draw();
    EXPECT_EQ(At(144, 1), kPlotYellow);
    Program({"G96", "M07", "G01 X100", "M02"});
    surface = ui::Surface(1400, 900, kBlack);
    Draw();
    EXPECT_EQ(At(144, 1), kPlotRed);
}

TEST_F(PreviewTest, ThousandPiercePointsAtMostInThePickTable) {
    std::vector<std::string> rows(1200, "M07");
    rows.push_back("M02");
    Program(rows);
    Draw();
    EXPECT_EQ(g_pickTotal, 999);
    EXPECT_EQ(g_pickLine[0], 0);
    EXPECT_EQ(g_pickLine[998], 998);
    EXPECT_EQ(g_pickLine[999], 1199);
}

TEST_F(PreviewTest, PiercePointRecordsThePenPixel) {
    Program({"G00 X50", "M07", "G01 Y10", "M08", "M02"});
    Draw();
    ASSERT_EQ(g_pickTotal, 1);
    EXPECT_EQ(g_pickLine[0], 1);
    // Scale 640 / 50000: the program zero is pixel (26, 180) and the rapid ends 640 pixels
    // to its right; the pick lies 30 further, where the pixels are set.
    EXPECT_FLOAT_EQ(g_pickX[0], 26 + 640 + 30);
    EXPECT_FLOAT_EQ(g_pickY[0], 180);
}

TEST_F(PreviewTest, ArcWithoutCentreWordsReusesThePreviousCentre) {
    Program({"G02 X20 Y0 I10 J0", "G02 X20 Y0 I10 J0", "M02"});
    Draw();
    const auto expected = surface.Copy(nullptr, nullptr);
    surface = ui::Surface(1400, 900, kBlack);
    Program({"G02 X20 Y0 I10 J0", "G02 X20 Y0", "M02"});
    Draw();
    EXPECT_EQ(surface.Copy(nullptr, nullptr), expected);
    EXPECT_GT(Count(kPlotRed), 1000);
}

TEST_F(PreviewTest, ArcThroughAPassPointMatchesItsCentreForm) {
    Program({"G01 X1", "G03 X-10 Y10 X-20 Y0 F300", "G01 X1", "M02"});
    Draw();
    const auto viaPass = surface.Copy(nullptr, nullptr);
    const int endX = g_previewPenPulseX.load();
    surface = ui::Surface(1400, 900, kBlack);
    Program({"G01 X1", "G03 X-20 Y0 I-10 J0 F300", "G01 X1", "M02"});
    Draw();
    EXPECT_EQ(g_previewPenPulseX.load(), endX);
    EXPECT_EQ(surface.Copy(nullptr, nullptr), viaPass);
}

TEST_F(PreviewTest, HugeCentreDrawsAStraightMove) {
    Program({"M07", "G02 X100 Y0 I900000 J0", "M02"});
    Draw();
    EXPECT_EQ(At(43 + 100, 1), kPlotRed);  // on the straight line from the zero (13, 1)
}

TEST_F(PreviewTest, SplineRunStartsAtItsFirstPointAndEndsAtItsLast) {
    Program({"M07", "G01 X10", "G07 X10 Y10", "G07 X10 Y-10", "G07 X10 Y10", "G07 X10 Y-10", "G07 X10 Y10",
             "M02"});
    Draw();
    // P5 is (60, 10) from the program zero.
    EXPECT_NEAR(g_previewPenPulseX.load() - g_traceOriginX.load(), 60000, 2);
    EXPECT_NEAR(g_previewPenPulseY.load() - g_traceOriginY.load(), -10000, 2);
    EXPECT_GT(Count(kPlotYellow), 420);  // about 40 mm across at 10.7 pixels per mm
}

TEST_F(PreviewTest, FarSplinePointCostsNoMoreThanTheView) {
    // 24 steps per millimetre over 20,000 km would be half a billion steps.
    for (double zoom : {1.0, 16.0}) {
        SCOPED_TRACE(zoom);
        g_simZoom = zoom;
        Program({"M07", "G01 X10", "G07 X10 Y10", "G07 X20 Y20000000", "G07 X10 Y10", "G07 X10 Y-10", "M02"});
        Draw();
        EXPECT_GT(Count(kPlotYellow), 200);
        EXPECT_LT(PlotPixelsVisited(), 4 * (1400 + 900));
    }
}

TEST_F(PreviewTest, ShortSplineRunStillReachesItsLastPoint) {
    Program({"G01 X10", "G07 X10 Y10", "G07 X10 Y-10", "G01 X5", "M02"});
    Draw();
    EXPECT_NEAR(g_previewPenPulseX.load() - g_traceOriginX.load(), 35000, 2);
    EXPECT_NEAR(g_previewPenPulseY.load() - g_traceOriginY.load(), 0, 2);
}

TEST_F(PreviewTest, SecondSplineRunAfterAnArcFollowsThePen) {
    // No straight block between the runs: the second run's curve starts from the arc's end.
    Program({"M07", "G01 X10", "G07 X10 Y10", "G07 X10 Y0", "G07 X10 Y-10", "G02 X20 Y0 I10 J0",
             "G07 X10 Y10", "G07 X10 Y0", "G07 X10 Y-10", "M02"});
    Draw();
    EXPECT_NEAR(g_previewPenPulseX.load() - g_traceOriginX.load(), 90000, 3);
    EXPECT_NEAR(g_previewPenPulseY.load() - g_traceOriginY.load(), 0, 3);
}

TEST_F(PreviewTest, LoopBodyAfterTheEndWordRunsItsCount) {
    // As the loader leaves it: the body's M17 on the last row before the empty one.
    Program({"G00 X10", "L5 3", "G01 X1", "M02", "Q5", "M07", "G01 Y1", "M17"});
    Draw();
    EXPECT_EQ(g_pickTotal, 3);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(g_pickLine[i], 5);
    // Three passes of Y1, then the row after the call.
    EXPECT_EQ(g_previewPenPulseX.load() - g_traceOriginX.load(), 11000);
    EXPECT_EQ(g_previewPenPulseY.load() - g_traceOriginY.load(), -3000);
}

TEST_F(PreviewTest, MissingLabelOrTooManyCallsDrawNothing) {
    const std::vector<std::vector<std::string>> programs = {
        {"G01 X10", "L7", "M02"},
        {"L1 10001", "M02", "Q1", "L2", "M17", "Q2", "G01 X1", "M17", ""},
    };
    for (const auto& rows : programs) {
        SCOPED_TRACE(rows[1]);
        g_pickTotal = 5;
        Program(rows);
        Draw();
        EXPECT_EQ(NonBlack(), 0);
        EXPECT_EQ(g_pickTotal, 5);
    }
}

TEST_F(PreviewTest, LoopsNestedPastTheStackAreDrawnUpToThatPoint) {
    auto nested = [](int levels) {
        std::vector<std::string> rows = {"G01 X5", "L1", "M02"};
        int callRow = -1;
        for (int k = 1; k <= levels; ++k) {
            rows.push_back("Q" + std::to_string(k));
            if (k < levels) {
                callRow = static_cast<int>(rows.size());
                rows.push_back("L" + std::to_string(k + 1));
            } else {
                rows.push_back("M07");
            }
            rows.push_back("M17");
        }
        rows.push_back("");
        return std::make_pair(rows, callRow);
    };
    auto [ten, unused] = nested(10);
    (void)unused;
    Program(ten);
    Draw();
    EXPECT_EQ(g_previewNestingStopRow, -1);
    EXPECT_EQ(g_pickTotal, 1);

    auto [eleven, callRow] = nested(11);
    surface = ui::Surface(1400, 900, kBlack);
    Program(eleven);
    Draw();
    EXPECT_EQ(g_previewNestingStopRow, callRow);
    EXPECT_EQ(g_pickTotal, 0);
    EXPECT_GT(Count(kPlotRed), 1000);  // the axes and what came before the deep call
}

TEST_F(PreviewTest, MirroredAxesAreShortAndLinesTurned) {
    g_simMirror = 1;
    Program({"G01 X100", "M02"});
    Draw();
    // The mirrored origin lies at the far right of the part.
    EXPECT_EQ(g_traceOriginX.load(), 100000);
    EXPECT_EQ(g_previewPenPulseX.load(), 0);
}

// The ruler as DrawAxisRuler must draw it: the labels of i x step at pen + (i + 1) x spacing.
void ExpectedRuler(ui::Dc& dc, int penX, int penY, int step, double b) {
    dc.SetTextColor(ui::RGB(255, 255, 255));
    const float spacing = static_cast<float>(step * b);
    char text[16];
    float x = static_cast<float>(penX), y = static_cast<float>(penY);
    for (int i = 0; i < 150; ++i) {
        x += spacing;
        y -= spacing;
        if (i % 20 == 0) {
            std::snprintf(text, sizeof text, "%3d", i * step);
            dc.TextOut(static_cast<int>(x), 0, text);
            dc.TextOut(0, static_cast<int>(y), text);
        }
    }
}

TEST_F(PreviewTest, RulerStepAndLabelsFollowThePixelsPerMillimetre) {
    struct Case {
        double b;
        int step;
    };
    const Case cases[] = {{20, 1}, {10, 2}, {6, 2}, {3, 5}, {1.5, 10}, {0.6, 20}, {0.3, 50}, {0.15, 100}, {0.05, 1000}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.b);
        g_stepEqX = 2.0f;
        g_viewScale = c.b * 2.0 / 1000.0;
        g_viewOffsetX = 100;
        g_viewOffsetY = 700;
        surface = ui::Surface(1400, 900, kBlack);
        dc.SetBkMode(ui::TRANSPARENT);
        DrawAxisRuler(&dc, 1);
        ui::Surface want(1400, 900, kBlack);
        ui::Dc wdc(&want);
        wdc.SetBkMode(ui::TRANSPARENT);
        ExpectedRuler(wdc, 100, 700, c.step, c.b);
        EXPECT_EQ(surface.Copy(nullptr, nullptr), want.Copy(nullptr, nullptr));
    }
    // b = 3: "  0" 15 pixels right of the pen, "100" at 21 x 15.
    g_viewScale = 0.006;
    surface = ui::Surface(1400, 900, kBlack);
    DrawAxisRuler(&dc, 1);
    ui::Surface one(1400, 900, kBlack);
    ui::Dc odc(&one);
    odc.SetBkMode(ui::TRANSPARENT);
    odc.SetTextColor(ui::RGB(255, 255, 255));
    odc.TextOut(115, 0, "  0");
    odc.TextOut(100 + 21 * 15, 0, "100");
    int w, h;
    const auto got = surface.Copy(&w, &h);
    const auto part = one.Copy(&w, &h);
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 500; ++x) EXPECT_EQ(got[y * w + x], part[y * w + x]) << x << "," << y;
}

TEST_F(PreviewTest, RulerDoesNotRewriteATinyStepEquivalent) {
    g_stepEqX = 0.0f;
    g_viewScale = 0.003;
    DrawAxisRuler(&dc, 1);
    EXPECT_EQ(g_stepEqX.load(), 0.0f);
    EXPECT_GT(NonBlack(), 0);
}

}  // namespace
}  // namespace previewtest
