// The feeding threads' real-time priority and the notice of its refusal.
#include "core/feed_priority.h"

#include <string>
#include <thread>

#include "core/card_link.h"
#include "core/log.h"
#include "core/state.h"
#include "platform/sys/threads.h"

void EnterFeedPriority(const char* threadName) {
    // A stand-in exchange answers at once, so nothing would ever block: such a thread stays at
    // normal priority.
    if (CardExchangeInstalled()) {
        sys::NameThread(threadName);
        return;
    }
    const sys::RealTimeGrant grant = sys::EnterRealTime(threadName, sys::kFeedPriority);
    if (grant.refusal.empty() || !sys::FirstRealTimeRefusal()) return;
    // A busy PC may then starve the feed: the card's queue runs dry and stops come late.
    const std::string text = (g_chineseUi.load() == 1 ? "实时优先级未获准, 运行线程可能被其他程序拖慢: "
                                                      : "Real-time priority not granted; other programs may slow the run: ") +
                             grant.refusal;
    WriteLog(text);
    SetStatusText(1, text.c_str());
}

void ProbeFeedPriority() {
    if (CardExchangeInstalled()) return;
    std::thread probe([] { EnterFeedPriority("orvex-probe"); });
    probe.join();
}
