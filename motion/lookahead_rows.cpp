// Row access and a private word split for the look-ahead.
#include "motion/lookahead_rows.h"

#include <cstring>

#include "motion/tokenizer.h"
#include "program/store.h"

namespace lookahead {

const char* Row(int j) {
    if (j < 0 || j >= kMaxProgramLines) return "";
    return g_programLines[j].text;
}

bool RowHas(int j, const char* text) { return std::strstr(Row(j), text) != nullptr; }

void SplitRow(int j, RowWords& out) {
    // The whole spaced text is split (a row of 71 characters spaces out to at most twice
    // that), so the words are those the runner's split gives.
    const char* line = Row(j);
    char spaced[2 * kSpacedChars + 2];
    int n = 0;
    for (int i = 0; line[i] != '\0' && n < 2 * kSpacedChars; ++i) {
        const char c = line[i];
        const bool letter = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
        if (i > 0 && letter) spaced[n++] = ' ';
        spaced[n++] = c;
    }
    spaced[n] = '\0';

    out.count = 0;
    int i = 0;
    while (spaced[i] != '\0' && out.count < kWords) {
        while (spaced[i] == ' ' || spaced[i] == ',' || spaced[i] == '\t') ++i;
        if (spaced[i] == '\0') break;
        char* w = out.words[out.count++];
        int len = 0;
        while (spaced[i] != '\0' && spaced[i] != ' ' && spaced[i] != ',' && spaced[i] != '\t') {
            if (len < kWordChars) w[len++] = spaced[i];
            ++i;
        }
        w[len] = '\0';
    }
}

double Number(const char* word) { return word[0] == '\0' ? 0.0 : WordNumber(word); }

bool Begins(const char* word, const char* prefix) {
    return std::strncmp(word, prefix, std::strlen(prefix)) == 0;
}

bool Exactly(const char* word, const char* text) { return std::strcmp(word, text) == 0; }

bool IsStraightG(const char* word) {
    return Begins(word, "G01") || Begins(word, "G00") || Exactly(word, "G1");
}

}  // namespace lookahead
