// The row scan: each program row is read once, when it enters the store, into a compact record
// of its words (where each starts and how long it is) and of the codes and characters of its
// text outside its comments. The checker, the preview and the look-ahead read that record instead of
// splitting and searching the text again.
#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <thread>

namespace rowscan {

constexpr int kMaxWords = 20;     // words of a row, as the word slots hold them
constexpr int kWordChars = 13;    // characters a word keeps
constexpr int kStoredWords = 6;   // words kept in the record; longer rows are split on reading

// Codes of a row outside its comments. A G or M code is a whole word ("G2" is not found in
// "G21", "M07" neither in "M070" nor in "(M07)"); the statement words (IN, IF, LABL, GOTO)
// wherever their letters stand outside a comment.
enum Code : uint32_t {
    kG02 = 1u << 0, kG03 = 1u << 1, kG04 = 1u << 2, kG07 = 1u << 3, kG12 = 1u << 4, kG13 = 1u << 5,
    kG90 = 1u << 6, kG91 = 1u << 7, kG2 = 1u << 8, kG3 = 1u << 9,
    kM02 = 1u << 10, kM03 = 1u << 11, kM04 = 1u << 12, kM05 = 1u << 13, kM06 = 1u << 14,
    kM07 = 1u << 15, kM08 = 1u << 16, kM09 = 1u << 17, kM10 = 1u << 18, kM91 = 1u << 19,
    kM92 = 1u << 20, kM2 = 1u << 21, kM7 = 1u << 22, kM8 = 1u << 23, kM9 = 1u << 24,
    kIN = 1u << 25, kIF = 1u << 26, kLABL = 1u << 27, kGOTO = 1u << 28,
};

// Bit of a character in the character set of a row: A-Z, a-z, ';', '(', '%' and ':'; 0 for
// any other character (HasChar then searches the text). The set holds the characters outside
// the row's comments, and "(" and ";" wherever they stand, which tell that it has one.
constexpr uint64_t CharBit(char c) {
    if (c >= 'A' && c <= 'Z') return uint64_t{1} << (c - 'A');
    if (c >= 'a' && c <= 'z') return uint64_t{1} << (26 + c - 'a');
    if (c == ';') return uint64_t{1} << 52;
    if (c == '(') return uint64_t{1} << 53;
    if (c == '%') return uint64_t{1} << 54;
    if (c == ':') return uint64_t{1} << 55;
    return 0;
}

// The text holds the character outside its comments (a search, for characters outside the set).
bool TextHas(const char* text, char c);
// The number of a word text of n characters (letter first), as WordNumber reads it.
double WordTextNumber(const char* word, int n);

// One row as read: its text, the codes and characters in it, and its words (as the word
// slots split them: a blank before every letter after the first character, then cut at blanks,
// commas and tabs; at most 20 words, each cut to 13 characters).
struct Row {
    const char* text = "";
    uint64_t chars = 0;
    uint32_t codes = 0;
    int count = 0;
    uint8_t pos[kMaxWords] = {};  // column where word i starts
    uint8_t len[kMaxWords] = {};  // characters of word i, at most 13
    uint32_t known = 0;           // bit i: value[i] holds word i's number
    double value[kMaxWords];

    bool Has(uint32_t code) const { return (codes & code) != 0; }
    bool HasAny(uint32_t codeSet) const { return (codes & codeSet) != 0; }
    bool HasChar(char c) const {
        const uint64_t bit = CharBit(c);
        return bit ? (chars & bit) != 0 : TextHas(text, c);
    }
    // First character of word i; '\0' past the last word.
    char Letter(int i) const { return (i >= 0 && i < count) ? text[pos[i]] : '\0'; }
    int Len(int i) const { return (i >= 0 && i < count) ? len[i] : 0; }
    // Word i is exactly `word`.
    bool Is(int i, const char* word) const;
    // Word i begins with `prefix`.
    bool Begins(int i, const char* prefix) const;
    // The number after word i's first character, as WordNumber reads it; 0 past the last word.
    double Number(int i) const {
        if (i < 0 || i >= count) return 0.0;
        return (known >> i & 1) ? value[i] : WordTextNumber(text + pos[i], len[i]);
    }
    // Word i as text, NUL-terminated, into out (at least kWordChars + 1 characters).
    void Copy(int i, char* out) const;
};

// Scans row r of the store into its record. Every writer of the store calls it; a row written
// without it is still read right, only split again each time.
void ScanRow(int r);
// Scans rows first..last.
void ScanRows(int first, int last);

// The record of row r holds its text as it stands.
bool Current(int r);

// Scans the rows of a large load on another thread as the load finishes them, so that the
// load's own thread mostly copies text. Rows handed over must not change until Finish.
class Follower {
public:
    Follower() = default;
    Follower(const Follower&) = delete;
    Follower& operator=(const Follower&) = delete;
    ~Follower() { Finish(); }
    // Follows from row `from` on; false (the caller scans itself) when no thread can be had.
    bool Start(int from);
    bool Active() const { return thread_.joinable(); }
    // Rows up to (not including) `rows` are complete. They are handed over in batches, so the
    // other thread sleeps between them instead of spinning; when it falls behind, the caller
    // scans a share itself.
    void Publish(int rows) {
        rows_ = rows;
        if (rows - sent_ >= kBatch) Send(rows);
    }
    // Scans what is left, on both threads, and waits for the other.
    void Finish();

private:
    static constexpr int kBatch = 1024;
    static constexpr int kChunk = 256;
    static constexpr int kDone = 1 << 30;  // in state_: no more rows come
    void Send(int value);
    // Scans the next rows below `upto` that nobody took yet; false when there are none.
    bool ScanChunk(int upto);
    std::thread thread_;
    std::atomic<int> state_{0};  // rows handed over, and kDone
    std::atomic<int> next_{0};   // the first row nobody took yet
    int rows_ = 0;               // rows complete (the loading thread's own)
    int sent_ = 0;
};

// Reads row r: its record when it still matches the text, else a fresh split of the text. An
// index outside the store reads as an empty row. Never writes the record, so any thread may read.
void ReadRow(int r, Row& out);

// The codes and characters of a row, without its words.
struct Marks {
    const char* text = "";
    uint64_t chars = 0;
    uint32_t codes = 0;
    bool Has(uint32_t code) const { return (codes & code) != 0; }
    bool HasAny(uint32_t codeSet) const { return (codes & codeSet) != 0; }
    bool HasChar(char c) const {
        const uint64_t bit = CharBit(c);
        return bit ? (chars & bit) != 0 : TextHas(text, c);
    }
};
// Row r's marks, read as ReadRow reads the row.
Marks MarksOf(int r);

// Splits a text (at most 71 characters are read) into out; out refers to text.
void ScanText(const char* text, Row& out);

// A row as the readers of the program take it: without its comments ("(...)" anywhere, and
// everything from ";" on) and without the words that only state what this control always does
// (G94, G91.1, G49, G80), and with the words of a move in the order the positional readers
// expect. After G00/G01 the words X, Y, Z and F, after G02/G03 the words X, Y, R, I, J and F,
// and at the start of a row without a move word the words X, Y, R, I, J and F, each met once in a
// run of such words, are put in that order; any other word ends the run. A run that holds a
// letter twice, and an arc row with a K word (whose plane the order decides) or with R and I or J
// both (which of them gives the centre), keeps its order. A move word after its own words
// (`X10 Y5 G01`, `F2000 G01 X10`) is read before them: the G word governs the row.
// Not copyable: the words may refer to its own copy of the text.
struct CodeRow : Row {
    bool comment = false;    // the text held a comment or a word read as one
    bool reordered = false;  // some words were moved
    char clean[72] = {};
    CodeRow() = default;
    CodeRow(const CodeRow&) = delete;
    CodeRow& operator=(const CodeRow&) = delete;
    // The words joined by single blanks, for a reader that splits text again (at most 71
    // characters, as a row holds).
    void Text(char* out, int size) const;
};
// Reads row r as the readers take it.
void ReadCodeRow(int r, CodeRow& out);

// A tool length word (G43, G44) and the H word of its form ([G] [Z] H after it) as the run
// takes them: the offset number means nothing to this machine and is passed over; a Z word of the
// form is the row's straight move, the G43 or G44 then read as `move` ("G00" or "G01"). Without a
// Z word both are passed over. True when the row changed.
bool PassOverLengthOffset(CodeRow& row, const char* move);

// Half a unit of the last decimal a word's number is written with (X0.3937: 0.00005); 0 for a
// word without a decimal point, which is taken as exact.
double WrittenRounding(const char* word);
// An R arc whose chord passes 2|r| by no more than `slack` (what the rounding of its words may
// add) is a half circle: centre on the chord's middle. Every reader takes it so.
bool TakesAsHalfCircle(double chord, double r, double slack);

// Why the run cannot run a row as it reads it, or kRunnable. Rows the run passes over whole
// (markers, macro statements) are runnable.
enum class RowFault {
    kRunnable,
    kUnknownWord,  // a word the run has no meaning for (G77, E3, M123, #1=5)
    kNoNumber,     // a word without its number, or with one that is no number (X, XNAN, X1.2.3)
    kZeroFeed,     // F of 0 or less
    kAxisBeforeMove,  // axis words before the move word, with other words between
    kWordAfterWireFeed,  // words after S, which the run would pass over (S1000 G01 X10)
};
// `word` gets the index of the word at fault (-1 for a runnable row); `other`, for axis words
// before the move word, the move word's.
RowFault CheckRowWords(const CodeRow& row, int* word = nullptr, int* other = nullptr);
// The row is a macro statement (IF, GOTO, LABL, IN, WAIT), which the run reads by its own rules.
bool MacroStatement(const Row& row);
// The same for a text (at most 71 characters); out may refer to text.
void ScanCodeText(const char* text, CodeRow& out);

// A move of the second card's axes: a straight move word (G00, G0, G01, G1) whose words right
// after it, as far as they are U, V, W, H or F, hold a U, V, W or H. `letterAt(k)` gives the
// letter of the k-th word after the move word ('\0' past the last). Returns that k of the first
// U, V, W or H, or -1. A U, V, W or H anywhere else is no axis word (`H5` alone, the H of `G43
// H1` or of the ellipse `D20 H10`): the run and the check pass it over alike.
template <class LetterAt>
int SecondCardAxis(LetterAt letterAt) {
    for (int k = 0;; ++k) {
        const char c = letterAt(k);
        if (c == 'U' || c == 'V' || c == 'W' || c == 'H') return k;
        if (c != 'F') return -1;
    }
}
// The index of the first second-card axis word of a row (after its move word), or -1.
int SecondCardWord(const Row& row);
// The word is G00, G0, G01 or G1.
bool StraightMoveWord(const char* word);
// Row r of the store holds the word outside its comments, as the run reads the row: "N1" is found
// neither in "N10" nor in "(N1)". A lone letter stands for any word of that letter ("M": some M
// word). False for an index outside the store.
bool RowHolds(int r, const char* word);
// The same for a text (at most 71 characters are read).
bool TextHolds(const char* text, const char* word);
// The same for a row as read (ReadCodeRow, ScanCodeText).
bool Holds(const Row& row, const char* word);

// The row a subprogram call's L word calls, among rows 0..last: the first whose label is Q and
// the two characters after the L (L5: Q5; L12 and L123: Q12), written as its first word (after a
// sequence number) and read as the call reads its word (Q123 is the label Q12; Q12 is no Q1). A Q
// word passed over beside other words, or in a comment, is no label. -1 when no row has it.
int CalledRow(const char* call, int last);

// Bytes of the static record table (one record a row; a page of it is touched only when a row
// on it is written).
size_t RecordTableBytes();
const void* RecordTable();

}  // namespace rowscan
