// The motion card as the emulator models it: answers every frame with a 14-byte reply, keeps the
// queue level that the frames imply, and records every frame received.
#pragma once
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "platform/sys/pi_mutex.h"

namespace cardsim {

enum class Mode {
    kRealTime,  // the queue fills with each segment and drains by its duration
    kFast,      // level 0, no pacing
};

// Ticks of the card's 50 MHz clock that a segment frame takes: the longest axis (period x
// count); a segment without sixth-axis steps lasts at least its sixth-axis period x 64 ticks
// (a timed 5 ms block carries period 3900).
long long SegmentTicks(const uint8_t* frame);

// Pulses the card kept: every segment's steps signed by its direction bits (set = plus), less
// the segments its hold and stop commands dropped from the queue.
struct PulseTotals {
    long long pulses[6] = {};  // X, Y, Z, C, A, B
    size_t moveFrames = 0;     // segment frames with steps received
};

// What became of one segment the card took (real-time mode): when it ran on the card's clock and
// whether a command or a restart dropped it from the queue before it ended.
enum class Dropped { kNo, kByHold, kByStop, kByRestart };
struct SegmentRun {
    size_t frame = 0;                              // index of its frame among all received
    std::chrono::steady_clock::time_point start;   // when the card began it
    std::chrono::steady_clock::time_point end;     // when it ended (or would have)
    std::chrono::steady_clock::time_point droppedAt;
    Dropped dropped = Dropped::kNo;
    long long pulses[6] = {};                      // signed by the direction bits
    long long ticks = 0;                           // 20 ns ticks it lasts
    unsigned word = 0;                             // output word
    uint8_t gate = 0;                              // laser gate byte
    // Steps per second of its busiest axis (0 without steps).
    double Rate() const;
    // Laser, gas or gate on.
    bool Lit() const { return gate != 0 || (word & 0x000C) != 0; }
    // The time it actually ran: up to its end, or up to its drop when that came first.
    std::chrono::steady_clock::time_point RanUntil() const {
        return dropped == Dropped::kNo || droppedAt > end ? end : droppedAt;
    }
};
std::string ToHex(const uint8_t* data, size_t size);

class Card {
public:
    using Clock = std::chrono::steady_clock;

    void SetMode(Mode mode);
    // The first n frames get no reply (they are still recorded).
    void SetSilentFirst(int n);
    // Every reply leaves this many ms after its frame; the card still takes each frame when it
    // arrives (the loopback server keeps receiving meanwhile).
    void SetReplyDelayMs(int ms);
    int ReplyDelayMs() const;
    // From now on, for ms: frames are recorded but neither taken nor answered (a pulled cable).
    void SilenceFor(int ms);
    // The card restarts: its queue is lost (those pulses leave the kept totals and are counted in
    // LostByRestart) and it stays silent for ms.
    void Restart(int silentMs);
    // Signed pulses per axis that restarts dropped from the queue.
    PulseTotals LostByRestart() const;
    // Arrival time of frame i (0-based), for tests that time the link's reaction.
    Clock::time_point ArrivalTime(size_t i) const;
    // A hold frame reaches the card ms late, as from a stalled sender: the queue drains
    // meanwhile (tests of the take-back). The first `skip` hold frames still come on time.
    void DelayNextHold(int ms, int skip = 0);
    // Input bytes 6..9 of every reply, and the three counters.
    void SetInputs(const uint8_t inputs[4]);
    void SetCounters(int a, int b, int c);
    // A limit or zero switch that follows the pulses the card kept: input bit `input` (0..17 in
    // the order X-, X0, X+, Y-, ... B+; the axis is input / 3) reads active while that axis's kept
    // total lies within center +- halfWidth pulses. It adds to the fixed inputs.
    void SetSwitch(int input, long long center, long long halfWidth);
    // A limit switch the head reaches: input bit `input` reads active while that axis's position
    // on the card (the pulses it has run, the running segment's in proportion to its time) lies
    // at `at` or beyond it on the input's side: at or above for a + input (2, 5, ... 17), at or
    // below for the others.
    void SetSwitchAt(int input, long long at);
    void ClearSwitches();
    // Signed pulses per axis the card has run by now: what it kept less what it still queues, the
    // running segment's in proportion to the time it has run.
    PulseTotals Position();
    // Appends one hex line per frame to this file (empty: no file).
    bool SetRecordFile(const std::string& path);
    // Whether Frames() keeps every frame in memory (tests); the program only counts them, so a
    // long run does not grow.
    void KeepFrames(bool keep);

    // Takes one datagram; false when the card stays silent, else the reply.
    bool Answer(const uint8_t* data, size_t size, uint8_t reply[14]);
    // Called after each frame is answered, on the answering thread, with the number of frames so
    // far and the frame (tests act at a given frame with it).
    using FrameHook = std::function<void(size_t count, const uint8_t* frame)>;
    void SetFrameHook(FrameHook hook);

    std::vector<std::vector<uint8_t>> Frames() const;
    size_t FrameCount() const;
    // Waits until at least n frames have arrived; false on time-out.
    bool WaitForFrames(size_t n, int timeoutMs) const;
    int QueueLevel();
    PulseTotals Kept() const;
    // Every segment taken in real-time mode, in order, while frames are kept (tests of how a
    // run ended).
    std::vector<SegmentRun> Runs() const;
    // Those of them from frame `frame` on: a test that polls the head copies only its own run.
    std::vector<SegmentRun> RunsSince(size_t frame) const;
    // One line: "kept X Y Z C A B" with the signed totals.
    std::string KeptLine() const;

private:
    int LevelLocked(Clock::time_point now);
    long long PositionLocked(int axis, Clock::time_point now) const;
    bool AnswerLocked(const uint8_t* data, size_t size, uint8_t reply[14]);

    // The emulator's real-time thread waits here for tests that read the card at normal priority.
    mutable sys::PiMutex mutex_;
    mutable std::condition_variable_any arrived_;
    Mode mode_ = Mode::kRealTime;
    int silentLeft_ = 0;
    Clock::time_point silentUntil_{};
    PulseTotals lostByRestart_;
    std::vector<Clock::time_point> arrivals_;
    int replyDelayMs_ = 0;
    int holdDelayMs_ = 0;
    int holdDelaySkip_ = 0;
    uint8_t inputs_[4] = {};
    int counterA_ = 0, counterB_ = 0, counterC_ = 0;
    struct Switch {
        int input;
        long long center, halfWidth;
        bool reached;  // on beyond `center` by the card's position, not within a band of kept pulses
    };
    std::vector<Switch> switches_;
    struct Queued {
        Clock::time_point start, end;
        long long pulses[6];
        size_t run;  // its entry in runs_
    };
    void MarkDropped(const Queued& d, Dropped how, Clock::time_point now);
    std::vector<SegmentRun> runs_;
    std::deque<Queued> queue_;
    FrameHook hook_;  // segments not yet run, oldest first
    PulseTotals kept_;
    std::vector<std::vector<uint8_t>> frames_;
    size_t frameCount_ = 0;
    bool keepFrames_ = true;
    std::string recordPath_;
};

}  // namespace cardsim
