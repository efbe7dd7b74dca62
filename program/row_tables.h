// Memory of the tables indexed by program row (the store, the scan records, the row-to-editor
// map). Each is reserved whole and zeroed, and a page of it is taken only when a row on it is
// first written; a program expected to be large takes the rest of each table in huge pages, so
// its first load pays a few page faults instead of thousands.
#pragma once
#include <cstddef>

namespace rowtables {

// Rows at the start of every table that always stay in small pages: a small program touches
// no more than its own rows. As many as fill one small page of the widest table, so that a large
// program takes a single small page of each before its huge pages.
constexpr int kHeadRows = 4096 / 72;

// A zeroed table of kMaxProgramLines rows of rowBytes each. Called once per table, at start-up.
void* Reserve(size_t rowBytes);

// A load expects about `rows` rows in all: the huge pages past the head that those rows fill at
// least half of are taken as huge pages when first written, and those past each table's first
// are taken on another thread while the load fills the rows before them.
void ExpectRows(long rows);

// Waits for the pages being taken ahead of a load; the load calls it before it returns.
void Settle();

}  // namespace rowtables
