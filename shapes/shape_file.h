// Shape description files: ten parameter defaults, then element lines (kind;field;field...),
// read into the element list with every end point computed from the evaluated fields.
#pragma once
#include <string>
#include <string_view>
#include <vector>

namespace lintrum {

// One element of the current shape; element 0 is the head (kind "M" at (0, 0)), never drawn
// or written, which gives the first element its start point.
struct ShapeElement {
    int number = 0;
    std::string kind;                 // one or two letters
    std::string text1, text2, text3, text4;  // field texts, at most 80 characters each
    double x = 0, y = 0;              // absolute end point, shape units (mm)
};

// The element list of the current shape; empty when no shape is loaded.
extern std::vector<ShapeElement> g_elementList;

// The values field texts see for A to J; set from the file's defaults by loading.
extern double g_paramValues[10];

struct ParamEntry {
    char letter;
    double value;
};
// A to J as the parameter bar edits them.
extern ParamEntry g_paramTable[10];

// The text of variable n (0..99) of the current shape, or null when it is not defined.
const std::string* VariableText(int n);

// Reads g_etcFolder + name into a new element list and sets g_paramValues to its defaults.
// A file that cannot be read, or ends before its ten parameter lines, gives an empty shape
// (the head only); false then.
bool LoadShapeFile(const std::string& name);
// The same from a text already read (the benchmark and the thumbnails share it).
bool LoadShapeText(std::string_view text);
// A pattern's program as a shape to show: its G00 to G03 moves (X, Y and an arc's I, J, in
// G90 or G91) become the elements; every other word is passed over. False when it cannot be read.
bool LoadPatternFile(const std::string& name);
// The shape description of such a program text.
std::string PatternAsShapeText(std::string_view program);

// Frees the element list and the variable table with it.
void FreeElementList();

// Copies g_paramValues into g_paramTable (letters A to J) unless the picked entry is not
// parametric.
void LoadDefaultParams();

// Kinds whose fields move no end point: variables, inputs, the "s" and "p" lines.
bool NoDisplacement(const std::string& kind);

// Copies the table's values into g_paramValues and recomputes every end point.
void PropagateParams(const ParamEntry table[10]);

// Reads one line of at most n-1 characters from text at pos, as fgets does; eof tells that
// the read met the end of the text (a last line without a line end). False when nothing is
// left to read.
bool ReadRawLine(std::string_view text, size_t& pos, size_t n, std::string& line, bool& eof);

}  // namespace lintrum
