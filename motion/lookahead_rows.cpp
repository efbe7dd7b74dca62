// Row cache of the look-ahead.
#include "motion/lookahead_rows.h"

#include <climits>

namespace lookahead {
namespace {

// Rows by index modulo 4: a call reads a row, the one after it and a short walk onwards.
// Static: the look-ahead runs on the run thread only.
struct Cached {
    int row = INT_MIN;
    rowscan::Row scan;
};
Cached s_rows[4];

}  // namespace

void ForgetRows() {
    for (Cached& c : s_rows) c.row = INT_MIN;
}

const rowscan::Row& RowAt(int j) {
    Cached& c = s_rows[static_cast<unsigned>(j) & 3u];
    if (c.row != j) {
        rowscan::ReadRow(j, c.scan);
        c.row = j;
    }
    return c.scan;
}

}  // namespace lookahead
