// The UDP link to the motion card: frames, the segment and command senders, hold and stop.
#include "core/card_link.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/axis_counters.h"
#include "core/card_account.h"
#include "core/input_scan.h"
#include "core/jog.h"
#include "core/log.h"
#include "core/options.h"
#include "core/outputs.h"
#include "core/settings.h"
#include "core/segment_pipeline.h"
#include "core/state.h"
#include "platform/net/udp.h"
#include "platform/sys/pi_mutex.h"
#include "platform/sys/process.h"
#include "platform/ui/app.h"
#include "platform/ui/msgbox.h"

// --- link state ---
uint8_t g_segmentFrame[kFrameBytes];
uint8_t g_commandFrame[kFrameBytes];
uint8_t g_cardReply[kReplyBytes];
uint8_t g_commandReply[kReplyBytes];
std::atomic<int8_t> g_cardQueueLevel{0};
std::atomic<int> g_cardModeFlag{0};
std::atomic<int> g_cardFailCount{0};
std::atomic<int> g_cardFailBoxShown{0};
std::atomic<uint8_t> g_cardHold{0};
std::atomic<int> g_maxSegmentPulses{1000};
std::atomic<int> g_queueStartArmed{0};
std::atomic<int> g_repliesSinceStart{0};
std::atomic<int> g_handwheelCounterA{0};
std::atomic<int> g_handwheelBaseA{0};
std::atomic<int> g_handwheelCounterB{0};
std::atomic<int> g_handwheelCounterC{0};

std::atomic<int> g_outputWord{0};
std::atomic<int> g_outputWord2{0};
std::atomic<int> g_laserOn{0};
std::atomic<float> g_laserPowerPercent{0.0f};
std::atomic<float> g_pwmDutyPercent{0.0f};
std::atomic<int> g_powerStage{0};
std::atomic<uint8_t> g_daHold{0};
std::atomic<int> g_footPedalCount{0};
std::atomic<int> g_handwheelAxis{0};
std::atomic<int> g_currentLayer{0};
void (*g_computeStagePower)() = nullptr;

std::atomic<int> g_wireSuppressed{0};
int g_wireFeedTimer = 0;
int g_wireGapTimer = 0;
std::atomic<int> g_wireDelayTimer{0};
double g_wireRetractElapsed = 0.0;
double g_wirePrefeedElapsed = 0.0;
std::atomic<int> g_wireRetractPulses{0};
std::atomic<int> g_wirePrefeedPulses{0};
std::atomic<uint8_t> g_wireRetractDone{0};
std::atomic<uint8_t> g_packetLatch{0};
std::atomic<uint8_t> g_wirePrefeedDone{0};
int g_lastWireCount = 0;
std::atomic<uint8_t> g_stageDone{0};

namespace {

constexpr int kCardTimeoutMs = 1000;  // send and receive time-out of one exchange
constexpr int kRunTimeoutMs = 200;    // the same while a run cuts: the laser must go off soon
constexpr int kQuietMs = 250;         // silence that ends the wait for a reply given up on
constexpr int kEndingWaitMs = 30;     // the slice of every wait, and its bound once the program is ending
constexpr int kRetryMs = 90;          // a lost card is asked again at the idle poll's pace
constexpr int kLateReplyWaitMs = 1000;  // late replies that still tell the hold arrived
constexpr int kLateQuietMs = 400;     // a spell without them that ends the wait
constexpr int kLossMargin = 2;        // segments the loss's hold leaves for the clock's doubt

// A run owns the machine: exchanges are paced by its segments.
bool InRun() { return g_operatingMode.load() == kOperatingRun && g_motionBusy.load() == 1; }
// A homing or a jog feeds the card: a restart shows in its replies as in a run's.
bool ManualMove() { return g_homingActive.load() != 0 || g_manualMoveBusy.load() != 0; }

net::UdpSocket g_cardSocket;
CardExchange g_exchange;              // test seam; empty: the socket
std::atomic<bool> g_probing{false};   // the start-up probe shows only its own message

void DefaultMessageBox(const char* text) { ui::MessageBox(text); }

// Settings read through one place, whatever their storage.
template <class T>
auto Val(const T& v) {
    if constexpr (requires { v.load(); }) return v.load();
    else return v;
}
int LinkDualY() { return static_cast<int>(Val(g_dualY)); }
int LinkSwapXZOutput() { return static_cast<int>(Val(g_swapXZOutput)); }
int LinkWireFeedMode() { return static_cast<int>(Val(g_wireFeedMode)); }
double WireFeedSpeed(int row) { return Val(g_wireFeedSpeed[row]); }
int WireFeedMs(int row) { return static_cast<int>(Val(g_wireFeedMs[row])); }
int WireGapMs(int row) { return static_cast<int>(Val(g_wireGapMs[row])); }
int WireDelayMs(int row) { return static_cast<int>(Val(g_wireDelayMs[row])); }
double WireRetractSpeed(int row) { return Val(g_wireRetractSpeed[row]); }
double WireRetractLen(int row) { return Val(g_wireRetractLen[row]); }
double WirePrefeedLen(int row) { return Val(g_wirePrefeedLen[row]); }
double LinkWireRetractMs() { return Val(g_wireRetractMs); }
double LinkWirePrefeedMs() { return Val(g_wirePrefeedMs); }
double LinkMmPerPulseB() { return Val(g_mmPerPulseB); }
int LinkPin18PedalLaser() { return static_cast<int>(Val(g_pin18PedalLaser)); }
float LinkFootPedalPower() { return static_cast<float>(Val(g_footPedalPower)); }
float LinkPowerRatio() { return static_cast<float>(Val(g_laserPowerRatio)); }
void SetLinkPowerRatio(float r) { g_laserPowerRatio = r; }
float LinkDa2Ratio() { return static_cast<float>(Val(g_da2Ratio)); }
int LinkLaserGateMode() { return static_cast<int>(Val(g_laserGateMode)); }
long long LinkPwmPeriodTicks() { return static_cast<long long>(Val(g_pwmPeriodTicks)); }
int LinkLimitEmergencyStop() { return static_cast<int>(Val(g_limitEmergencyStop)); }
void LinkWriteLog(const char* line) { WriteLog(std::string(line)); }

void SleepMs(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

void Put16(uint8_t* p, unsigned v) {
    p[0] = static_cast<uint8_t>(v >> 8);
    p[1] = static_cast<uint8_t>(v);
}
unsigned Get16(const uint8_t* p) { return static_cast<unsigned>(p[0]) << 8 | p[1]; }

int Clamp(int v, int lo, int hi) { return v < lo ? lo : (v > hi ? hi : v); }

// Set when an exchange gave up on its reply; the link's lock guards it.
bool g_replyOverdue = false;

// A reply carries no sequence number, so one that comes after its time-out would be taken for
// the next frame's answer. Before the next frame the socket must stay quiet for a while; what
// arrives meanwhile is dropped. Bounded, so a card that keeps talking cannot hold the link.
void AwaitQuietSocket(int boundMs = 2 * kCardTimeoutMs) {
    using Clock = std::chrono::steady_clock;
    const auto giveUp = Clock::now() + std::chrono::milliseconds(boundMs);
    uint8_t buf[512];
    bool errorSeen = false;
    while (Clock::now() < giveUp) {
        size_t size = 0;
        const net::RecvStatus st =
            g_cardSocket.Receive(buf, sizeof buf, size, sys::ProcessEnding() ? kEndingWaitMs : kQuietMs);
        if (st == net::RecvStatus::kTimeout) return;
        if (st == net::RecvStatus::kError) {
            // a refused earlier send: nobody is there to answer late
            if (errorSeen) return;
            errorSeen = true;
            g_cardSocket.Drain();
        }
    }
}

// Socket exchange in two halves, so the segment sender can record the history between them.
bool SocketSend(const uint8_t* frame) {
    // Without a card every exchange fails at once: nobody waits out a time-out for it.
    if (!g_cardSocket.IsOpen() || g_cardPresent.load() == 0) return false;
    // While probing, a late answer to an earlier try is as good as this one's: the wait for a
    // quiet socket comes after the probe instead.
    if (g_replyOverdue && !g_probing.load()) {
        AwaitQuietSocket();
        g_replyOverdue = false;
    }
    g_cardSocket.Drain();  // a late reply of an earlier exchange is never this frame's answer
    return g_cardSocket.Send(frame, kFrameBytes);
}

// What the card can have sent: 14 bytes, a queue level of 0..127 and the unused bytes 0-1 and
// 12-13 zero. Anything else is never read as its answer, nor are its input bits.
bool PlausibleReply(const uint8_t* buf, size_t size) {
    return size == kReplyBytes && buf[0] == 0 && buf[1] == 0 && buf[5] <= 127 && buf[12] == 0 && buf[13] == 0;
}

// A datagram that is no reply of the card is dropped and the exchange has lost its reply, as
// after a time-out; the true answer may still come, late.
bool SocketReceive(uint8_t* reply, int timeoutMs) {
    using Clock = std::chrono::steady_clock;
    const auto start = Clock::now();
    const auto deadline = start + std::chrono::milliseconds(timeoutMs);
    uint8_t buf[512];
    auto take = [&](size_t size) {
        if (!PlausibleReply(buf, size)) {
            g_replyOverdue = true;
            return false;
        }
        std::memcpy(reply, buf, kReplyBytes);
        return true;
    };
    // Mostly the card's answer comes first: one blocking receive. The socket's time-out is a
    // short slice, so that a program that starts ending meanwhile is seen soon.
    size_t size = 0;
    net::RecvStatus st = g_cardSocket.ReceiveOne(buf, sizeof buf, size);
    if (st == net::RecvStatus::kOk) return take(size);
    if (st != net::RecvStatus::kTimeout) return false;
    // A late reply: wait out the exchange's time.
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        // Once the program is ending a silent card must not hold up the all-off frames and
        // the exit: the wait is cut short, also when it began before.
        const bool ending = sys::ProcessEnding() && Clock::now() - start >= std::chrono::milliseconds(kEndingWaitMs);
        if (left <= 0 || ending) {
            // A reply already waiting still counts: this thread may have been the late one.
            if (!ending && g_cardSocket.Receive(buf, sizeof buf, size, 0) == net::RecvStatus::kOk) return take(size);
            g_replyOverdue = true;
            return false;
        }
        st = g_cardSocket.Receive(buf, sizeof buf, size, static_cast<int>(std::min<long long>(left, kEndingWaitMs)));
        if (st == net::RecvStatus::kTimeout) continue;
        if (st != net::RecvStatus::kOk) return false;
        return take(size);
    }
}

// The seam answers both halves at once; its reply is held for the receive half.
ExchangeResult g_seamResult = ExchangeResult::kOk;
uint8_t g_seamReply[kReplyBytes];

bool ExchangeSend(const uint8_t* frame) {
    if (g_exchange) {
        g_seamResult = g_exchange(frame, g_seamReply);
        return g_seamResult != ExchangeResult::kSendFailed;
    }
    return SocketSend(frame);
}

bool ExchangeReceive(uint8_t* reply, int timeoutMs = kCardTimeoutMs) {
    if (g_exchange) {
        if (g_seamResult != ExchangeResult::kOk || !PlausibleReply(g_seamReply, kReplyBytes)) return false;
        std::memcpy(reply, g_seamReply, kReplyBytes);
        return true;
    }
    return SocketReceive(reply, timeoutMs);
}

// Sends a frame without waiting for its reply; 1 when the seam answered it at once (its queue
// level then into `level`).
int SendNoWait(const uint8_t* frame, int* level = nullptr) {
    if (g_exchange) {
        uint8_t reply[kReplyBytes];
        if (g_exchange(frame, reply) != ExchangeResult::kOk || !PlausibleReply(reply, kReplyBytes)) return 0;
        if (level) *level = static_cast<int8_t>(reply[5]);
        return 1;
    }
    if (g_cardSocket.IsOpen() && g_cardPresent.load() != 0) g_cardSocket.Send(frame, kFrameBytes);
    return 0;
}

// Replies that still come within ms, up to `expected` of them, their queue levels in order into
// `levels`; a quiet spell or a shutdown ends the wait.
int CollectLateReplies(int ms, int expected, int levels[]) {
    if (g_exchange || !g_cardSocket.IsOpen()) return 0;
    using Clock = std::chrono::steady_clock;
    const auto end = Clock::now() + std::chrono::milliseconds(ms);
    auto quietEnd = Clock::now() + std::chrono::milliseconds(kLateQuietMs);
    uint8_t buf[512];
    int replies = 0;
    while (replies < expected && Clock::now() < std::min(end, quietEnd) && !g_shuttingDown.load() &&
           !sys::ProcessEnding()) {
        size_t size = 0;
        const net::RecvStatus st = g_cardSocket.Receive(buf, sizeof buf, size, 50);
        if (st == net::RecvStatus::kOk && PlausibleReply(buf, size)) {
            CardReply r;
            std::memcpy(r.bytes, buf, kReplyBytes);
            levels[replies++] = r.QueueLevel();
            quietEnd = Clock::now() + std::chrono::milliseconds(kLateQuietMs);
        } else if (st == net::RecvStatus::kError) {
            break;
        }
    }
    return replies;
}

// Messages raised inside an exchange wait until the outermost lock is let go, so a message
// box never blocks another thread's exchange nor runs a nested loop inside one. The run thread
// waits here for the window's idle poll and others: they hold it at its priority meanwhile.
sys::PiRecursiveMutex g_linkMutex;
thread_local int t_lockDepth = 0;
struct PendingMessage {
    std::string text;
    int sleepAfterMs;
    bool linkFault;
};
thread_local std::vector<PendingMessage> t_pending;
// A link-fault box is open on some thread: another one would only stack on it.
std::atomic<bool> g_linkFaultBoxOpen{false};

void QueueMessage(const char* text, int sleepAfterMs, bool linkFault = false) {
    if (sys::ProcessEnding()) return;  // nobody answers a box any more, and nothing may wait
    // A try of the probe is its wait and the reply's time-out, nothing more.
    if (g_probing.load()) t_pending.push_back({std::string(), 0, linkFault});
    else t_pending.push_back({std::string(text), sleepAfterMs, linkFault});
}

uint16_t EnvPort(const char* name, uint16_t fallback) {
    const char* v = std::getenv(name);
    if (!v || !*v) return fallback;
    char* end = nullptr;
    long p = std::strtol(v, &end, 10);
    if (*end != '\0' || p < 0 || p > 65535) {
        std::fprintf(stderr, "%s=%s is not a port; using %u\n", name, v, fallback);
        return fallback;
    }
    return static_cast<uint16_t>(p);
}

// Last values shown on the coordinate bar's power and duty fields.
float g_shownPowerPercent = -1000.0f;
float g_shownPowerRatio = -1000.0f;
int g_shownDuty = -1000;

}  // namespace

void (*g_linkMessageBox)(const char* text) = DefaultMessageBox;

namespace {
std::atomic<int> g_pipelineOwners{0};
thread_local int t_pipelineOwned = 0;
}  // namespace

RunOwnsPipeline::RunOwnsPipeline() {
    ++t_pipelineOwned;
    ++g_pipelineOwners;
}
RunOwnsPipeline::~RunOwnsPipeline() {
    --g_pipelineOwners;
    --t_pipelineOwned;
}
bool PipelineOwnedElsewhere() { return t_pipelineOwned == 0 && g_pipelineOwners.load() > 0; }

CardLinkLock::CardLinkLock() {
    g_linkMutex.lock();
    ++t_lockDepth;
}

CardLinkLock::~CardLinkLock() {
    --t_lockDepth;
    g_linkMutex.unlock();
    if (t_lockDepth == 0 && !t_pending.empty()) {
        std::vector<PendingMessage> pending;
        pending.swap(t_pending);
        for (const auto& m : pending) {
            if (!m.text.empty() && m.linkFault) {
                if (!g_linkFaultBoxOpen.exchange(true)) {
                    g_linkMessageBox(m.text.c_str());
                    g_linkFaultBoxOpen = false;
                }
            } else if (!m.text.empty()) {
                g_linkMessageBox(m.text.c_str());
            }
            if (m.sleepAfterMs > 0) SleepMs(m.sleepAfterMs);
        }
    }
}

CardSegment MakeIdleSegment(int word) {
    CardSegment s{};
    for (int i = 0; i < 5; ++i) s.axis[i] = {1000, 0, 0};
    s.axis[kAxisB] = {2, 0, 0};
    s.idle[0] = s.idle[1] = {2, 0, 0};
    s.word = word;
    s.timed = 0;
    return s;
}

void CardSegmentFrame::Encode(uint8_t out[kFrameBytes]) const {
    out[0] = 0x00;
    out[1] = 0x00;
    out[2] = kSegmentFrameTag;
    out[3] = 0x2B;
    out[4] = static_cast<uint8_t>(0x80 + da2 / 256);
    out[5] = static_cast<uint8_t>(da2 % 256);
    out[6] = static_cast<uint8_t>(0x80 + da1 / 256);
    out[7] = static_cast<uint8_t>(da1 % 256);
    out[8] = gate;
    out[9] = pwmOffHigh;
    Put16(out + 10, pwmOffLow);
    Put16(out + 12, pwmOnHigh);
    Put16(out + 14, pwmOnLow);
    for (int g = 0; g < kCardAxes; ++g) {
        uint8_t* p = out + 16 + 6 * g;
        Put16(p, group[g].period);
        Put16(p + 2, group[g].count);
        p[4] = 0x00;
        p[5] = 0x00;
    }
    Put16(out + 52, word);
}

CardSegmentFrame CardSegmentFrame::Decode(const uint8_t in[kFrameBytes]) {
    CardSegmentFrame f;
    f.da2 = static_cast<uint16_t>((in[4] - 0x80) * 256 + in[5]);
    f.da1 = static_cast<uint16_t>((in[6] - 0x80) * 256 + in[7]);
    f.gate = in[8];
    f.pwmOffHigh = in[9];
    f.pwmOffLow = static_cast<uint16_t>(Get16(in + 10));
    f.pwmOnHigh = static_cast<uint16_t>(Get16(in + 12));
    f.pwmOnLow = static_cast<uint16_t>(Get16(in + 14));
    for (int g = 0; g < kCardAxes; ++g) {
        f.group[g].period = static_cast<uint16_t>(Get16(in + 16 + 6 * g));
        f.group[g].count = static_cast<uint16_t>(Get16(in + 18 + 6 * g));
    }
    f.word = static_cast<uint16_t>(Get16(in + 52));
    return f;
}

void CardCommandFrame::Encode(uint8_t out[kFrameBytes]) const {
    std::memset(out, 0, kFrameBytes);
    out[2] = kCommandFrameTag;
    out[3] = 0x2B;
    out[4] = 0x2B;
    out[5] = code;
    out[15] = 0x55;
    out[16] = 0x2B;
    out[17] = code;
    for (int at : {22, 28, 34, 40}) Put16(out + at, 1000);
    out[47] = 0x02;
    Put16(out + 52, word);
}

void EncodeHoldFrame(uint8_t out[kFrameBytes], int n, uint16_t word) {
    const uint8_t keep9 = out[9];
    std::memset(out, 0, kFrameBytes);
    out[2] = kCommandFrameTag;
    out[3] = 0x2B;
    out[4] = 0x80;
    out[6] = 0x80;
    out[8] = 0x80;
    out[9] = keep9;
    out[15] = 0x55;
    out[16] = 0x2B;
    out[17] = kCardHold;
    out[19] = static_cast<uint8_t>(std::clamp(n, 0, 127));
    for (int at : {20, 26, 32, 38, 44, 50}) out[at] = 0x80;
    for (int at : {23, 29, 35, 41}) out[at] = 0x0A;
    out[47] = 0x02;
    Put16(out + 52, word);
}

CardReply CardReply::Make(int queueLevel, const uint8_t inputs[4], int counterA, int counterB,
                          int counterC) {
    CardReply r;
    r.bytes[2] = static_cast<uint8_t>((counterA >> 4) & 0xFF);
    r.bytes[3] = static_cast<uint8_t>(((counterA & 0x0F) << 4) | ((counterB >> 8) & 0x0F));
    r.bytes[4] = static_cast<uint8_t>(counterB & 0xFF);
    r.bytes[5] = static_cast<uint8_t>(static_cast<int8_t>(queueLevel));
    for (int i = 0; i < 4; ++i) r.bytes[6 + i] = inputs ? inputs[i] : 0;
    r.bytes[10] = static_cast<uint8_t>((counterC >> 8) & 0xFF);
    r.bytes[11] = static_cast<uint8_t>(counterC & 0xFF);
    return r;
}

CardEndpoint CardEndpointFromEnvironment() {
    CardEndpoint card;
    if (const char* v = std::getenv("ORVEX_CARD_ADDRESS"); v && *v) {
        if (auto a = net::ParseIPv4(v)) {
            card.address = *a;
        } else {
            std::fprintf(stderr, "ORVEX_CARD_ADDRESS=%s is not an IPv4 address; using 127.0.0.1\n", v);
        }
    }
    card.port = EnvPort("ORVEX_CARD_PORT", 1000);
    return card;
}

bool CardExchangeInstalled() {
    CardLinkLock lock;
    return static_cast<bool>(g_exchange);
}

int InitCardSocket() {
    CardLinkLock lock;
    g_replyOverdue = false;
    if (!g_cardSocket.Open()) {
        QueueMessage("套接字创建失败!", 0);
        return 1;
    }
    const uint16_t localPort = EnvPort("ORVEX_LOCAL_PORT", 1000);
    if (!g_cardSocket.Bind(0, localPort)) {
        g_cardSocket.Close();
        QueueMessage("绑定失败 (IP错误或程序已运行)", 0);
        return 1;
    }
    const CardEndpoint card = CardEndpointFromEnvironment();
    // Connected: only the card's own datagrams are received.
    if (!g_cardSocket.Connect(card.address, card.port)) {
        g_cardSocket.Close();
        QueueMessage("套接字创建失败!", 0);
        return 1;
    }
    // Room for 36 replies, as 504 bytes of payload hold: the kernel counts about a kilobyte of
    // bookkeeping for each datagram, and the replies to a loss's burst must all be kept.
    g_cardSocket.SetBufferSizes(108, 504 / kReplyBytes * 1024);
    g_cardSocket.SetReceiveTimeout(kEndingWaitMs);
    return 0;
}

void CloseCardSocket() {
    CardLinkLock lock;
    g_cardSocket.Close();
    g_replyOverdue = false;
}

void SetCardExchange(CardExchange exchange) {
    CardLinkLock lock;
    g_exchange = std::move(exchange);
}

CardReply LastCardReply() {
    CardLinkLock lock;
    CardReply r;
    std::memcpy(r.bytes, g_cardReply, kReplyBytes);
    return r;
}

bool ProbeCard() {
    bool found = false;
    g_probing = true;
    for (int i = 0; i < 10 && !found; ++i) {
        SleepMs(100);
        CardSegment probe{};
        probe.axis[kAxisX] = {444, 0, 0};
        for (int a = 1; a < kCardAxes; ++a) probe.axis[a] = {100, 0, 0};
        probe.idle[0] = probe.idle[1] = {2, 0, 0};
        probe.word = g_outputWord.load();
        probe.timed = 0;
        found = SendSegment(probe) == 0;
    }
    g_probing = false;
    if (!found) {
        g_linkMessageBox(g_chineseUi.load() == 1 ? "网线卡连接失败" : "No Net Card");
        g_cardPresent = 0;
        LinkWriteLog("网线卡连接失败");
    }
    return found;
}

namespace {
constexpr int kSeekMs = 250;        // pace of the questions to a card that has not answered yet
constexpr int kSeekWaitGapMs = 1000;  // a command held for the card waits once in this time
std::chrono::steady_clock::time_point g_nextSeek;        // guarded by the link's lock
std::chrono::steady_clock::time_point g_nextWaitedSeek;  // guarded by the link's lock
}  // namespace

bool SeekCard(int waitMs) {
    if (g_cardPresent.load() != 0) return true;
    {
        CardLinkLock lock;
        if (g_exchange || !g_cardSocket.IsOpen()) return false;
        using Clock = std::chrono::steady_clock;
        uint8_t buf[512];
        size_t size = 0;
        bool found = false;
        // Any answer of the card, to whichever question, tells that it is there.
        while (g_cardSocket.Receive(buf, sizeof buf, size, 0) == net::RecvStatus::kOk)
            found = found || PlausibleReply(buf, size);
        const auto now = Clock::now();
        // A jog loop that asks on every pass waits only now and then.
        if (waitMs > 0 && now < g_nextWaitedSeek) waitMs = 0;
        if (waitMs > 0) g_nextWaitedSeek = now + std::chrono::milliseconds(kSeekWaitGapMs);
        if (!found && (waitMs > 0 || now >= g_nextSeek)) {
            g_nextSeek = now + std::chrono::milliseconds(kSeekMs);
            CardCommandFrame f;
            f.code = kCardStatus;
            f.word = static_cast<uint16_t>(g_outputWord.load());
            f.Encode(g_commandFrame);
            g_cardSocket.Drain();
            g_cardSocket.Send(g_commandFrame, kFrameBytes);
            const auto until = now + std::chrono::milliseconds(waitMs);
            while (!found && Clock::now() < until && !sys::ProcessEnding()) {
                const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
                const net::RecvStatus st =
                    g_cardSocket.Receive(buf, sizeof buf, size, static_cast<int>(std::clamp<long long>(left, 1, kEndingWaitMs)));
                if (st == net::RecvStatus::kOk) found = PlausibleReply(buf, size);
                else if (st == net::RecvStatus::kError) SleepMs(1);  // nobody there yet: refused at once
            }
        }
        if (!found) return false;
        // Answers to earlier questions may still be on their way: the next exchange waits them out.
        g_replyOverdue = true;
        g_cardFailCount = 0;
        g_cardQueueLevel = 0;
        g_cardPresent = 1;
    }
    LinkWriteLog("板卡已连接");
    HoldCard();  // as at start-up
    return true;
}


namespace {

int RowIndex() { return std::clamp(g_currentLayer.load(), 0, 9); }

void ClampWireChannel(int& period, int& count) {
    period = Clamp(period, 30, 65500);
    if (count > 50000) count = 0;
}

// The sixth channel as the wire motor; period and count of B and the frame's word are changed.
// `laserOn`: the laser state of the frame's own segment.
void WireFeedChannel(int& period, int& count, int& word, long long T, bool timed, bool laserOn) {
    count = 0;
    if (g_runMode.load() == kRunDry || g_wireSuppressed.load() == 1) return;
    const int row = RowIndex();
    const double mmPerPulseB = LinkMmPerPulseB();
    double t = static_cast<double>(T) / 50000.0;
    if (laserOn && !g_stageDone.load()) {
        word |= 0x2000;
        if (T < 5) T = 350000;
        const double speed = WireFeedSpeed(row);
        if (speed > 0.01) {
            period = static_cast<int>(mmPerPulseB * 50000000.0 / speed);
            if (period > 0) count = static_cast<int>(T / period);
        }
        if (LinkWireFeedMode() == 2) {
            g_wireFeedTimer = static_cast<int>(g_wireFeedTimer + t);
            if (g_wireFeedTimer > WireFeedMs(row)) {
                count = 0;
                g_wireGapTimer = static_cast<int>(g_wireGapTimer + t);
            } else {
                g_wireGapTimer = 0;
            }
            if (g_wireGapTimer > WireGapMs(row)) g_wireFeedTimer = g_wireGapTimer = 0;
        }
        const int delay = WireDelayMs(row);
        if (delay > 1 && g_wireDelayTimer.load() < delay) {
            count = 0;
            g_wireDelayTimer = static_cast<int>(g_wireDelayTimer.load() + t);
        }
        g_wireRetractElapsed = 0.0;
        g_wirePrefeedElapsed = 0.0;
        ClampWireChannel(period, count);
        if (timed && g_powerStage.load() != 0) count = 0;
    } else if (g_stageDone.load()) {
        SetDirB(-1, 1);  // direction back; takes effect from the next frame
        if (T < 5) T = 350000;
        t = static_cast<double>(T) / 50000.0;
        g_wireRetractElapsed += t;
        const double retractSpeed = WireRetractSpeed(row);
        if (retractSpeed > 0.001 && !g_wireRetractDone.load()) {
            if (retractSpeed > 0.01) {
                period = static_cast<int>(mmPerPulseB * 50000000.0 / retractSpeed);
                if (period > 1) count = static_cast<int>(T / period);
            }
            ClampWireChannel(period, count);
            if (g_wireRetractElapsed < 20.0) count = 0;
            g_wireRetractPulses += count;
        }
        bool goOn = true;
        if (g_wireRetractElapsed > LinkWireRetractMs() + 16) {
            g_wireRetractPulses -= count;
            count = 0;
            g_wireRetractDone = 1;
        } else if (!g_wireRetractDone.load()) {
            goOn = false;
        }
        if (goOn && !laserOn && !g_wirePrefeedDone.load()) {
            word |= 0x2000;
            if (T < 5) T = 340000;
            g_wirePrefeedElapsed += static_cast<double>(T / 50000);
            if (retractSpeed > 0.001) {
                if (retractSpeed > 0.01) {
                    period = static_cast<int>(mmPerPulseB * 50000000.0 / retractSpeed);
                    if (period > 1) count = static_cast<int>(T / period);
                }
                ClampWireChannel(period, count);
                g_wirePrefeedPulses += count;
                const int excess = g_wirePrefeedPulses.load() - g_wireRetractPulses.load();
                if (excess > 0 && std::fabs(WirePrefeedLen(row) - WireRetractLen(row)) <= 0.01) {
                    count -= excess;
                    g_wirePrefeedElapsed = LinkWirePrefeedMs() + 1000.0;
                }
            }
            if (g_wirePrefeedElapsed >= LinkWirePrefeedMs()) {
                g_wirePrefeedDone = 1;
                g_wirePrefeedPulses = 0;
                g_wireRetractPulses = 0;
                count = 0;
            }
        }
    }
    // Soft start: the wire motor does not jump from rest to full speed.
    if (g_lastWireCount == 0 && count > 31) {
        count /= 3;
        period = std::min(period * 3, 65500);  // stays within the 16-bit field
    }
    g_lastWireCount = count;
}

void LogAxisFault(const char* fmt, int period, int count) {
    char line[160];
    std::snprintf(line, sizeof line, fmt, g_posX.load(), g_posY.load(), g_posZ.load(),
                  g_posC.load(), period, count);
    LinkWriteLog(line);
}

// Power values of the frame (DA channels, gate, PWM) from the laser state of its own segment.
void BuildPower(CardSegmentFrame& f, bool laserOn) {
    // The laser's own settings follow the laser as it is now: a dark frame still in the delay line
    // when M07 switched it on must not wipe the duty and power M07 just set.
    const bool laserNow = g_laserOn.load() != 0;
    double n = 0.0;
    if (laserOn) {
        if (LinkPin18PedalLaser() == 1 && g_footPedalCount.load() > 0) {
            SetLinkPowerRatio(LinkFootPedalPower() * 0.01f);
            g_laserPowerPercent = 100.0f;
        } else if (g_powerStage.load() != 0 && g_computeStagePower) {
            g_computeStagePower();
        }
        n = static_cast<double>(g_laserPowerPercent.load()) * LinkPowerRatio();
    } else if (!laserNow) {
        g_pwmDutyPercent = 0.0f;
    }
    if (!laserNow || g_runMode.load() == kRunDry) g_laserPowerPercent = 0.01f;

    int da1 = g_daHold.load() ? static_cast<int>(LinkPowerRatio() * 4095.0) : static_cast<int>(n * 40.95);
    da1 = Clamp(da1, 2, 4095);
    int da2 = static_cast<int>(da1 * static_cast<double>(LinkDa2Ratio()));
    if (da2 < 1) da2 = 0;
    if (da2 > 4095) da2 = 4095;
    if (g_shuttingDown.load()) da2 = 0;
    f.da1 = static_cast<uint16_t>(da1);
    f.da2 = static_cast<uint16_t>(da2);
    f.gate = laserOn ? (LinkLaserGateMode() == 1 ? 0xC0 : 0x80) : 0x00;

    // The bar shows the power and the duty when they have moved.
    const float percent = g_laserPowerPercent.load();
    const float ratio = LinkPowerRatio();
    if (std::fabs(percent - g_shownPowerPercent) > 1.0f || ratio != g_shownPowerRatio) {
        g_shownPowerPercent = percent;
        g_shownPowerRatio = ratio;
        char text[32];
        std::snprintf(text, sizeof text, "%3.0f", n);
        SetCoordinateBarText(1332, text);
    }
    float duty = g_pwmDutyPercent.load();
    if (std::abs(static_cast<int>(static_cast<float>(g_shownDuty) - duty)) > 1) {
        if (duty < 0) duty = 0;
        char text[32];
        std::snprintf(text, sizeof text, "%.0f", duty);
        SetCoordinateBarText(1333, text);
        g_shownDuty = static_cast<int>(duty);
    }

    const long long p0 = LinkPwmPeriodTicks();
    const long long p = std::max<long long>(p0, 5);
    long long off = static_cast<long long>(p0 - p0 * static_cast<double>(g_pwmDutyPercent.load()) / 100.0);
    off = std::clamp<long long>(off, 0, p);
    long long on = p - off;
    if (!laserOn) on = 0;
    off = p - on;
    f.pwmOnHigh = static_cast<uint16_t>((on >> 16) & 0xFFFF);
    f.pwmOnLow = static_cast<uint16_t>(on & 0xFFFF);
    f.pwmOffHigh = static_cast<uint8_t>(std::min<long long>(off >> 16, 127));
    f.pwmOffLow = static_cast<uint16_t>(std::min<long long>(off & 0xFFFF, 0xFFFD));
}

}  // namespace

std::atomic<int> g_linkLost{0};
std::atomic<long long> g_cardMovesTaken{0};
std::atomic<int> g_linkPositionUnknown{0};
std::atomic<int> g_linkLossPending{0};
std::atomic<int> g_linkFaults{0};
namespace {
std::atomic<int> g_lossDarkened{0};  // laser and gas bits the first loss of a pause switched off
}  // namespace

int OutputWordAtPause() {
    return g_outputWord.load() | (g_linkLossPending.load() != 0 ? g_lossDarkened.load() : 0);
}

namespace {

void PostLossBox(const char* text) {
    const std::string copy = text;
    // Once the program is ending nobody answers a box: it would only hold up the exit.
    ui::Post([copy] {
        if (!sys::ProcessEnding()) g_linkMessageBox(copy.c_str());
    });
}

// Guarded by the link's lock.
int g_linkUnsent[kCardAxes] = {};
// The same steps segment by segment, oldest first: the path they take.
std::vector<std::array<int, kCardAxes>> g_linkUnsentPath;
std::chrono::steady_clock::time_point g_levelAt;    // when the frame of the last level left
std::chrono::steady_clock::time_point g_nextRetry;  // next time a lost card is asked
// A run lost the card without knowing that its hold arrived: the questions are holds of the
// whole queue, so that the card stops cutting with the first frame that reaches it again.
bool g_askWithHold = false;

const char* LinkText(const char* chinese, const char* english) {
    return g_chineseUi.load() == 1 ? chinese : english;
}

// The newest history entries the card certainly still queues: of the last level (and the frame
// sent after it), those the clock since then leaves, less a margin for the segment it ran.
int CertainlyQueued() {
    const int queued = AccountLive();
    const double elapsed =
        std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - g_levelAt).count();
    // The oldest queued segment was already running at the last level and may be near its end:
    // its length tells nothing of when the next ones began (idle frames behind a slow ramp
    // segment all run the moment it ends).
    int started = 1;
    double t = 0;
    for (int i = queued - 2; i >= 0 && t <= elapsed; --i) {
        ++started;  // started before the hold: it may have run
        t += AccountEntryNs(i);
    }
    return std::max(queued - started - kLossMargin, 0);
}

// The loss itself: laser and gas off on the card before anything else, then the count of what
// the card ran, the run paused and the operator told once. `restart`: a reply showed the card
// lost its queue. `failedMoves`: the exchange that failed sent a segment (the account's newest),
// not a question of the queue.
void LoseLinkInRun(bool restart, bool failedMoves = true) {
    // Steps an earlier loss of this pause left unsent stay: the executor takes them all on 继续
    // (a run's start clears what an ended run left).
    if (g_linkLossPending.load() == 0) g_lossDarkened = g_outputWord.load() & 0x000C;
    g_outputWord.fetch_and(~0x000C);
    g_laserOn = 0;
    const uint16_t word = static_cast<uint16_t>(g_outputWord.load());
    // In a pause the card queues still frames only (the failed one among them): whatever it lost
    // of them, however many had run, the head stands where the account says.
    const bool stillOnly = AccountLiveMovesNothing();
    // The hold leaves what the card certainly still runs, with a margin for the clock's doubt.
    const int hold = restart ? 127 : std::min(CertainlyQueued(), 127);
    uint8_t frame[kFrameBytes];
    std::memcpy(frame, g_segmentFrame, kFrameBytes);
    EncodeHoldFrame(frame, hold, word);
    int levels[4] = {};
    int answered = SendNoWait(frame, &levels[0]);
    CardSegmentFrame off;  // DA at its floor, gate shut, nothing moves
    off.da1 = 2;
    off.da2 = 0;
    off.gate = 0;
    for (int g = 0; g < kCardAxes; ++g) off.group[g] = {static_cast<uint16_t>(g == kAxisB ? 10 : 1000), 0};
    off.word = word;
    off.Encode(frame);
    const int holdAnsweredAtOnce = answered;
    answered += SendNoWait(frame);
    answered += SendNoWait(frame);
    g_replyOverdue = !g_exchange;
    // Which frames the card took decides what it holds. The failed frame (unless a reply showed a
    // restart), the hold and the two dark frames wait for replies: a late reply for every one of
    // them means it took them all; one fewer means the failed frame never reached it (a pulled
    // cable takes nothing meanwhile). The hold's own reply then tells whether the drop can be
    // counted. Anything else, or a restart, leaves the position unknown, unless nothing it may
    // have lost moves.
    bool known = false;
    bool failedTaken = restart || !failedMoves;
    int holdLevel = -1;
    if (!restart) {
        if (g_exchange) {
            if (holdAnsweredAtOnce == 1) holdLevel = levels[0];
        } else {
            const int late = CollectLateReplies(kLateReplyWaitMs, 4, levels);
            if (late == 4) {
                failedTaken = true;
                holdLevel = levels[1];
            } else if (late == 3) {
                holdLevel = levels[0];
            }
        }
    }
    std::vector<std::array<int, kCardAxes>> drops;  // newest first
    AccountRecordDrops(&drops);
    if (!failedTaken) AccountForgetNewest(1, g_linkUnsent);
    // A hold of nothing answered with an empty queue cannot tell a card that ran its queue out
    // while it was silent from one that restarted and lost it.
    if (hold == 0 && holdLevel == 0 && AccountLive() > 0) holdLevel = -1;
    if (holdLevel >= 0) {
        int dropped[kCardAxes];
        known = AccountHeld(hold, holdLevel, dropped);
        for (int a = 0; a < kCardAxes; ++a) g_linkUnsent[a] += dropped[a];
    } else {
        known = stillOnly;
    }
    AccountRecordDrops(nullptr);
    g_linkUnsentPath.insert(g_linkUnsentPath.end(), drops.rbegin(), drops.rend());
    const int none[kCardAxes] = {};
    if (known) for (int i = 0; i < 2; ++i) AccountSent(none, word, 640 * 20.0);
    if (!known) AccountPositionUnknown(false);
    g_askWithHold = !known;
    const bool held = known;
    ResetSegmentHistory();
    g_cardQueueLevel = 0;
    g_linkLost = 1;
    g_linkLossPending = 1;
    g_nextRetry = std::chrono::steady_clock::now() + std::chrono::milliseconds(kRetryMs);
    std::string text = "板卡网络通讯故障!!!";
    if (!held)
        text += LinkText("\n位置未知: 请重新回零或对零", "\nThe position is unknown: home or zero the machine again");
    LinkWriteLog(text.c_str());
    g_linkLossNotice(text.c_str());
    g_pauseEvent.Set();
}

// While the link is lost: a status question at the idle poll's pace; true once the card answers.
// The questions go out without waiting for their answers: any answer of the card, however late
// and to whichever question, tells that it is back, and nothing here holds up the caller.
// The status question into g_commandFrame when the retry pace makes one due; false before.
bool StatusQuestionDue(std::chrono::steady_clock::time_point now) {
    if (now < g_nextRetry) return false;
    g_nextRetry = now + std::chrono::milliseconds(kRetryMs);
    if (g_askWithHold) {
        EncodeHoldFrame(g_commandFrame, 127, static_cast<uint16_t>(g_outputWord.load() & ~0x000C));
        return true;
    }
    CardCommandFrame f;
    f.code = kCardStatus;
    f.word = static_cast<uint16_t>(g_outputWord.load());
    f.Encode(g_commandFrame);
    return true;
}

bool AskLostCard() {
    const auto now = std::chrono::steady_clock::now();
    bool ok = false;
    if (g_exchange) {
        if (!StatusQuestionDue(now)) return false;
        ok = ExchangeSend(g_commandFrame) && ExchangeReceive(g_commandReply);
    } else {
        if (!g_cardSocket.IsOpen()) return false;
        uint8_t buf[512];
        size_t size = 0;
        while (g_cardSocket.Receive(buf, sizeof buf, size, 0) == net::RecvStatus::kOk) {
            if (!PlausibleReply(buf, size)) continue;
            std::memcpy(g_commandReply, buf, kReplyBytes);
            ok = true;
        }
        if (!ok) {
            if (StatusQuestionDue(now)) g_cardSocket.Send(g_commandFrame, kFrameBytes);
            return false;
        }
        // Answers to the earlier questions may still be on their way: the next exchange waits
        // until they have passed.
        g_replyOverdue = true;
    }
    if (!ok) return false;
    g_cardQueueLevel = static_cast<int8_t>(g_commandReply[5]);
    AccountQueued(g_cardQueueLevel.load());
    g_askWithHold = false;
    g_cardFailCount = 0;
    g_linkLost = 0;
    SetStatusText(0, LinkText("板卡通讯已恢复", "The card answers again"));
    LinkWriteLog("板卡通讯已恢复");
    return true;
}

// A command the run's segment sender sends (the questions while the card's queue is full, the
// queued start): watched as a segment's exchange is. Given the whole second of an exchange
// outside a run, a card that restarted meanwhile would answer after a wait in which it could have
// run its whole queue, and the restart would pass for that.
void RunCommand(int code) {
    CardCommandFrame f;
    f.code = static_cast<uint8_t>(code);
    f.word = static_cast<uint16_t>(g_outputWord.load());
    f.Encode(g_commandFrame);
    if (g_linkLost.load()) {
        // Nothing goes to a lost card but its own questions.
        AskLostCard();
        SleepMs(1);
        return;
    }
    if (!ExchangeSend(g_commandFrame)) {
        ++g_cardFailCount;
        SleepMs(1);
        return;
    }
    if (!ExchangeReceive(g_commandReply, kRunTimeoutMs)) {
        ++g_cardFailCount;
        ++g_linkFaults;
        LoseLinkInRun(false, false);
        return;
    }
    g_cardFailCount = 0;
    const int level = static_cast<int8_t>(g_commandReply[5]);
    g_cardQueueLevel = static_cast<int8_t>(level);
    if (level < CertainlyQueued()) {
        ++g_linkFaults;
        LoseLinkInRun(true);
        return;
    }
    AccountQueued(level);
    if (code == kCardStatus) WatchLimitsOnReply(g_commandReply);
}

}  // namespace

void (*g_linkLossNotice)(const char* text) = PostLossBox;

const char* NoCardText() { return LinkText("板卡未连接", "No card connected"); }

bool RetryLostCard() {
    CardLinkLock lock;
    if (g_linkLost.load() == 0) return true;
    return AskLostCard();
}

void TakeLinkUnsent(int unsent[kCardAxes], std::vector<std::array<int, kCardAxes>>* path) {
    CardLinkLock lock;
    for (int a = 0; a < kCardAxes; ++a) {
        unsent[a] = g_linkUnsent[a];
        g_linkUnsent[a] = 0;
    }
    if (path) *path = std::move(g_linkUnsentPath);
    g_linkUnsentPath.clear();
    g_linkLossPending = 0;
}

bool AwaitRunOut(const std::function<bool()>& stop) {
    if (!g_cardPresent.load() || g_cardModeFlag.load() == 1) return true;
    if (!g_exchange && !g_cardSocket.IsOpen()) return true;
    using Clock = std::chrono::steady_clock;
    // A card that never empties (held, or counting on past what it was sent) is left to the
    // operator after what its queue holds and a margin.
    Clock::time_point giveUp;
    {
        CardLinkLock lock;
        double ns = 0;
        for (int i = 0; i < AccountLive(); ++i) ns += AccountEntryNs(i);
        giveUp = Clock::now() + std::chrono::nanoseconds(static_cast<long long>(ns)) + std::chrono::seconds(3);
    }
    for (;;) {
        {
            CardLinkLock lock;
            if (g_linkLost.load()) return false;
            // Its last answer came after the last frame and found the queue empty.
            if (g_cardQueueLevel.load() <= 0 && AccountLive() == 0) return true;
            // Asked as the run's own questions are: no answer, or fewer queued than certainly
            // are, is a loss of the run's.
            RunCommand(kCardStatus);
            if (g_linkLost.load()) return false;
        }
        if (stop && stop()) return false;
        if (Clock::now() > giveUp) return true;
        SleepMs(4);
    }
}

bool LinkLostMovesOfTheRun() {
    CardLinkLock lock;
    if (g_linkPositionUnknown.load() != 0) return true;
    for (int a = 0; a < kCardAxes; ++a)
        if (g_linkUnsent[a] != 0) return true;
    return false;
}

int SendSegmentPacket(const CardSegment& s) { return SendSegmentPacket(s, g_laserOn.load() != 0); }

int SendSegmentPacket(const CardSegment& s, bool laserOn) {
    LimitWatchScope watch;
    if (!g_cardPresent.load()) {
        SleepMs(1);
        return 1;
    }
    CardLinkLock lock;
    if (g_linkLost.load() && g_shuttingDown.load()) {
        // The way out: the all-off frames go to a lost card too, without waiting for replies,
        // and nothing moves in them.
        CardSegmentFrame off;
        off.da1 = 2;
        off.da2 = 0;
        off.gate = 0;
        for (int g = 0; g < kCardAxes; ++g)
            off.group[g] = {static_cast<uint16_t>(Clamp(s.axis[g].period, g == kAxisB ? 2 : 10, 65500)), 0};
        off.word = static_cast<uint16_t>(s.word & 0xFFFF);
        uint8_t frame[kFrameBytes];
        std::memcpy(frame, g_segmentFrame, kFrameBytes);
        off.Encode(frame);
        SendNoWait(frame);
        SleepMs(1);
        return 1;
    }
    if (g_linkLost.load()) {
        // Nothing moves until the card answers and the operator continues: the segment's steps
        // wait with what the card never ran.
        int count[kCardAxes];
        for (int i = 0; i < kCardAxes; ++i) count[i] = s.axis[i].count & 0xFFFF;
        int before[kCardAxes];
        std::copy(std::begin(g_linkUnsent), std::end(g_linkUnsent), before);
        TakeBackSegment(count, static_cast<uint16_t>(s.word & 0xFFFF), g_linkUnsent);
        std::array<int, kCardAxes> steps;
        for (int a = 0; a < kCardAxes; ++a) steps[a] = g_linkUnsent[a] - before[a];
        g_linkUnsentPath.push_back(steps);
        AskLostCard();
        SleepMs(1);
        return 1;
    }
    int period[kCardAxes], count[kCardAxes], spare[kCardAxes];
    for (int i = 0; i < kCardAxes; ++i) {
        period[i] = s.axis[i].period;
        count[i] = s.axis[i].count & 0xFFFF;
        spare[i] = s.axis[i].spare;
    }
    const bool limitHolds = (g_limitHoldsRun.load() == 1 && g_motionBusy.load() == 1) ||
                            (g_limitTripped.load() == 1 && g_manualMoveBusy.load() == 1 && g_motionBusy.load() == 0);
    if (limitHolds && g_cardModeFlag.load() == 0 &&
        std::any_of(std::begin(count), std::end(count), [](int c) { return c != 0; })) {
        // A limit stopped the card under this move: nothing more of it reaches the card.
        int dropped[kCardAxes] = {};
        TakeBackSegment(count, static_cast<uint16_t>(s.word & 0xFFFF), dropped);
        SleepMs(1);
        return 0;
    }
    int word = s.word & 0xFFFF;
    int cutWord = -1;  // the word as handed in, where the link darkens it
    const bool timed = s.timed == 1;
    const bool cardMode = g_cardModeFlag.load() == 1;
    const bool dualY = LinkDualY() != 0;
    // The steps as the counters know them, for the account: the second Y and the wire feed
    // rewrite the frame's channels afterwards.
    int counted[kCardAxes];
    std::copy(std::begin(count), std::end(count), counted);

    // Clamp and test: counts the card cannot take are never sent.
    static const char* const kFaultFormats[5] = {
        "X异常X,Y,Z,C, F1,  N1  = %5d, %5d, %5d, %5d,  %5d, %5d",
        "Y异常X,Y,Z,C, F2,  N2  = %5d, %5d, %5d, %5d,  %5d, %5d",
        "Z异常X,Y,Z,C, F3,  N3  = %5d, %5d, %5d, %5d,  %5d, %5d",
        "C异常X,Y,Z,C, F4,  N4  = %5d, %5d, %5d, %5d,  %5d, %5d",
        "A异常X,Y,Z,C, F5,  N5  = %5d, %5d, %5d, %5d,  %5d, %5d",
    };
    for (int i = 0; i <= kAxisA; ++i) {
        if (i == kAxisA && dualY) {
            period[kAxisA] = period[kAxisY];
            count[kAxisA] = count[kAxisY];
            break;
        }
        period[i] = Clamp(period[i], 10, 65500);
        const int limit = i <= kAxisZ ? g_maxSegmentPulses.load() : 50000;
        if (count[i] > limit) {
            LogAxisFault(kFaultFormats[i], period[i], count[i]);
            count[i] = 0;
            counted[i] = 0;
        }
    }
    period[kAxisB] = Clamp(period[kAxisB], 2, 65500);
    if (!cardMode && counted[kAxisB] > 30000) counted[kAxisB] = 0;

    if (!cardMode) {
        if (count[kAxisB] > 30000) count[kAxisB] = 0;
        int dom = 0;
        for (int i = 1; i < kCardAxes; ++i)
            if (count[i] > count[dom]) dom = i;
        if (g_motionBusy.load() && !dualY && (LinkWireFeedMode() == 1 || LinkWireFeedMode() == 2) &&
            g_machineType.load() == kMachineLaser) {
            const long long T = static_cast<long long>(period[dom]) * count[dom];
            WireFeedChannel(period[kAxisB], count[kAxisB], word, T, timed, laserOn);
        }
        // Sixth-channel rules.
        if (count[kAxisB] == 0) {
            if (timed) period[kAxisB] = std::max(period[kAxisB], 780);
            else period[kAxisB] = 10;
        }
        // Dark from the event on: what the move still sends before it looks is not cut. Before
        // the word-change rule, so that only the first dark frame counts as a change and timed
        // blocks keep their length. (结束 makes the machine idle before the run thread has
        // stopped: the run's own thread counts.)
        if (laserOn && (g_motionBusy.load() == 1 || t_pipelineOwned > 0) && StopOrPauseAsked()) {
            laserOn = false;
            cutWord = word;
            word &= ~0x0004;
        }
        // A direction change gives the reversing axes a short pause in their first step.
        const int prevWord = NewestHistoryWord();
        if (word != prevWord) {
            for (int i = 0; i < kCardAxes; ++i) {
                if (i == kAxisA && dualY) continue;
                const int bit = 0x0100 << i;
                if (((word ^ prevWord) & bit) == 0 || count[i] <= 0) continue;
                period[i] += (i == dom ? -400 : -5000) / count[i];
                if (period[i] < 600) period[i] = 600;
            }
            bool none = true;
            for (int i = 0; i < kCardAxes; ++i) none = none && count[i] == 0;
            if (none) {
                period[kAxisB] = 70;
                count[kAxisB] = 0;
            }
        }
    }

    CardSegmentFrame f;
    BuildPower(f, laserOn);
    const bool swap = LinkSwapXZOutput() != 0;
    const int order[kCardAxes] = {swap ? kAxisZ : kAxisX, kAxisY, swap ? kAxisX : kAxisZ, kAxisC, kAxisA, kAxisB};
    for (int g = 0; g < kCardAxes; ++g) {
        f.group[g].period = static_cast<uint16_t>(Clamp(period[order[g]], 0, 65535));
        f.group[g].count = static_cast<uint16_t>(count[order[g]]);
    }
    f.word = static_cast<uint16_t>(word);
    f.Encode(g_segmentFrame);

    // Throttle on the card's queue while a cut runs; its steps add up to one sleep (the same
    // pause, one wake-up).
    if (g_motionBusy.load() && laserOn) {
        const int level = g_cardQueueLevel.load();
        const int ms = (level > 16 ? 1 : 0) + (level > 18 ? 2 : 0) + (level > 20 ? 4 : 0);
        if (ms > 0) SleepMs(ms);
    }

    const bool inRun = InRun() && !cardMode;
    const auto sentAt = std::chrono::steady_clock::now();
    if (!ExchangeSend(g_segmentFrame)) {
        ++g_cardFailCount;
        QueueMessage("Marking 数据发送失败!", 0);
        SleepMs(1);  // a send that fails at once (a closed socket) must not let a loop spin
        return 1;  // nothing left: the caller must not take this for a good exchange
    }
    if (!cardMode) {
        const float angle = (count[kAxisX] > 0 || count[kAxisY] > 0) ? g_arcAngleStep : 0.0f;
        RecordSegmentHistory(period, count, spare, static_cast<uint16_t>(word), angle, cutWord);
        long long ticks = 0;
        for (int g = 0; g < kCardAxes; ++g)
            ticks = std::max(ticks, static_cast<long long>(f.group[g].period) * f.group[g].count);
        if (f.group[kAxisB].count == 0)
            ticks = std::max(ticks, static_cast<long long>(f.group[kAxisB].period) * 64);
        AccountSent(counted, static_cast<uint16_t>(s.word & 0xFFFF), static_cast<double>(ticks) * 20.0,
                    SendingSegmentRow());
    }
    if (!ExchangeReceive(g_cardReply, inRun ? kRunTimeoutMs : kCardTimeoutMs)) {
        const int fails = ++g_cardFailCount;
        ++g_linkFaults;
        if (inRun) {
            LoseLinkInRun(false);
            return 1;
        }
        // Whether the card took a frame that moved, nobody can tell: the loss's one message says so.
        bool moved = false;
        for (int a = 0; a < kCardAxes; ++a) moved = moved || counted[a] != 0;
        const bool unknownNow = moved && !cardMode && g_linkPositionUnknown.load() == 0;
        if (moved && !cardMode) AccountPositionUnknown(false);
        std::string text;
        if (fails == 1 || unknownNow) text = "板卡网络通讯故障!!!";
        if (unknownNow)
            text += LinkText("\n位置未知: 请重新回零或对零", "\nThe position is unknown: home or zero the machine again");
        // One message per loss: the failures that follow only keep the pace.
        QueueMessage(text.c_str(), 200, true);
        if (fails > 16) g_homed = 0;
        return 1;
    }
    g_cardFailCount = 0;
    if (std::any_of(std::begin(counted), std::end(counted), [](int c) { return c != 0; })) ++g_cardMovesTaken;
    CardReply r;
    std::memcpy(r.bytes, g_cardReply, kReplyBytes);
    // Fewer segments queued than the clock since the last level leaves certainly queued: the
    // card restarted and lost them. Not when that time let the card run its queue down: then
    // this side was late (a loaded PC), and the card only ran what it had.
    if ((inRun || ManualMove()) && !cardMode && r.QueueLevel() < CertainlyQueued()) {
        ++g_linkFaults;
        g_cardQueueLevel = static_cast<int8_t>(r.QueueLevel());
        if (inRun) {
            LoseLinkInRun(true);
            return 1;
        }
        // A jog's or a homing's frames: what the card lost nobody can count.
        AccountPositionUnknown(true);
    }
    g_cardQueueLevel = static_cast<int8_t>(r.QueueLevel());
    if (!cardMode) {
        AccountQueued(r.QueueLevel());
        WatchLimitsOnReply(r.bytes);
    }
    g_levelAt = sentAt;
    // A deep queue's 1 ms goes into the first poll's 5 ms: the polls leave when they did, and
    // the thread wakes once less per segment.
    int pause = r.QueueLevel() > 100 ? 1 : 0;
    if (g_cardQueueLevel.load() > 124) {
        for (int i = 0; i < 16; ++i) {
            SleepMs(pause + 5);
            pause = 0;
            if (inRun) RunCommand(kCardStatus);
            else SendCardCommand(kCardStatus);
            if (g_cardQueueLevel.load() <= 124) break;
        }
    } else if (pause > 0) {
        SleepMs(pause);
    }
    g_handwheelCounterA = r.CounterA();
    g_handwheelCounterB = r.CounterB();
    g_handwheelCounterC = r.CounterC();
    if (g_handwheelAxis.load() == 0) g_handwheelBaseA = r.CounterA();
    const int replies = ++g_repliesSinceStart;
    // A card lost before or by the start gets it once it answers again.
    if (g_queueStartArmed.load() == 1 && replies > 30 && g_linkLost.load() == 0) {
        if (inRun) RunCommand(kCardQueuedStart);
        else SendCardCommand(kCardQueuedStart);
        if (g_linkLost.load() == 0) g_queueStartArmed = 0;
    }
    return 0;
}

int SendSegmentPacketCard2(const CardSegment&) {
    return 1;  // no operation opens the second card's socket
}

void SendCardCommand(int code) {
    if (code == kCardEnterCardMode && g_cardModeFlag.load() == 0) {
        for (int i = 0; i < 100; ++i) {
            SleepMs(20);
            if (g_cardQueueLevel.load() <= 0) break;
            SendCardCommand(kCardStatus);
        }
    }
    LimitWatchScope watch;
    CardLinkLock lock;
    CardCommandFrame f;
    f.code = static_cast<uint8_t>(code);
    f.word = static_cast<uint16_t>(g_outputWord.load());
    f.Encode(g_commandFrame);
    if (code == kCardEnterCardMode) g_cardModeFlag = 1;
    const bool answered = ExchangeSend(g_commandFrame) && ExchangeReceive(g_commandReply);
    g_cardQueueLevel = static_cast<int8_t>(g_commandReply[5]);
    if (g_cardModeFlag.load() == 1) return;
    // A run's wait on moves the card still runs (a retrace running out its way back, the last
    // cut running out) loses the link as the segments' exchanges do.
    const bool runMoves =
        code == kCardStatus && InRun() && g_linkLost.load() == 0 && !AccountLiveMovesNothing();
    if (!answered) {
        ++g_linkFaults;
        // A card that does not answer may be restarting: what it queued may be lost (still
        // frames lose no step). A run's loss counts its own way.
        if (runMoves) {
            LoseLinkInRun(false, false);
            return;
        }
        if (!InRun() && !AccountLiveMovesNothing()) AccountPositionUnknown(true);
    }
    if (code == kCardStop) {
        // A stop of a busy queue drops what nobody can count; of still frames it drops no step.
        if (!AccountLiveMovesNothing()) AccountPositionUnknown(true);
        else if (answered) AccountQueued(0);
    } else if (answered) {
        // Fewer queued than certainly are: the card restarted and lost them. A homing's wait on
        // the queue sees it here.
        if (ManualMove() && g_cardQueueLevel.load() < CertainlyQueued()) {
            ++g_linkFaults;
            AccountPositionUnknown(true);
        } else if (runMoves && g_cardQueueLevel.load() < CertainlyQueued()) {
            ++g_linkFaults;
            LoseLinkInRun(true);
            return;
        }
        AccountQueued(g_cardQueueLevel.load());
        if (code == kCardStatus) WatchLimitsOnReply(g_commandReply);
    }
}

void SendHoldCommand(int n) { SendHoldCommandLevel(n); }

int SendHoldCommandLevel(int n) {
    CardLinkLock lock;
    EncodeHoldFrame(g_segmentFrame, n, static_cast<uint16_t>(g_outputWord.load()));
    int level = -1;
    if (ExchangeSend(g_segmentFrame) && ExchangeReceive(g_cardReply)) {
        CardReply r;
        std::memcpy(r.bytes, g_cardReply, kReplyBytes);
        level = r.QueueLevel();
    }
    g_cardQueueLevel = 0;
    if (g_cardModeFlag.load() == 1 || !g_cardPresent.load()) return level;
    if (level >= 0) AccountHeld(n, level, nullptr);
    else if (n > 0 && !AccountLiveMovesNothing()) AccountPositionUnknown(true);  // taken or not, nobody knows
    return level;
}

void HoldCard() {
    g_cardHold = 1;
    SendHoldCommand(0);
}

namespace {

constexpr int kStopKeeps = 3;        // segments a stop's hold leaves, so that its drop is exact
constexpr int kAtOnceKeeps = 1;      // the segment the card runs: a drop of it nobody could count
constexpr int kStopDrainMs = 2000;   // bound of the wait for those to run out

// Before the stop command: the card drops all but its oldest `keep` segments by a hold, which it
// answers with what it kept, so the drop is counted exactly; those few run out, and the stop
// then finds the queue empty. A stop of a busy queue would drop a count nobody knows.
void EmptyQueueForStop(int keep) {
    if (!g_cardPresent.load() || g_cardModeFlag.load() == 1) return;
    if (!g_exchange && !g_cardSocket.IsOpen()) return;
    if (g_linkLost.load()) return;  // the loss held the card already, and it does not answer
    // The delay line's segment must never reach the card after the stop.
    if (!UncountedSteps::Active()) {
        int held[kCardAxes];
        DropHeldSegment(held);
    }
    // At once, the first frame the card gets drops what it queues, from the level of its last
    // reply: a question first would leave it running on into its queue for as long as this
    // thread comes late between the answer and the hold.
    int level = keep == kAtOnceKeeps ? AccountLive() : SendHoldCommandLevel(0);
    // A late thread keeps also what the card may have finished since it told its level, so
    // that the hold never reaches the segment it runs and the drop stays exact.
    keep = std::max(keep, AccountMayHaveEnded());
    if (level > keep) level = SendHoldCommandLevel(level - keep);
    using Clock = std::chrono::steady_clock;
    const auto giveUp = Clock::now() + std::chrono::milliseconds(kStopDrainMs);
    while (level > 0 && Clock::now() < giveUp) {
        SleepMs(2);
        level = SendHoldCommandLevel(0);
    }
}

void StopKeeping(int keep) {
    {
        CardLinkLock lock;
        // A stop never cuts on: the laser goes dark with the first frame.
        OutputsOffNow(0x0004);
        EmptyQueueForStop(keep);
        SendCardCommand(kCardStop);
    }
    SleepMs(2);
    g_homed = 0;
}

}  // namespace

void StopCard() { StopKeeping(kStopKeeps); }

void StopCardAtOnce() { StopKeeping(kAtOnceKeeps); }

int ClearHoldFlag() {
    const int option = LinkLimitEmergencyStop();
    if (option) g_cardHold = 0;
    return option;
}
