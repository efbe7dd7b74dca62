// Row tables in reserved memory, their rows past the head on huge-page boundaries.
#include "program/row_tables.h"

#include <sys/mman.h>

#include <cstdint>
#include <cstdlib>
#include <new>

#include "program/store.h"

namespace rowtables {
namespace {

constexpr size_t kHugePage = size_t{2} << 20;
constexpr int kMaxTables = 4;

struct Table {
    char* rows = nullptr;  // row 0
    size_t rowBytes = 0;
    size_t advised = 0;  // huge pages past the head advised so far
};
Table s_tables[kMaxTables];
int s_count = 0;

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
        // The expected rows past those are taken in small pages by one call instead of a page
        // fault each; pages taken before cost nothing again. A system without the call takes
        // them as they are written.
        const size_t from = head + table.advised * kHugePage;
        const size_t to = expected < bytes ? expected : bytes;
        if (to > from) madvise(table.rows + from, to - from, MADV_POPULATE_WRITE);
    }
}

}  // namespace rowtables
