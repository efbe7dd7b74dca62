// The UDP link to the motion card: frame layouts, the segment and command senders, hold and
// stop, reply decoding, failure counting and the no-card pause.
#pragma once
#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <vector>

// Axis slots of a segment, in frame order.
enum CardAxis : int { kAxisX = 0, kAxisY = 1, kAxisZ = 2, kAxisC = 3, kAxisA = 4, kAxisB = 5 };
constexpr int kCardAxes = 6;

// One axis of a segment: step period (ticks of the card's 50 MHz clock), steps in the segment
// (low 16 bits used), and a spare value that is only kept in the history.
struct AxisTriple {
    int32_t period;
    int32_t count;
    int32_t spare;
};

// The block every caller hands to SendSegment: 26 ints in this order.
struct CardSegment {
    AxisTriple axis[kCardAxes];  // X, Y, Z, C, A, B (B is also the wire-feed channel)
    AxisTriple idle[2];          // (2, 0, 0) or (100, 0, 0) from the callers; never sent
    int32_t word;                // OutputWord, low 16 bits
    int32_t timed;               // 1 marks a timed idle block (M-code delays)
};
static_assert(sizeof(CardSegment) == 26 * sizeof(int32_t));

// Periods 1000 on X..A, 2 on B, no steps, spare triples (2, 0, 0), flag 0.
CardSegment MakeIdleSegment(int word);

constexpr int kFrameBytes = 54;
constexpr int kReplyBytes = 14;

// The 54-byte segment datagram; every 16-bit field big-endian on the wire.
struct CardSegmentFrame {
    uint16_t da2 = 0;         // second DA channel 0..4095 (sent as 0x80 + high nibble)
    uint16_t da1 = 2;         // first DA channel 2..4095
    uint8_t gate = 0;         // 0x00 off, 0x80 on, 0xC0 on in gate mode 1
    uint8_t pwmOffHigh = 0;   // PWM off-time bits 16-22
    uint16_t pwmOffLow = 0;   // PWM off-time low 16 bits, ticks of 20 ns
    uint16_t pwmOnHigh = 0;   // PWM on-time bits 16-31
    uint16_t pwmOnLow = 0;    // PWM on-time low 16 bits, ticks of 20 ns
    struct Group {
        uint16_t period;      // ticks of 20 ns per step
        uint16_t count;       // steps in this segment
    } group[kCardAxes] = {};
    uint16_t word = 0;        // OutputWord

    void Encode(uint8_t out[kFrameBytes]) const;
    static CardSegmentFrame Decode(const uint8_t in[kFrameBytes]);
};

// The 54-byte command datagram.
struct CardCommandFrame {
    uint8_t code = 0;
    uint16_t word = 0;  // OutputWord
    void Encode(uint8_t out[kFrameBytes]) const;
};

// The hold frame (command 3): every byte but 9, which keeps the last segment frame's value.
// n above 127 is sent as 127.
void EncodeHoldFrame(uint8_t out[kFrameBytes], int n, uint16_t word);

// Frame kinds as byte 2 tells them.
constexpr uint8_t kSegmentFrameTag = 0xFD;
constexpr uint8_t kCommandFrameTag = 0xFC;

// The card's 14-byte answer to every frame.
struct CardReply {
    uint8_t bytes[kReplyBytes] = {};
    int CounterA() const { return bytes[2] * 16 + bytes[3] / 16; }                   // 12 bits
    int CounterB() const { return (bytes[3] % 16) * 256 + bytes[4]; }                // 12 bits
    int QueueLevel() const { return static_cast<int8_t>(bytes[5]); }                 // segments
    uint8_t InputByte(int i) const { return bytes[6 + i]; }                          // bytes 6..9
    int CounterC() const { return static_cast<int16_t>(bytes[10] << 8 | bytes[11]); }  // signed
    static CardReply Make(int queueLevel, const uint8_t inputs[4], int counterA, int counterB,
                          int counterC);
};

// Command codes.
enum CardCommand : int {
    kCardStop = 1,
    kCardHold = 3,
    kCardStatus = 4,
    kCardRunStart = 6,
    kCardQueuedStart = 7,
    kCardEnterCardMode = 129,
};

// --- link state ---
extern uint8_t g_segmentFrame[kFrameBytes];     // transmit buffer of segment and hold frames
extern uint8_t g_commandFrame[kFrameBytes];     // transmit buffer of SendCardCommand
extern uint8_t g_cardReply[kReplyBytes];        // reply of segment and hold exchanges
extern uint8_t g_commandReply[kReplyBytes];     // reply of SendCardCommand
extern std::atomic<int8_t> g_cardQueueLevel;    // segments waiting in the card, last reply
extern std::atomic<int> g_cardModeFlag;         // 1 after command 129
extern std::atomic<int> g_cardFailCount;        // consecutive failed exchanges
extern std::atomic<int> g_cardFailBoxShown;     // the extra message after 16 failures was shown
extern std::atomic<uint8_t> g_cardHold;         // set by HoldCard, cleared by ClearHoldFlag
extern std::atomic<int> g_maxSegmentPulses;     // steps, largest X/Y/Z count in one segment
extern std::atomic<int> g_queueStartArmed;      // 1 after command 6, until command 7
extern std::atomic<int> g_repliesSinceStart;    // good replies since command 6
extern std::atomic<int> g_handwheelCounterA;    // counts, 12 bits
extern std::atomic<int> g_handwheelBaseA;       // counts, follows A while no axis is selected
extern std::atomic<int> g_handwheelCounterB;    // counts, 12 bits
extern std::atomic<int> g_handwheelCounterC;    // counts, signed 16 bits

// --- output word and laser power as the frame builder reads them (the output primitives and
// the stage-power code set them) ---
extern std::atomic<int> g_outputWord;           // OutputWord of the first card, 16 bits
extern std::atomic<int> g_outputWord2;          // OutputWord of the second card, 16 bits
extern std::atomic<int> g_laserOn;              // 1 while the laser output is on
extern std::atomic<float> g_laserPowerPercent;  // percent
extern std::atomic<float> g_pwmDutyPercent;     // percent
extern std::atomic<int> g_powerStage;           // 0 no power stage, else the stage of the cut
extern std::atomic<uint8_t> g_daHold;           // "DA保持": DA1 follows the power ratio alone
extern std::atomic<int> g_footPedalCount;       // replies with the foot pedal pressed
extern std::atomic<int> g_handwheelAxis;        // 0 none, 1 X .. 6 B (the input scan sets it)
extern std::atomic<int> g_currentLayer;         // layer row: station x 5 + layer, 0..9
// Stage power of the cut; null until a stage-power routine is installed.
extern void (*g_computeStagePower)();

// --- wire feed on the sixth channel ---
extern std::atomic<int> g_wireSuppressed;       // 1 between M12 and M11
extern int g_wireFeedTimer;                     // ms
extern int g_wireGapTimer;                      // ms
extern std::atomic<int> g_wireDelayTimer;       // ms
extern double g_wireRetractElapsed;             // ms
extern double g_wirePrefeedElapsed;             // ms
extern std::atomic<int> g_wireRetractPulses;    // B steps
extern std::atomic<int> g_wirePrefeedPulses;    // B steps
extern std::atomic<uint8_t> g_wireRetractDone;
extern std::atomic<uint8_t> g_wirePrefeedDone;
extern std::atomic<uint8_t> g_packetLatch;      // latch of the packet sender; an early wire-off clears it
extern int g_lastWireCount;                     // B steps of the previous frame
extern std::atomic<uint8_t> g_stageDone;        // laser went off or the stage ended: retract

// --- interfaces ---

// The card's address (host byte order) and port: ORVEX_CARD_ADDRESS and ORVEX_CARD_PORT,
// 127.0.0.1 and 1000 where unset or not understood.
struct CardEndpoint {
    uint32_t address = 0x7F000001;
    uint16_t port = 1000;
};
CardEndpoint CardEndpointFromEnvironment();

// Opens the socket: binds ORVEX_LOCAL_PORT (default 1000) and connects it to
// ORVEX_CARD_ADDRESS:ORVEX_CARD_PORT (default 127.0.0.1:1000). 0 ready, 1 failed (a message
// box said why).
int InitCardSocket();
// Shuts the socket down and closes it; exchanges then fail at once.
void CloseCardSocket();

// The start-up probe: up to 10 tries of (wait 100 ms, SendSegment of the probe block). On
// failure shows "网线卡连接失败" / "No Net Card" and clears g_cardPresent: every exchange then
// fails at once, as with no socket, but the socket stays open so that SeekCard can find a card
// that answers later. The exchange's own per-try message is not shown. True when the card answered.
bool ProbeCard();
// While no card answered (g_cardPresent 0): asks for it again. With waitMs 0 it only sends a
// status question when its pace (250 ms) is due and takes any answer that came since; with more
// it asks and waits up to waitMs. A card that answers is taken up as at start-up (held, present).
// The caller calls it only while nothing drives the machine: a run that started without the card
// must not move it halfway. True when the card is present.
bool SeekCard(int waitMs);
// What the status bar and the window's title say while no card answers, in the window's language.
const char* NoCardText();

// One segment exchange. 0 after a good reply; 1 with no card, no reply, or a failed send. The
// frame's gate, power and wire feed follow `laserOn`, the laser state of the segment itself (the
// delay line sends a segment after the laser may have switched); without it, g_laserOn now.
int SendSegmentPacket(const CardSegment& s);
int SendSegmentPacket(const CardSegment& s, bool laserOn);
// The second card: never opened, so every exchange fails at once without a message.
int SendSegmentPacketCard2(const CardSegment& s);
void SendCardCommand(int code);
void SendHoldCommand(int n);
// The same hold; the queue level its reply reports (after the drop), -1 when no reply came.
int SendHoldCommandLevel(int n);
void HoldCard();
// Stops the card: it drops all but its oldest three segments (so the drop is exact), runs those
// out and gets the stop command; the laser goes dark first. Not homed afterwards.
void StopCard();
// The same for the e-stop and the limits: nothing queued stays, only the segment the card runs
// now ends (dropping it would leave the position unknown). Where the card ran into that segment's
// end before the hold came, the drop is not exact and the operator is told the position is unknown.
void StopCardAtOnce();
int ClearHoldFlag();

// Holds the link for one exchange or a run of them (the pipeline's state with it); recursive.
// Message boxes raised meanwhile are shown when the thread's outermost holder lets go.
class CardLinkLock {
public:
    CardLinkLock();
    ~CardLinkLock();
    CardLinkLock(const CardLinkLock&) = delete;
    CardLinkLock& operator=(const CardLinkLock&) = delete;
};

// While a run lasts its thread owns the segment pipeline: the held segment, the rates and the
// angles in it are the run's. An idle another thread would slip in (the window's idle poll, once
// 结束 has made the machine ready while the run still stops) would push the run's held segment
// out and take its place; it is not sent.
class RunOwnsPipeline {
public:
    RunOwnsPipeline();
    ~RunOwnsPipeline();
    RunOwnsPipeline(const RunOwnsPipeline&) = delete;
    RunOwnsPipeline& operator=(const RunOwnsPipeline&) = delete;
};
// True on a thread other than the one whose run owns the pipeline.
bool PipelineOwnedElsewhere();

// A copy of the last segment or hold reply, for readers on other threads.
CardReply LastCardReply();

// --- the seam for tests ---
enum class ExchangeResult { kOk, kSendFailed, kNoReply };
// Stands in for the socket: gets the frame sent and fills the reply.
using CardExchange = std::function<ExchangeResult(const uint8_t frame[kFrameBytes],
                                                  uint8_t reply[kReplyBytes])>;
// Installs an exchange in place of the socket; an empty one restores the socket.
void SetCardExchange(CardExchange exchange);
// True while an exchange stands in for the socket: no datagram reaches any card.
bool CardExchangeInstalled();

// Segment frames with steps that a card answered, ever: a run in which it grew by none made no
// part (no card, or moves that came out as nothing).
extern std::atomic<long long> g_cardMovesTaken;

// --- a lost link during a run ---
// A failed exchange (or a card restart seen in a reply) while a run owns the machine: the link
// sends a hold and laser-and-gas-off frames at once without waiting for replies, pauses the run
// (g_pauseEvent) and sends nothing more until the card answers again; it tries the card again
// at the idle poll's pace meanwhile.
extern std::atomic<int> g_linkLost;           // 1 from the loss until the card answers again
extern std::atomic<int> g_linkPositionUnknown;  // the card may have run or lost what it queued
// Exchanges that got no reply and replies that showed a restart, ever: a jog or a homing that
// sees it grow ends, as a run pauses.
extern std::atomic<int> g_linkFaults;
// 1 from a loss until the executor took its unsent steps: the card may answer again before the
// executor's next pause poll, and the loss must still be seen there.
extern std::atomic<int> g_linkLossPending;
// The output word a pause keeps for 继续: the loss darkened the laser and gas at once, before the
// executor's pause could read whether the cut was lit; until it took its unsent steps, their bits
// count as on.
int OutputWordAtPause();
// Steps the card never ran since the loss (signed, per axis), already off the position
// counters; the executor takes them to run them again after the continue. `path` (may be null)
// gets the same steps segment by segment, oldest first, over every loss since the last take.
void TakeLinkUnsent(int unsent[kCardAxes], std::vector<std::array<int, kCardAxes>>* path = nullptr);
// The end of a run: waits until the card has run all it was sent and says its queue is empty,
// asking as the run's exchanges do, so that a silence or a restart meanwhile is the run's loss
// (told, with the position unknown where moves were lost). True once it ran out (or after a
// bound past what it queued); false on a loss, or once `stop` (asked between questions) says so.
bool AwaitRunOut(const std::function<bool()>& stop);
// The card lost moves of the run that went to it nowhere again: steps it still owes, or a position
// nobody knows. A run that ends so made no part.
bool LinkLostMovesOfTheRun();
// While the link is lost: asks the card again once the retry pace (90 ms) is due, without
// waiting for its answer; true once it answers (at once when the link is not lost). The loops
// of a paused run call it on every pass.
bool RetryLostCard();
// The run's message about a loss; it must not block the run thread. The default posts a
// message box to the UI thread.
extern void (*g_linkLossNotice)(const char* text);

// Message boxes of the link go through this; a test may replace it. The default is the
// window model's message box.
extern void (*g_linkMessageBox)(const char* text);
