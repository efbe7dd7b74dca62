// Row tables in reserved memory, their rows past the head on huge-page boundaries.
#include "program/row_tables.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <system_error>
#include <thread>

#include "program/store.h"

#ifndef MADV_POPULATE_WRITE
#define MADV_POPULATE_WRITE 23  // older headers; a kernel without it refuses and changes nothing
#endif

namespace rowtables {
namespace {

constexpr size_t kHugePage = size_t{2} << 20;
static_assert(sizeof(ProgramLine) * kHeadRows <= 4096, "the store's head fits one small page");
constexpr int kMaxTables = 4;

struct Table {
    char* rows = nullptr;  // row 0
    size_t rowBytes = 0;
    size_t advised = 0;  // huge pages past the head advised so far
    size_t ahead = 1;    // the next huge page past the head to take ahead of a load (the first it takes itself)
    size_t taken = 0;    // bytes from row 0 taken in small pages ahead of a load so far
};
Table s_tables[kMaxTables];
int s_count = 0;

// Takes huge pages a load will reach later while it fills the ones before: zeroing a fresh page
// is most of a first load's time, and another core can do it meanwhile.
std::thread s_ahead;

void JoinAhead() {
    if (s_ahead.joinable()) s_ahead.join();
}

}  // namespace

void* Reserve(size_t rowBytes) {
    const size_t bytes = rowBytes * kMaxProgramLines;
    const size_t head = rowBytes * kHeadRows;
    // Room to place row kHeadRows on a huge-page boundary and to end on a whole huge page;
    // untouched address space costs nothing.
    const size_t span = bytes + 2 * kHugePage;
    void* map = mmap(nullptr, span, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    char* rows;
    if (map == MAP_FAILED) {
        // Without a mapping the table still works, in ordinary pages.
        rows = static_cast<char*>(std::calloc(kMaxProgramLines, rowBytes));
        if (rows == nullptr) throw std::bad_alloc();
        return rows;
    }
    const uintptr_t at = reinterpret_cast<uintptr_t>(map) + head;
    const uintptr_t aligned = (at + kHugePage - 1) & ~(kHugePage - 1);
    rows = reinterpret_cast<char*>(aligned - head);
    if (s_count < kMaxTables) s_tables[s_count++] = Table{rows, rowBytes, 0};
    return rows;
}

void ExpectRows(long rows) {
    if (rows > kMaxProgramLines) rows = kMaxProgramLines;
    for (int t = 0; t < s_count; ++t) {
        Table& table = s_tables[t];
        const size_t head = table.rowBytes * kHeadRows;
        const size_t bytes = table.rowBytes * kMaxProgramLines;
        const size_t expected = table.rowBytes * static_cast<size_t>(rows);
        // Each huge page past the head is advised once the expected rows fill it whole: a page
        // they fill in part would hold memory no row uses (a table shorter than a huge page,
        // and the end of a longer one, stay in small pages).
        for (;;) {
            const size_t begin = head + table.advised * kHugePage;
            if (begin + kHugePage > bytes || expected < begin + kHugePage) break;
            madvise(table.rows + begin, kHugePage, MADV_HUGEPAGE);
            ++table.advised;
        }
    }
    // Taken on another thread, in the order the rows reach them: the huge pages past the first
    // of each table (the first ones the load is about to write itself), then the expected rows
    // past the whole huge pages, in small pages by one call instead of a page fault each. Pages
    // taken before cost nothing again; a system without the call takes them as they are written.
    struct Range {
        char* at = nullptr;
        size_t bytes = 0;
    };
    constexpr int kHugeRanges = kMaxTables * 4;
    Range ranges[kHugeRanges + kMaxTables];
    int n = 0;
    for (size_t page = 1; n < kHugeRanges; ++page) {
        bool any = false;
        for (int t = 0; t < s_count && n < kHugeRanges; ++t) {
            Table& table = s_tables[t];
            if (page >= table.advised) continue;
            any = true;
            if (page < table.ahead) continue;
            ranges[n++] = Range{table.rows + table.rowBytes * kHeadRows + page * kHugePage, kHugePage};
            table.ahead = page + 1;
        }
        if (!any) break;
    }
    for (int t = 0; t < s_count; ++t) {
        Table& table = s_tables[t];
        const size_t from = std::max(table.rowBytes * kHeadRows + table.advised * kHugePage, table.taken);
        const size_t to = table.rowBytes * static_cast<size_t>(rows);
        if (to <= from) continue;
        ranges[n++] = Range{table.rows + from, to - from};
        table.taken = to;  // a later load of as many rows finds them taken and starts nothing
    }
    if (n == 0) return;
    size_t total = 0;
    for (int i = 0; i < n; ++i) total += ranges[i].bytes;
    if (total < kHugePage) {
        // Too little to be worth a thread.
        for (int i = 0; i < n; ++i) madvise(ranges[i].at, ranges[i].bytes, MADV_POPULATE_WRITE);
        return;
    }
    JoinAhead();
    try {
        s_ahead = std::thread([ranges, n] {
            for (int i = 0; i < n; ++i) madvise(ranges[i].at, ranges[i].bytes, MADV_POPULATE_WRITE);
        });
    } catch (const std::system_error&) {
        // Without a thread the load takes the pages itself as it writes them.
    }
}

void Settle() { JoinAhead(); }

}  // namespace rowtables
