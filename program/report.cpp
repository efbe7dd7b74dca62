// Program reports: routed to the sink the document installed, silent without one.
#include "program/report.h"

#include <atomic>

#include "core/state.h"

namespace prog {

namespace {
std::atomic<ReportSink*> g_sink{nullptr};
}

void SetReportSink(ReportSink* sink) { g_sink.store(sink); }
ReportSink* CurrentReportSink() { return g_sink.load(); }

void DrawMainText(int x, int y, std::string_view text) {
    if (ReportSink* s = g_sink.load()) s->DrawText(x, y, text);
}

void ShowMessage(std::string_view text) {
    if (ReportSink* s = g_sink.load()) s->Message(text);
}

const char* Lang(const char* chinese, const char* english) { return g_chineseUi.load() ? chinese : english; }

}  // namespace prog
