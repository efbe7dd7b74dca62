// The motion card model of the emulator.
#include "tools/cardsim/card_model.h"

#include <algorithm>
#include <cstdio>
#include <thread>

namespace cardsim {

namespace {
// Reads a 16-bit value with the high byte first: bytes 0x0F 0x3C give 0x0F3C.
unsigned Get16(const uint8_t* p) { return static_cast<unsigned>(p[0]) << 8 | p[1]; }
constexpr size_t kFrameBytes = 54;
constexpr uint8_t kSegmentTag = 0xFD;
}  // namespace

long long SegmentTicks(const uint8_t* frame) {
    long long ticks = 0;
    // Each axis has six bytes from offset 16 on: its period at 16 + 6g and its step count two
    // bytes later.
    for (int g = 0; g < 6; ++g) {
        const long long period = Get16(frame + 16 + 6 * g);
        const long long count = Get16(frame + 18 + 6 * g);
        ticks = std::max(ticks, period * count);
    }
    // Offsets 46 and 48 are the period and count of axis 5. With no steps there and a period of
    // 3900, the segment lasts at least 3900 x 64 = 249600 ticks, or 4.992 ms at 20 ns each.
    if (Get16(frame + 48) == 0) ticks = std::max(ticks, static_cast<long long>(Get16(frame + 46)) * 64);
    return ticks;
}

double SegmentRun::Rate() const {
    long long most = 0;
    for (long long p : pulses) most = std::max(most, p < 0 ? -p : p);
    // For example, 1000 pulses on the busiest axis in 250000 ticks give 200000 steps per second.
    return most > 0 && ticks > 0 ? most * 50000000.0 / static_cast<double>(ticks) : 0.0;
}

std::string ToHex(const uint8_t* data, size_t size) {
    static const char digits[] = "0123456789abcdef";
    std::string s;
    s.reserve(size * 2);
    for (size_t i = 0; i < size; ++i) {
        s.push_back(digits[data[i] >> 4]);
        s.push_back(digits[data[i] & 15]);
    }
    return s;
}

// Clearing the queue leaves kept_ alone, so pulses still queued stay in the totals and Position()
// counts them as run from then on.
void Card::SetMode(Mode mode) {
    std::lock_guard<sys::PiMutex> lock(mutex_);
    mode_ = mode;
    queue_.clear();
}

void Card::SetSilentFirst(int n) {
    std::lock_guard<sys::PiMutex> lock(mutex_);
    silentLeft_ = n;
}

void Card::SetReplyDelayMs(int ms) {
    std::lock_guard<sys::PiMutex> lock(mutex_);
    replyDelayMs_ = ms;
}

void Card::SilenceFor(int ms) {
    std::lock_guard<sys::PiMutex> lock(mutex_);
    silentUntil_ = Clock::now() + std::chrono::milliseconds(ms);
}

void Card::Restart(int silentMs) {
    std::lock_guard<sys::PiMutex> lock(mutex_);
    const auto now = Clock::now();
    LevelLocked(now);  // what already ran stays kept
    // Only segments that have not ended are left here. The full pulses of each move from kept_ to
    // lostByRestart_, so the sum of the two is unchanged.
    for (const Queued& d : queue_) {
        MarkDropped(d, Dropped::kByRestart, now);
        for (int g = 0; g < 6; ++g) {
            kept_.pulses[g] -= d.pulses[g];
            lostByRestart_.pulses[g] += d.pulses[g];
        }
    }
    queue_.clear();
    silentUntil_ = now + std::chrono::milliseconds(silentMs);
}

PulseTotals Card::LostByRestart() const {
    std::lock_guard<sys::PiMutex> lock(mutex_);
    return lostByRestart_;
}

Card::Clock::time_point Card::ArrivalTime(size_t i) const {
    std::lock_guard<sys::PiMutex> lock(mutex_);
    // arrivals_ grows only while frames are kept. An index beyond it gives a default time point,
    // not an error.
    return i < arrivals_.size() ? arrivals_[i] : Clock::time_point{};
}

int Card::ReplyDelayMs() const {
    std::lock_guard<sys::PiMutex> lock(mutex_);
    // Answer() does not wait for this delay; the value is only stored here for whoever sends the
    // reply.
    return replyDelayMs_;
}

void Card::SetInputs(const uint8_t inputs[4]) {
    std::lock_guard<sys::PiMutex> lock(mutex_);
    std::copy(inputs, inputs + 4, inputs_);
}

void Card::SetCounters(int a, int b, int c) {
    std::lock_guard<sys::PiMutex> lock(mutex_);
    counterA_ = a;
    counterB_ = b;
    counterC_ = c;
}

void Card::SetSwitch(int input, long long center, long long halfWidth) {
    if (input < 0 || input > 17) return;
    std::lock_guard<sys::PiMutex> lock(mutex_);
    // Entries add up: several switches on one input turn it on when any of them is active.
    switches_.push_back({input, center, halfWidth, false});
}

void Card::SetSwitchAt(int input, long long at) {
    if (input < 0 || input > 17) return;
    std::lock_guard<sys::PiMutex> lock(mutex_);
    switches_.push_back({input, at, 0, true});
}

// Works back from the kept total by taking off what has not run yet. With 1000 kept and a running
// segment of 400 pulses a quarter done, the position is 1000 - (400 - 100) = 700. The caller holds
// mutex_.
long long Card::PositionLocked(int axis, Clock::time_point now) const {
    long long pos = kept_.pulses[axis];
    for (const Queued& q : queue_) {
        // This method is const and cannot drain the queue, so segments that have ended are skipped
        // here instead.
        if (q.end <= now) continue;
        if (q.start >= now || q.end <= q.start) {
            pos -= q.pulses[axis];
        } else {
            const double ran = std::chrono::duration<double>(now - q.start).count() /
                               std::chrono::duration<double>(q.end - q.start).count();
            pos -= q.pulses[axis] - static_cast<long long>(static_cast<double>(q.pulses[axis]) * ran);
        }
    }
    return pos;
}

PulseTotals Card::Position() {
    std::lock_guard<sys::PiMutex> lock(mutex_);
    PulseTotals p = kept_;
    // One time for all six axes, so that they describe the same instant.
    const auto now = Clock::now();
    for (int a = 0; a < 6; ++a) p.pulses[a] = PositionLocked(a, now);
    return p;
}

void Card::ClearSwitches() {
    std::lock_guard<sys::PiMutex> lock(mutex_);
    switches_.clear();
}

bool Card::SetRecordFile(const std::string& path) {
    std::lock_guard<sys::PiMutex> lock(mutex_);
    recordPath_ = path;
    if (path.empty()) return true;
    // Mode "w" empties an earlier recording and shows at once whether the file can be written;
    // frames are appended later.
    FILE* f = std::fopen(path.c_str(), "w");
    if (!f) return false;
    std::fclose(f);
    return true;
}

int Card::LevelLocked(Clock::time_point now) {
    while (!queue_.empty() && queue_.front().end <= now) queue_.pop_front();
    return static_cast<int>(std::min<size_t>(queue_.size(), 127));
}

int Card::QueueLevel() {
    std::lock_guard<sys::PiMutex> lock(mutex_);
    return mode_ == Mode::kFast ? 0 : LevelLocked(Clock::now());
}

void Card::SetFrameHook(FrameHook hook) {
    std::lock_guard<sys::PiMutex> lock(mutex_);
    hook_ = std::move(hook);
}

void Card::DelayNextHold(int ms, int skip) {
    std::lock_guard<sys::PiMutex> lock(mutex_);
    holdDelayMs_ = ms;
    holdDelaySkip_ = skip;
}

bool Card::Answer(const uint8_t* data, size_t size, uint8_t reply[14]) {
    FrameHook hook;
    size_t count = 0;
    bool answered;
    // The size is tested first so that a short datagram is not read past its end. The tag is
    // tested too because in a segment frame byte 17 is the low byte of the first axis's period,
    // which may well be 3.
    if (size == kFrameBytes && data[2] != kSegmentTag && data[17] == 3) {
        int delay = 0;
        {
            std::lock_guard<sys::PiMutex> lock(mutex_);
            if (holdDelaySkip_ > 0) {
                --holdDelaySkip_;
            } else {
                delay = holdDelayMs_;
                // The delay is used once; later hold frames come on time again.
                holdDelayMs_ = 0;
            }
        }
        // Sleeping without the lock lets other threads read the card meanwhile. The frame's
        // arrival time is taken only afterwards, in AnswerLocked, so the queue has drained by the
        // delay.
        if (delay > 0) std::this_thread::sleep_for(std::chrono::milliseconds(delay));
    }
    {
        std::lock_guard<sys::PiMutex> lock(mutex_);
        answered = AnswerLocked(data, size, reply);
        hook = hook_;
        count = frameCount_;
    }
    // The hook is copied and called outside the lock, so it may call the card's own methods
    // without deadlock. `count` was read under the same lock as the answer and belongs to this
    // frame.
    if (hook) hook(count, data);
    return answered;
}

bool Card::AnswerLocked(const uint8_t* data, size_t size, uint8_t reply[14]) {
    // Counting and recording come before the size and silence checks, so frames that get no answer
    // are included.
    ++frameCount_;
    const auto now = Clock::now();
    if (keepFrames_) {
        frames_.emplace_back(data, data + size);
        arrivals_.push_back(now);
    }
    if (!recordPath_.empty()) {
        if (FILE* f = std::fopen(recordPath_.c_str(), "a")) {
            std::fprintf(f, "%s\n", ToHex(data, size).c_str());
            std::fclose(f);
        }
    }
    arrived_.notify_all();
    if (size != kFrameBytes) return false;
    // Only frames of the right size use up this count, and they do so during a timed silence as
    // well.
    if (silentLeft_ > 0) {
        --silentLeft_;
        return false;
    }
    if (now < silentUntil_) return false;
    Queued q{};
    if (data[2] == kSegmentTag) {
        const unsigned word = Get16(data + 52);
        bool steps = false;
        for (int g = 0; g < 6; ++g) {
            const long long n = Get16(data + 18 + 6 * g);
            // Bit 8 + g of the output word gives axis g's direction. With word 0x0100, axis 0
            // counts up and the other five count down. The totals are kept in both modes, while
            // the queue is used only in real time.
            q.pulses[g] = (word >> (8 + g)) & 1 ? n : -n;
            kept_.pulses[g] += q.pulses[g];
            steps = steps || n != 0;
        }
        if (steps) ++kept_.moveFrames;
    }
    // Marks the run and takes the segment's full pulses back out of kept_; removing it from the
    // queue is left to the caller.
    auto drop = [this, now](const Queued& d, Dropped how) {
        MarkDropped(d, how, now);
        for (int g = 0; g < 6; ++g) kept_.pulses[g] -= d.pulses[g];
    };
    int level = 0;
    if (mode_ == Mode::kRealTime) {
        // Ended segments leave first, so a stop or hold below cannot drop what already ran.
        level = LevelLocked(now);
        if (data[2] == kSegmentTag) {
            // Segments run back to back: a new one starts when the last queued one ends, or now if
            // the queue ran dry.
            const auto start = queue_.empty() ? now : std::max(now, queue_.back().end);
            q.start = start;
            q.end = start + std::chrono::nanoseconds(SegmentTicks(data) * 20);
            SegmentRun r;
            // frameCount_ already includes this frame, so its 0-based index is one less.
            r.frame = frameCount_ - 1;
            r.start = start;
            r.end = q.end;
            r.ticks = SegmentTicks(data);
            std::copy(q.pulses, q.pulses + 6, r.pulses);
            r.word = Get16(data + 52);
            r.gate = data[8];
            // The index this run is about to get in runs_. Without history it is the largest
            // size_t, which MarkDropped ignores.
            q.run = keepFrames_ ? runs_.size() : static_cast<size_t>(-1);
            if (keepFrames_) runs_.push_back(r);  // the program keeps no history: a long run does not grow
            queue_.push_back(q);
        } else if (data[17] == 1) {  // stop: the queue is abandoned
            for (const Queued& d : queue_) drop(d, Dropped::kByStop);
            queue_.clear();
        } else if (data[17] == 3) {  // hold n: the last n queued segments are dropped
            for (int n = data[19]; n > 0 && !queue_.empty(); --n) {
                drop(queue_.back(), Dropped::kByHold);
                queue_.pop_back();
            }
        }
        // Read again so that the reply reports the level after this frame took effect.
        level = LevelLocked(now);
    }
    std::fill(reply, reply + 14, 0);
    // The first two counters are packed as 12 bits each into three bytes: 0xABC and 0x123 become
    // AB C1 23.
    reply[2] = static_cast<uint8_t>((counterA_ >> 4) & 0xFF);
    reply[3] = static_cast<uint8_t>(((counterA_ & 0x0F) << 4) | ((counterB_ >> 8) & 0x0F));
    reply[4] = static_cast<uint8_t>(counterB_ & 0xFF);
    reply[5] = static_cast<uint8_t>(level);
    std::copy(inputs_, inputs_ + 4, reply + 6);
    // Input bit i sits in byte 9 - i / 8 (byte 9 holds bits 0-7).
    for (const Switch& sw : switches_) {
        const int axis = sw.input / 3;
        // A band switch looks at all kept pulses, queued ones included, so it can change as soon
        // as a segment is taken. A reached switch follows the motion as it runs.
        const long long pos = sw.reached ? PositionLocked(axis, now) : kept_.pulses[axis];
        const bool on = !sw.reached ? pos >= sw.center - sw.halfWidth && pos <= sw.center + sw.halfWidth
                        : sw.input % 3 == 2 ? pos >= sw.center
                                            : pos <= sw.center;
        // Input 10, for instance, sets bit 2 of byte 8. The OR leaves the fixed inputs as they
        // are.
        if (on)
            reply[9 - sw.input / 8] |= static_cast<uint8_t>(1u << (sw.input % 8));
    }
    reply[10] = static_cast<uint8_t>((counterC_ >> 8) & 0xFF);
    reply[11] = static_cast<uint8_t>(counterC_ & 0xFF);
    return true;
}

void Card::MarkDropped(const Queued& d, Dropped how, Clock::time_point now) {
    if (d.run >= runs_.size()) return;
    runs_[d.run].dropped = how;
    runs_[d.run].droppedAt = now;
}

std::vector<SegmentRun> Card::Runs() const {
    std::lock_guard<sys::PiMutex> lock(mutex_);
    return runs_;
}

std::vector<SegmentRun> Card::RunsSince(size_t frame) const {
    std::lock_guard<sys::PiMutex> lock(mutex_);
    // Runs are appended in frame order, which the binary search relies on. With runs of frames 2,
    // 5 and 6, asking from 3 returns the last two.
    const auto from = std::lower_bound(runs_.begin(), runs_.end(), frame,
                                       [](const SegmentRun& r, size_t f) { return r.frame < f; });
    return std::vector<SegmentRun>(from, runs_.end());
}

std::vector<std::vector<uint8_t>> Card::Frames() const {
    std::lock_guard<sys::PiMutex> lock(mutex_);
    return frames_;
}

size_t Card::FrameCount() const {
    std::lock_guard<sys::PiMutex> lock(mutex_);
    return frameCount_;
}

PulseTotals Card::Kept() const {
    std::lock_guard<sys::PiMutex> lock(mutex_);
    return kept_;
}

std::string Card::KeptLine() const {
    // Kept() takes the lock and returns a copy, so the formatting needs no lock of its own.
    const PulseTotals k = Kept();
    char line[200];
    std::snprintf(line, sizeof line, "kept %lld %lld %lld %lld %lld %lld", k.pulses[0], k.pulses[1], k.pulses[2],
                  k.pulses[3], k.pulses[4], k.pulses[5]);
    return line;
}

void Card::KeepFrames(bool keep) {
    std::lock_guard<sys::PiMutex> lock(mutex_);
    keepFrames_ = keep;
}

bool Card::WaitForFrames(size_t n, int timeoutMs) const {
    std::unique_lock<sys::PiMutex> lock(mutex_);
    // The count is checked before waiting, so frames that came earlier satisfy the call at once.
    return arrived_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return frameCount_ >= n; });
}

}  // namespace cardsim
