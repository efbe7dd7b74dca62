// Row access for the look-ahead: the rows' scan records, read through a small cache of the
// rows one call looks at. The word slots of the line being executed are never touched.
#pragma once
#include <cstdint>

#include "program/row_scan.h"

namespace lookahead {

// Forgets the rows read so far; each look-ahead call starts with it, since the store may have
// changed since the last one.
void ForgetRows();

// Row j as scanned; an empty row for an index outside the store. The reference holds until a
// row a multiple of four away from j is read.
const rowscan::Row& RowAt(int j);

// Row j holds the code anywhere in its text.
inline bool RowHas(int j, uint32_t code) { return RowAt(j).Has(code); }
// Row j holds the character anywhere in its text.
inline bool RowHasChar(int j, char c) { return RowAt(j).HasChar(c); }

// A straight-move G word that readers pass over: G01..., G00... or exactly G1 (not G0).
inline bool IsStraightG(const rowscan::Row& r, int k) {
    return r.Begins(k, "G01") || r.Begins(k, "G00") || r.Is(k, "G1");
}

}  // namespace lookahead
