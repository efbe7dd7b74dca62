// The account of what the card took, ran and dropped; the position counters follow its drops.
#include "core/card_account.h"

#include <algorithm>
#include <chrono>
#include <string>

#include "core/axis_counters.h"
#include "core/log.h"
#include "core/segment_pipeline.h"
#include "core/state.h"

namespace {

// Far more than the card can queue (127) plus what goes out while a reply is awaited.
constexpr int kRing = 512;

struct Entry {
    int steps[kCardAxes];  // signed
    double ns;
    bool counted;          // the counters hold its steps
    int row;               // program row, -1 for none
};

thread_local int t_uncounted = 0;
std::vector<std::array<int, kCardAxes>>* s_dropsInto = nullptr;

Entry s_ring[kRing];
int s_newest = -1;           // ring index of the newest entry
int s_live = 0;              // newest entries the card may still queue
int s_entries = 0;           // entries in the ring, run or live
long long s_total[kCardAxes] = {};
std::chrono::steady_clock::time_point s_levelAt;  // when the card last told its level

int Index(int i) { return ((s_newest - i) % kRing + kRing) % kRing; }

// The newest live entry leaves the account and the counters; its steps go to `steps`.
void PopNewest(int steps[kCardAxes]) {
    Entry& e = s_ring[Index(0)];
    if (e.counted) ShiftCounters(e.steps, -1);
    if (s_dropsInto) s_dropsInto->push_back(std::to_array(e.steps));
    for (int a = 0; a < kCardAxes; ++a) {
        s_total[a] -= e.steps[a];
        if (steps) steps[a] += e.steps[a];
    }
    s_newest = Index(1);
    --s_live;
    --s_entries;
}

}  // namespace

void AccountSent(const int count[kCardAxes], uint16_t word, double ns, int row) {
    s_newest = (s_newest + 1) % kRing;
    Entry& e = s_ring[s_newest];
    for (int a = 0; a < kCardAxes; ++a) {
        e.steps[a] = (word & (0x0100 << a)) ? count[a] : -count[a];
        s_total[a] += e.steps[a];
    }
    e.ns = ns;
    e.counted = t_uncounted == 0;
    e.row = row;
    if (s_entries < kRing) ++s_entries;
    s_live = std::min(s_live + 1, kRing);
}

void AccountQueued(int level) {
    s_live = std::clamp(level, 0, s_live);
    s_levelAt = std::chrono::steady_clock::now();
}

int AccountMayHaveEnded() {
    if (s_live <= 0) return 0;
    // The oldest ran at the level and may end any moment; each one after it began no earlier
    // than the level, so it can have ended only once its whole length has passed since.
    const double elapsed =
        std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - s_levelAt).count();
    int ended = 1;
    double t = 0;
    for (int i = s_live - 2; i >= 0; --i) {
        t += s_ring[Index(i)].ns;
        if (t > elapsed) break;
        ++ended;
    }
    return ended;
}

bool AccountHeld(int n, int levelAfter, int dropped[kCardAxes]) {
    if (dropped) std::fill(dropped, dropped + kCardAxes, 0);
    if (n <= 0) {
        AccountQueued(levelAfter);
        return true;
    }
    if (levelAfter > 0) {
        // It kept some, so it had n more: exactly its newest n went. More than the account knows
        // of means frames it took that nobody counted.
        if (n + levelAfter > s_live) {
            AccountPositionUnknown(true);
            return false;
        }
        for (int i = 0; i < n; ++i) PopNewest(dropped);
        AccountQueued(levelAfter);
        ShowAllCoordinates();
        return true;
    }
    if (s_live == 0) return true;  // nothing was queued: nothing went
    // It kept none: it had n or fewer. When too little time passed for more than the oldest
    // `s_live - n` to end, it had exactly n: its newest n went and the rest ran.
    if (s_live - AccountMayHaveEnded() >= n) {
        for (int i = 0; i < n; ++i) PopNewest(dropped);
        AccountQueued(0);
        ShowAllCoordinates();
        return true;
    }
    // It dropped all it still had: how much of it had run meanwhile nobody can tell, which
    // matters only where some of it moves.
    if (AccountLiveMovesNothing()) {
        AccountQueued(0);
        return true;
    }
    AccountPositionUnknown(true);
    return false;
}

void AccountForgetNewest(int n, int steps[kCardAxes]) {
    for (int i = 0; i < n && s_live > 0; ++i) PopNewest(steps);
    ShowAllCoordinates();
}

void AccountRecordDrops(std::vector<std::array<int, kCardAxes>>* into) { s_dropsInto = into; }

int AccountLive() { return s_live; }

bool AccountLiveMovesNothing() {
    for (int i = 0; i < s_live; ++i)
        for (int a = 0; a < kCardAxes; ++a)
            if (s_ring[Index(i)].steps[a] != 0) return false;
    return true;
}

bool AccountRunning(int steps[kCardAxes]) {
    if (s_live <= 0) return false;
    std::copy(std::begin(s_ring[Index(s_live - 1)].steps), std::end(s_ring[Index(s_live - 1)].steps), steps);
    return true;
}

int AccountHeadRow() {
    CardLinkLock lock;
    for (int i = 0; i < s_entries; ++i) {
        const Entry& e = s_ring[Index(i)];
        if (e.row < 0) continue;
        for (int a = 0; a < kCardAxes; ++a)
            if (e.steps[a] != 0) return e.row;
    }
    return -1;
}

void AccountClearRows() {
    CardLinkLock lock;
    for (Entry& e : s_ring) e.row = -1;
}

double AccountEntryNs(int i) { return i >= 0 && i < s_live ? s_ring[Index(i)].ns : 0.0; }

void AccountPositionUnknown(bool tell) {
    s_live = 0;  // what follows is counted afresh
    g_homed = 0;
    if (g_linkPositionUnknown.exchange(1) == 1 || !tell) return;
    const char* text = PositionUnknownText();
    WriteLog(text);
    SetStatusText(0, text);
    g_linkLossNotice(text);
}

void AccountPositionKnown() {
    if (g_linkPositionUnknown.exchange(0) == 1) SetStatusText(0, "");
}

bool RefusedWhilePositionUnknown() {
    if (g_linkPositionUnknown.load() == 0) return false;
    g_linkLossNotice(PositionUnknownText());
    return true;
}

const char* PositionUnknownText() {
    return g_chineseUi.load() == 1 ? "位置未知: 请重新回零或对零"
                                   : "The position is unknown: home or zero the machine again";
}

void AccountReset() {
    CardLinkLock lock;
    s_live = 0;
    s_entries = 0;
    s_newest = -1;
    std::fill(std::begin(s_total), std::end(s_total), 0);
}

UncountedSteps::UncountedSteps() { ++t_uncounted; }
UncountedSteps::~UncountedSteps() { --t_uncounted; }
bool UncountedSteps::Active() { return t_uncounted > 0; }

void AccountTotals(long long out[kCardAxes]) {
    CardLinkLock lock;
    std::copy(std::begin(s_total), std::end(s_total), out);
}
