// The panel window: how it comes up, the override and repeat controls, the counters file and
// what it writes when it goes.
#include <algorithm>
#include <climits>

#include "tests/panel/panel_fixture.h"

#include "motion/tangential.h"

namespace paneltest {
namespace {

class PanelWindow : public PanelFixture {
protected:
    // Types `text` into a panel field and leaves it, as an operator would.
    void TypeAndLeave(int id, const char* text) {
        Item(id).UserSetText(text);
        Item(id).UserFocus(true);
        Item(id).UserFocus(false);
        ui::Invoke([] {});  // the focus loss has been handled
    }
    // Since `before` boxes were shown, `box` alone came ("" for none).
    void ExpectBoxSince(size_t before, const char* box) {
        const std::vector<std::string> said = Boxes();
        if (*box) {
            ASSERT_EQ(said.size(), before + 1);
            EXPECT_EQ(said.back(), box);
        } else {
            EXPECT_EQ(said.size(), before) << said.back();
        }
    }
};

TEST_F(PanelWindow, ComesUpIdleAndReadyWithoutStartingARun) {
    // The fixture built the panel with a two-row program loaded.
    EXPECT_EQ(g_runLatch.load(), 0);
    EXPECT_EQ(g_machineReady.load(), 1);
    EXPECT_EQ(g_holdAfterStop.load(), 0);
    EXPECT_FALSE(g_operatePanel.RunThreadAlive());
    EXPECT_EQ(TheRunner().calls.load(), 0);
    EXPECT_TRUE(Item(res::kPanelRun).IsWindowEnabled());
    EXPECT_EQ(Item(res::kPanelPause).GetBitmap(), res::kBmpPauseX);
    EXPECT_EQ(Item(res::kPanelCardCombo).IsWindowVisible(), false);
    EXPECT_EQ(Item(res::kPanelRepeatCombo).GetCount(), kRepeatRows);
}

TEST_F(PanelWindow, InitialisationMendsOverrideAndPicksTheRepeatRow) {
    struct Case {
        double override;
        int repeat;
        double overrideAfter;
        int percentShown;
        int row;
        int repeatAfter;
    } cases[] = {
        {2.1, 1, 1.0, 100, 0, 1},
        {2.09, 1, 2.09, 209, 0, 1},
        {0.005, 1, 1.0, 100, 0, 1},
        {1.0, 0, 1.0, 100, 0, 1},
        {1.0, -4, 1.0, 100, 0, 1},
        {1.0, 25, 1.0, 100, 12, 25},          // the first row at least as large: 30
        {1.0, 70000, 1.0, 100, 29, 70000},    // above 65535: the last row, the count kept
        {1.0, 999999, 1.0, 100, 29, 999999},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.repeat);
        ui::Invoke([] { g_operatePanel.DestroyWindow(); });
        g_feedOverride = c.override;
        g_repeatCount = c.repeat;
        ui::Invoke([] { g_operatePanel.CreatePanel(nullptr); });
        EXPECT_DOUBLE_EQ(g_feedOverride.load(), c.overrideAfter);
        EXPECT_EQ(Item(res::kPanelOverrideEdit).GetWindowText(), std::to_string(c.percentShown));
        EXPECT_EQ(Item(res::kPanelOverrideSlider).GetPos(), std::min(c.percentShown, 200));
        EXPECT_EQ(Item(res::kPanelRepeatCombo).GetCurSel(), c.row);
        EXPECT_EQ(g_repeatCount.load(), c.repeatAfter);
    }
}

TEST_F(PanelWindow, OverrideButtonsAndSliderAtTheirEnds) {
    ui::Control& slider = Item(res::kPanelOverrideSlider);
    ui::Invoke([] {
        g_operatePanel.m_overridePercent = 1;
        g_operatePanel.OnSpeedDown();
    });
    EXPECT_EQ(slider.GetPos(), 0);
    EXPECT_EQ(g_operatePanel.m_overridePercent.load(), 1);
    EXPECT_DOUBLE_EQ(g_feedOverride.load(), 0.01);

    ui::Invoke([] {
        g_operatePanel.m_overridePercent = 200;
        g_operatePanel.OnSpeedUp();
    });
    EXPECT_EQ(slider.GetPos(), 200);  // 205 asked, shown at the end of the range
    EXPECT_EQ(g_operatePanel.m_overridePercent.load(), 200);
    EXPECT_DOUBLE_EQ(g_feedOverride.load(), 2.0);

    ui::Invoke([] { g_operatePanel.OnSpeedDown(); });
    EXPECT_EQ(slider.GetPos(), 195);
    EXPECT_DOUBLE_EQ(g_feedOverride.load(), 1.95);

    // Released at 0 the slider gives an override of 0.
    slider.UserSetPos(0);
    EXPECT_TRUE(Eventually([] { return g_feedOverride.load() == 0.0; }));
    EXPECT_EQ(Item(res::kPanelOverrideEdit).GetWindowText(), "0");

    // A percent typed into the edit moves the slider when the edit loses the focus.
    Item(res::kPanelOverrideEdit).UserSetText("80");
    Item(res::kPanelOverrideEdit).UserFocus(true);
    Item(res::kPanelOverrideEdit).UserFocus(false);
    EXPECT_TRUE(Eventually([&] { return slider.GetPos() == 80; }));
    EXPECT_DOUBLE_EQ(g_feedOverride.load(), 0.8);
    EXPECT_EQ(g_panelEditFocus.load(), 0);

    // A typed percent outside the slider's range is refused naming the field, and the percent in
    // force comes back; 0 stays 0 (the run then holds still).
    const char* const range = "速度调节 %: 须是 0 至 200 之间的整数";
    const struct {
        const char* typed;
        int percent;
        const char* box;  // "" for none
    } typed[] = {{"500", 80, range}, {"0", 0, ""}, {"-30", 0, range}, {"150", 150, ""}, {"-5", 150, range}};
    for (const auto& t : typed) {
        SCOPED_TRACE(t.typed);
        const size_t boxes = Boxes().size();
        TypeAndLeave(res::kPanelOverrideEdit, t.typed);
        EXPECT_EQ(Item(res::kPanelOverrideEdit).GetWindowText(), std::to_string(t.percent));
        EXPECT_EQ(slider.GetPos(), t.percent);
        EXPECT_DOUBLE_EQ(g_feedOverride.load(), t.percent * 0.01);
        ExpectBoxSince(boxes, t.box);
    }
}

TEST_F(PanelWindow, DwellAsksForANumberAndRefusesATimeBelowZero) {
    ui::Invoke([] { g_timesF5 = 1.5f; });
    const struct {
        const char* typed;
        float dwell;
        const char* box;  // "" for none
    } typed[] = {{"12abc", 1.5f, "停留时间: 须是一个数字"}, {"-5", 1.5f, "停留时间: 须不小于 0"}, {"2.5", 2.5f, ""}};
    for (const auto& t : typed) {
        SCOPED_TRACE(t.typed);
        const size_t boxes = Boxes().size();
        TypeAndLeave(res::kPanelDwellEdit, t.typed);
        EXPECT_FLOAT_EQ(g_timesF5.load(), t.dwell);
        ExpectBoxSince(boxes, t.box);
    }
}

TEST_F(PanelWindow, PanelShowsTheOverrideTheRunResetsTo) {
    // Slider at 0, then a run whose move starts with the override reset: the panel shows 100.
    ui::Control& slider = Item(res::kPanelOverrideSlider);
    slider.UserSetPos(0);
    ASSERT_TRUE(Eventually([] { return g_feedOverride.load() == 0.0; }));
    TheRunner().atCall = [] { ResetFeedOverride(); };
    ASSERT_TRUE(Run());
    ASSERT_TRUE(RunEnded());
    EXPECT_DOUBLE_EQ(g_feedOverride.load(), 1.0);
    EXPECT_TRUE(Eventually([&] { return slider.GetPos() == 100; }));
    EXPECT_TRUE(Eventually([&] { return Item(res::kPanelOverrideEdit).GetWindowText() == "100"; }));
    EXPECT_EQ(g_operatePanel.m_overridePercent.load(), 100);
}

TEST_F(PanelWindow, RepeatCountFromTheRowsAndFromTypedText) {
    Item(res::kPanelRepeatCombo).UserSelect(28);
    EXPECT_TRUE(Eventually([] { return g_repeatCount.load() == 65535; }));
    Item(res::kPanelRepeatCombo).UserSelect(29);
    EXPECT_TRUE(Eventually([] { return g_repeatCount.load() == 999999; }));

    struct Case {
        const char* text;
        int count;
    } cases[] = {
        {"12", 12},          {"7 times", 7},      {"  40", 40},          {"", 0},
        {"x3", 0},           {"2.5", 2},          {"1,5", 1},            {"-3", -3},
        {"99999999999", INT_MAX}, {"2147483648", INT_MAX}, {"-99999999999", INT_MIN},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(LeadingRepeatCount(c.text), c.count);
    }
    ui::Invoke([] {
        g_operatePanel.GetDlgItem(res::kPanelRepeatCombo).SetWindowText("99999999999");
        g_operatePanel.OnRepeatEditChange();
    });
    EXPECT_EQ(g_repeatCount.load(), INT_MAX);
}

TEST_F(PanelWindow, ClearCounterWritesTheTimesRecord) {
    g_operatingHours = 12;
    g_operatingMinutes = 34;
    g_pieceCount = 9;
    g_totalCount = 77;
    g_timesF5 = 1.5f;
    g_pieceIncrement = 1;
    g_currentWcs = 54;
    Item(res::kPanelClearCounter).UserClick();
    ui::Invoke([] {});  // the click has been handled
    EXPECT_EQ(ReadFile(dir_ / "times.dat"), "12,34,0,77,1.500000\n1,54\n上述1:表示运行整个程序计件递增数量\n");
    EXPECT_EQ(Item(res::kPanelPieceCount).GetWindowText(), "0");

    // An increment other than 1 or 2 and hours past the wrap are mended before the write.
    g_operatingHours = 10000;
    g_pieceIncrement = 3;
    ui::Invoke([] { g_operatePanel.OnClearCounter(); });
    EXPECT_EQ(ReadFile(dir_ / "times.dat"), "0,34,0,77,1.500000\n1,54\n上述1:表示运行整个程序计件递增数量\n");
}

TEST_F(PanelWindow, DestructionWritesSoftLimitOrSaysItCannot) {
    g_posX = 12345;
    g_mmPerPulseX = 0.001;
    ui::Invoke([] { g_operatePanel.DestroyWindow(); });
    const std::string soft = ReadFile(dir_ / "softlimit.dat");
    EXPECT_NE(soft.find(",12.345000,"), std::string::npos) << soft;
    EXPECT_EQ(g_panelDestroyed.load(), 1);

    // A file that cannot be written: the message, and the panel still goes.
    g_softLimitPath = (dir_ / "missing-folder" / "softlimit.dat").string();
    ui::Invoke([] { g_operatePanel.CreatePanel(nullptr); });
    ui::Invoke([] { g_operatePanel.DestroyWindow(); });
    EXPECT_FALSE(g_operatePanel.IsCreated());
    const auto boxes = Boxes();
    ASSERT_FALSE(boxes.empty());
    EXPECT_EQ(boxes.back(), "cann't open file softlimit.dat");
    g_posX = 0;
}

TEST_F(PanelWindow, SmallHandlersToggleTheirOptions) {
    g_daHold = 0;
    ui::Invoke([] {
        g_operatePanel.OnSlowJogCheck();
        g_operatePanel.OnDaHoldCheck();
    });
    EXPECT_EQ(g_jogSlowMode.load(), 1);
    EXPECT_EQ(g_daHold.load(), 1);
    ui::Invoke([] {
        g_operatePanel.OnSlowJogCheck();
        g_operatePanel.OnDaHoldCheck();
    });
    EXPECT_EQ(g_jogSlowMode.load(), 0);
    EXPECT_EQ(g_daHold.load(), 0);

    // A layer outside 1 to 5 is refused naming the field; the layer in force stays.
    const char* const range = "图层: 须是 1 至 5 之间的整数";
    struct Case {
        const char* text;
        int layer;
        const char* box;  // "" for none
    } layers[] = {{"3", 3, ""}, {"0", 3, range}, {"9", 3, range}, {"-2", 3, range}, {"5", 5, ""}};
    for (const Case& c : layers) {
        SCOPED_TRACE(c.text);
        const size_t boxes = Boxes().size();
        ui::Invoke([&] {
            g_operatePanel.GetDlgItem(res::kPanelLayerEdit).SetWindowText(c.text);
            g_operatePanel.OnLayerChanged();
        });
        EXPECT_EQ(g_weldLayer.load(), c.layer);
        EXPECT_EQ(Item(res::kPanelLayerEdit).GetWindowText(), std::to_string(c.layer));
        ExpectBoxSince(boxes, c.box);
    }
}

}  // namespace
}  // namespace paneltest
