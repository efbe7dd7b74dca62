// Row access and a private word split for the look-ahead, which must leave the word slots of
// the line being executed untouched.
#pragma once

namespace lookahead {

constexpr int kWords = 20;
constexpr int kWordChars = 13;
constexpr int kSpacedChars = 71;

// The words of one row, split by the same rules as the program's word slots.
struct RowWords {
    char words[kWords][kWordChars + 1];
    int count;
    // Word i, or an empty text past the last word.
    const char* At(int i) const { return (i >= 0 && i < count) ? words[i] : ""; }
};

// Text of row j; an empty text for an index outside the store.
const char* Row(int j);

// True when row j holds `text` anywhere.
bool RowHas(int j, const char* text);

// Splits row j into `out`: a blank before every letter after the first character, then cut at
// blanks, commas and tabs.
void SplitRow(int j, RowWords& out);

// The number of a word: the text after its first letter; 0 when there is none.
double Number(const char* word);

// The word begins with `prefix`.
bool Begins(const char* word, const char* prefix);

// The word is exactly `text`.
bool Exactly(const char* word, const char* text);

// A straight-move G word that readers pass over: G01..., G00... or exactly G1 (not G0).
bool IsStraightG(const char* word);

}  // namespace lookahead
