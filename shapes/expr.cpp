// The expression evaluator of shape field texts: recursive descent in single precision.
#include "shapes/expr.h"

#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "shapes/shape_file.h"

namespace lintrum {

namespace {

constexpr size_t kMaxExprText = 10240;  // characters of a field after substitution
constexpr int kMaxVariablePasses = 1000;  // a variable that refers to itself stops here
constexpr int kMaxDepth = 200;            // nested parentheses and function calls

// Evaluator state of one EvaluateExpression call.
struct Parser {
    std::string text;
    size_t pos = 0;   // index of the next character (g_exprPos)
    char ch = 0;      // current character, '\r' at the end (g_exprChar)
    float def = 0;
    int depth = 0;

    // Afterwards pos is one past ch, which At, the skip over a function name and the final
    // position rely on. Blanks are dropped here, so Number reads "1 000" as 1000. Past the end ch
    // stays '\r', however often this is called.
    void Next() {
        do {
            ch = pos < text.size() ? text[pos] : '\r';
            ++pos;
        } while (ch == ' ');
    }
    bool IsDigit() const { return ch >= '0' && ch <= '9'; }

    // Sum, Term, Power, Unary and Primary run from the loosest to the tightest binding. Each
    // leaves ch on the first character it can't use, so an unknown character ends the whole chain
    // and becomes the reported position.
    float Sum() {
        float v = Term();
        for (;;) {
            if (ch == '+') {
                Next();
                v += Term();
            } else if (ch == '-') {
                Next();
                v -= Term();
            } else {
                break;
            }
        }
        return v;
    }

    static bool TermOperator(char c) { return c == '*' || c == '/' || c == '"' || c == ':' || c == ','; }

    float Term() {
        float v = Power();
        for (;;) {
            if (ch == '*') {
                Next();
                v *= Power();
            } else if (ch == '/') {
                Next();
                v /= Power();
            } else if (ch == '"') {
                // This and ':' are postfix: they scale the value already read and take no operand,
                // so 2" gives 50.8.
                Next();
                v *= 25.4f;
            } else if (ch == ':') {
                Next();
                v *= static_cast<float>(0.03937007874015748);
            } else if (ch == ',') {
                Next();
                // A comma is dropped only in front of another operator of this level: "2,*3" gives
                // 6, while "2,3" ends the term at 2 and the evaluation stops on the 3.
                if (!TermOperator(ch)) break;
            } else {
                break;
            }
        }
        return v;
    }

    float Power() {
        float v = Unary();
        // Powers group from the left: 2^3^2 is 8^2 = 64. Going through log2 allows fractional
        // exponents but makes a negative base NaN.
        while (ch == '^') {
            Next();
            float e = Unary();
            v = std::exp2(e * std::log2(v));
        }
        return v;
    }

    float Unary() {
        if (ch == '-') {
            Next();
            return -Primary();
        }
        return Primary();
    }

    bool At(const char* name) const {
        // pos is one past the current character.
        size_t start = pos - 1;
        size_t n = std::strlen(name);
        // The strict comparison means a name matches only when at least one character follows it.
        // Names are compared in lower case, which ExpandParamReferences provides.
        return start + n < text.size() && text.compare(start, n, name) == 0;
    }

    float Number() {
        std::string digits;
        while (IsDigit()) {
            digits += ch;
            Next();
        }
        if (ch == '.') {
            digits += ch;
            Next();
            while (IsDigit()) {
                digits += ch;
                Next();
            }
        }
        // from_chars reads the C locale's point whatever the process locale says.
        double d = 0;
        if (std::from_chars(digits.data(), digits.data() + digits.size(), d).ec == std::errc::result_out_of_range) {
            // Too many digits for a double: huge, or a fraction too small to tell from 0.
            const size_t whole = digits.find('.');
            // Without a point, whole is npos, so a nonzero digit anywhere counts as overflow. In
            // "0.000...1" the first character other than '0' is the point itself, which is not
            // before whole, so the result is 0.
            d = digits.find_first_not_of('0') < whole ? std::numeric_limits<double>::infinity() : 0.0;
        }
        return static_cast<float>(d);
    }

    float Primary() {
        // Both kinds of nesting, parentheses and function arguments, pass through here, so this
        // one check bounds the recursion.
        if (depth >= kMaxDepth) return 0;  // nothing consumed: the evaluation stops here
        ++depth;
        float v = PrimaryBody();
        --depth;
        return v;
    }

    float PrimaryBody() {
        if (IsDigit()) return Number();
        if (ch == '(') {
            Next();
            float v = Sum();
            // A missing closing parenthesis is accepted: "(2+3" gives 5 and counts as fully read.
            if (ch == ')') Next();
            return v;
        }
        if (ch == '@') {
            Next();
            return def;
        }
        // The first match wins, so sqrt must stay ahead of sqr; otherwise "sqrt(4)" would be taken
        // as sqr followed by a stray t.
        static const char* const kNames[] = {"abs", "sqrt", "sqr", "sin", "cos", "atan", "ln",
                                             "log", "exp", "ip",  "asin", "acos", "fact"};
        for (const char* name : kNames) {
            if (!At(name)) continue;
            // pos already stands one past the name's first letter. For "sin(30)" it goes from 1 to
            // 3, and Next then loads the parenthesis.
            pos += std::strlen(name) - 1;
            Next();
            // The argument is a single primary, so "sin30+1" adds 1 to the sine of 30.
            float a = Primary();
            return Apply(name, a);
        }
        // Nothing is consumed for a missing or unknown operand: "5+" gives 5, and an unknown
        // character is left in ch to stop the callers.
        return 0;
    }

    // Angles are in degrees both ways: sin of 30 is about 0.5. sqrt ignores the sign, so -4 gives
    // 2, and ip gives its constant whatever the argument.
    static float Apply(const char* name, float a) {
        constexpr float kDegToRad = 0.0174532925f;
        constexpr double kRadToDeg = 57.29577957855229;
        if (!std::strcmp(name, "abs")) return std::fabs(a);
        if (!std::strcmp(name, "sqrt")) return std::sqrt(std::fabs(a));
        if (!std::strcmp(name, "sqr")) return a * a;
        if (!std::strcmp(name, "sin")) return std::sin(a * kDegToRad);
        if (!std::strcmp(name, "cos")) return std::cos(a * kDegToRad);
        if (!std::strcmp(name, "atan")) return static_cast<float>(std::atan(a) * kRadToDeg);
        if (!std::strcmp(name, "ln")) return std::log(a);
        if (!std::strcmp(name, "log")) return std::log(a) / std::log(10.0f);
        if (!std::strcmp(name, "exp")) return std::exp(a);
        if (!std::strcmp(name, "ip")) return 3.1415927f;
        if (!std::strcmp(name, "asin")) return static_cast<float>(std::asin(a) * kRadToDeg);
        if (!std::strcmp(name, "acos")) return static_cast<float>(std::acos(a) * kRadToDeg);
        // fact: stops at infinity, so a huge argument ends after a few dozen steps.
        int n = SaturateToInt(a);
        float f = 1;
        for (int i = 2; i <= n && !std::isinf(f); ++i) f *= static_cast<float>(i);
        return f;
    }
};

// Characters that keep a parameter letter from being replaced (they spell function names).
const char* Followers(char letter) {
    // Each letter of a name is checked on its own: in "abs" the a is kept because of the b, and
    // the b because of the s.
    switch (letter) {
        case 'A': case 'a': return "BCSTbcst";
        case 'B': case 'b': return "Ss";
        case 'C': case 'c': return "OTot";
        case 'E': case 'e': return "Xx";
        case 'F': case 'f': return "Aa";
        case 'I': case 'i': return "NPnp";
        default: return "";
    }
}

}  // namespace

int SaturateToInt(double value) {
    // NaN fails both comparisons below and would reach the cast, which is undefined for it.
    if (std::isnan(value)) return 0;
    if (value >= static_cast<double>(std::numeric_limits<int>::max())) return std::numeric_limits<int>::max();
    if (value <= static_cast<double>(std::numeric_limits<int>::min())) return std::numeric_limits<int>::min();
    return static_cast<int>(value);
}

// A minus alone does not make an expression, but a plus does: "5-3" goes to StringToDouble, which
// reads -53, while "5+3" is evaluated.
bool HasExpressionChars(const char* text) {
    for (const char* p = text; *p; ++p)
        if (!std::strchr(" ,-.0123456789", *p)) return true;
    return false;
}

double StringToDouble(const char* text) {
    const char* p = text;
    while (*p && !std::strchr(",-.0123456789", *p)) ++p;
    double value = 0;
    int places = 0;
    bool point = false, negative = false;
    for (; *p; ++p) {
        if (*p >= '0' && *p <= '9') {
            value = value * 10 + (*p - '0');
            if (point) ++places;
        } else if (*p == '.') {
            point = true;
        } else if (*p == '-') {
            negative = true;
        }
    }
    // The digits were gathered as one whole number: "1.25" arrives as 125 with 2 places and is
    // scaled back to 1.25.
    for (int i = 0; i < places; ++i) value *= 0.1;
    return negative ? -value : value;
}

void EvaluateExpression(const char* textIn, float& value, int& position, float defaultValue) {
    Parser p;
    p.text = textIn ? textIn : "";
    p.def = defaultValue;
    if (p.text.empty() ||
        (!std::strchr("0123456789+-().", p.text[0]) && !std::isalnum(static_cast<unsigned char>(p.text[0])))) {
        value = defaultValue;
        position = 1;
        return;
    }
    // Number starts only at a digit, so ".5" becomes "0.5". Likewise Unary knows no plus sign, so
    // a leading one is removed.
    if (p.text[0] == '.') p.text.insert(p.text.begin(), '0');
    if (p.text[0] == '+') p.text.erase(p.text.begin());
    p.Next();
    value = p.Sum();
    // pos is one past the index of ch, hence its 1-based position: "2+3)" gives the value 5 and
    // position 4.
    position = p.ch == '\r' ? 0 : static_cast<int>(p.pos);
}

namespace {

// Puts every variable's text in place of its name; false on a variable error or an overlong text.
bool ExpandVariables(std::string& text) {
    if (text.size() > kMaxExprText) return false;
    for (int pass = 0;; ++pass) {
        // Searching from the start each time also expands variables inside inserted texts. One
        // pass replaces one reference, so the pass limit also caps the references in a text
        // without any loop.
        size_t v = text.find_first_of("Vv");
        if (v == std::string::npos) return true;
        if (pass >= kMaxVariablePasses) return false;
        size_t end = v + 1;
        long long n = 0;
        while (end < text.size() && text[end] >= '0' && text[end] <= '9') {
            // Growth stops above 99, so a long digit run can't overflow: "V1234" halts at 123 and
            // is rejected below. A V without digits means variable 0.
            if (n <= 99) n = n * 10 + (text[end] - '0');
            ++end;
        }
        if (n < 0 || n > 99) return false;
        const std::string* var = VariableText(static_cast<int>(n));
        if (!var) return false;
        if (var->size() + text.size() > kMaxExprText) return false;
        // The text goes in without parentheses: with V1 holding "2+3", "V1*2" becomes 2+3*2 = 8.
        text.replace(v, end - v, *var);
    }
}

// The parameter (0 for A .. 9 for J) the character at i of a text stands for, or -1.
int ParamAt(const std::string& text, size_t i) {
    const char c = text[i];
    const int index = (c >= 'A' && c <= 'J') ? c - 'A' : (c >= 'a' && c <= 'j') ? c - 'a' : -1;
    const char next = i + 1 < text.size() ? text[i + 1] : '\0';
    return index >= 0 && !(next && std::strchr(Followers(c), next)) ? index : -1;
}

}  // namespace

// Letters are judged by ParamAt, as in ExpandParamReferences, so the mask matches what is
// substituted there: "A*C" gives bits 0 and 2, that is 5.
unsigned ParamsReferenced(const std::string& textIn) {
    if (!HasExpressionChars(textIn.c_str())) return 0;
    std::string text = textIn;
    if (!ExpandVariables(text)) return 0;
    unsigned mask = 0;
    for (size_t i = 0; i < text.size(); ++i)
        if (const int index = ParamAt(text, i); index >= 0) mask |= 1u << index;
    return mask;
}

int ExpandParamReferences(const char* textIn, double& value) {
    value = 0;
    std::string text = textIn ? textIn : "";
    if (!ExpandVariables(text)) return 1;

    std::string out;
    out.reserve(text.size() + 64);
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == ' ') continue;
        const int index = ParamAt(text, i);
        if (index >= 0) {
            char buf[400];
            // Fixed notation is needed because the evaluator reads no exponents. The largest
            // double takes 309 digits plus sign, point and six decimals, which fits the buffer.
            // With A at 2.5, "A*2" becomes "2.500000*2".
            auto r = std::to_chars(buf, buf + sizeof buf, g_paramValues[index], std::chars_format::fixed, 6);
            out.append(buf, r.ec == std::errc() ? r.ptr : buf);
        } else {
            out += c;
        }
        if (out.size() > kMaxExprText) return 1;
    }
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');

    float result = 0;
    int position = 0;
    EvaluateExpression(out.c_str(), result, position, 0.0f);
    // The value reached is kept even when position reports an early stop.
    value = result;
    return position;
}

// text must not be null. The route decides the precision: "16777217" stays exact as a plain
// number, but "16777217+0" passes through float and gives 16777216.
double EvaluateField(const char* text) {
    if (HasExpressionChars(text)) {
        double v = 0;
        ExpandParamReferences(text, v);
        return v;
    }
    return StringToDouble(text);
}

}  // namespace lintrum
