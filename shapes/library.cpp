// The shape library index: read, rewritten whole on every edit, kept in number order.
#include "shapes/library.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "platform/sys/files.h"
#include "platform/sys/text.h"
#include "platform/ui/msgbox.h"
#include "shapes/draw.h"
#include "shapes/expr.h"
#include "shapes/shape_file.h"
#include "shapes/state.h"

namespace lintrum {

// Slot 0 holds the entry made by HeadEntry, and real entries start at index 1, so loops over the
// list begin there. After FreeLibraryList even that head is gone; the add and delete functions put
// it back before they work. Both edit a copy and replace this list only once the index file has
// been written.
std::vector<LibraryEntry> g_libraryList;
std::string g_libraryName = "lintr2.lib";

namespace {

PatternChooser g_chooser;

// The path does not depend on g_libraryName: the name SelectLibrary sets reaches only the header
// line of the index.
std::string IndexPath() { return sys::MapPath(g_etcFolder + "lintr2.lib"); }

LibraryEntry HeadEntry() {
    LibraryEntry h;
    h.name = "            ";
    return h;
}

// Shape files stay inside the shape folder: no absolute name and no step up out of it.
bool InsideShapeFolder(std::string_view name) {
    if (name.empty() || name[0] == '/' || name[0] == '\\') return false;
    size_t at = 0;
    // Both slash kinds end a component, and only a component that is exactly ".." is refused:
    // "a/../b" fails at its second component, while "a..b" passes.
    while (at <= name.size()) {
        size_t end = name.find_first_of("/\\", at);
        if (end == std::string_view::npos) end = name.size();
        if (name.substr(at, end - at) == "..") return false;
        at = end + 1;
    }
    return true;
}

// One entry line: number, name, kind character and the fourth field, tab separated. A name
// longer than the field, or a line short of a field, is refused.
bool ParseEntry(const std::string& line, LibraryEntry& e) {
    const char* p = line.c_str();
    // Reads one whole number at p and moves p past it. strtoll skips leading blanks, tabs
    // included, and leaves end at p when it finds no digits, which refuses the line.
    auto number = [&p](int& out) {
        char* end = nullptr;
        long long v = std::strtoll(p, &end, 10);
        if (end == p) return false;
        out = SaturateToInt(static_cast<double>(v));
        p = end;
        return true;
    };
    auto blanks = [&p] {
        while (*p && std::isspace(static_cast<unsigned char>(*p))) ++p;
    };
    int num = 0, extra = 0;
    if (!number(num)) return false;
    blanks();
    const char* name = p;
    while (*p && !std::isspace(static_cast<unsigned char>(*p))) ++p;
    size_t len = static_cast<size_t>(p - name);
    if (len == 0 || len > kMaxEntryName || !InsideShapeFolder(std::string_view(name, len))) return false;
    blanks();
    char kind = *p;
    if (!kind) return false;
    ++p;
    if (!number(extra)) return false;
    // The entry is filled only after every field has parsed, so a refused line leaves e untouched.
    e.number = num;
    e.name.assign(name, len);
    e.extra = extra;
    // The file's flag is the reverse of the field: '0' means parametric, and WriteIndex writes it
    // the same way round. The line "12", "gear.pat", "0", "7" gives number 12, parametric 1 and
    // extra 7.
    e.parametric = kind == '0' ? 1 : 0;
    return true;
}

// A blank inside a name would end it early when ParseEntry reads the line back, and the rest would
// be taken for the kind field.
bool ValidEntryName(const std::string& name) {
    return !name.empty() && name.size() <= kMaxEntryName && name.find_first_of(" \t\r\n") == std::string::npos &&
           InsideShapeFolder(name);
}

// The index as the program writes it: the header, then one line per entry after the head.
bool WriteIndex(const std::string& libraryName, const std::vector<LibraryEntry>& list) {
    std::string path = IndexPath();
    // An index kept with CR LF line ends keeps them.
    auto old = sys::ReadFile(path);
    const char* eol = old && old->find("\r\n") != std::string::npos ? "\r\n" : "\n";
    std::string out = sys::Format("# %s - Library file for C-Lintr.%s", libraryName.c_str(), eol);
    for (size_t i = 1; i < list.size(); ++i)
        out += sys::Format("%d\t%s\t%d\t%d%s", list[i].number, list[i].name.c_str(), list[i].parametric ? 0 : 1,
                           list[i].extra, eol);
    if (sys::ReplaceFile(path, out)) return true;
    ui::MessageBox("Can not write the library file : " + path, kMessageCaption, ui::MB_OK | ui::MB_ICONHAND);
    return false;
}

void RedrawPage() {
    DrawThumbnailGrid();
    DrawLibraryPage(g_pageBase);
}

}  // namespace

void FreeLibraryList() { g_libraryList.clear(); }

// A missing index is reported to the user but still returns true, leaving a list with only the
// head. Entries keep the order they have in the file; nothing is sorted here.
bool LoadLibraryIndex() {
    g_libraryList.clear();
    g_libraryList.push_back(HeadEntry());
    std::string path = IndexPath();
    auto text = sys::ReadFile(path);
    if (!text) {
        ui::MessageBox("No library file : " + path, kMessageCaption, ui::MB_OK | ui::MB_ICONEXCLAMATION);
        return true;
    }
    size_t pos = 0;
    std::string line;
    bool eof = false;
    for (;;) {
        // Whole lines: a long name must not spill its fields into a line of their own.
        bool got = ReadRawLine(*text, pos, std::string::npos, line, eof);
        while (got && !eof && !line.empty() && line[0] == '#') got = ReadRawLine(*text, pos, std::string::npos, line, eof);
        // A last line without a line end is not read.
        if (!got || eof) break;
        LibraryEntry e;
        // A line that does not parse, a blank one included, is skipped and the reading goes on.
        if (ParseEntry(line, e)) g_libraryList.push_back(std::move(e));
    }
    return true;
}

// With duplicate numbers the first one wins. The pointer goes into g_libraryList, so it must not
// be kept across a load, an add or a delete.
const LibraryEntry* FindLibraryEntry(int number) {
    for (size_t i = 1; i < g_libraryList.size(); ++i)
        if (g_libraryList[i].number == number) return &g_libraryList[i];
    return nullptr;
}

void SelectLibrary(int which) {
    // The selection is cleared before the range check, so even an out-of-range `which` drops it
    // while the library name and the element list stay.
    g_selectedShape = 0;
    static const char* const kNames[] = {"qtzpar2.lib", "lintr2.lib", "lintr3.lib"};
    if (which < 1 || which > 3) return;
    g_libraryName = kNames[which - 1];
    FreeElementList();
    // In pick mode the next paint draws the page.
    if (which == 2 && g_uiMode != kModePick) DrawLibraryPage(g_pageBase);
}

bool AddPatternToLibrary(const std::string& libraryName, int number, const std::string& name,
                         const std::string& path) {
    if (!ValidEntryName(name)) {
        ui::MessageBox("The file name must have no blanks, stay in the shape folder and have at most 83 characters : " +
                           name,
                       kMessageCaption,
                       ui::MB_OK | ui::MB_ICONHAND);
        return false;
    }
    auto text = sys::ReadFile(path);
    // The file's first character decides whether the pattern is parametric. An unreadable or empty
    // file gives '\0', and the entry is still added, as not parametric.
    char first = text && !text->empty() ? (*text)[0] : '\0';
    LibraryEntry e;
    e.number = number;
    e.name = name;
    e.extra = 0;
    e.parametric = (first == 'A' || first == '@' || first == '#') ? 1 : 0;

    if (g_libraryList.empty()) g_libraryList.push_back(HeadEntry());
    std::vector<LibraryEntry> list = g_libraryList;
    // The new entry goes after the last one whose number is not greater. With 3, 5, 5, 9 at
    // indexes 1 to 4, adding 5 gives 4, just before the 9; a number below them all stays at 1,
    // right after the head.
    size_t at = 1;
    for (size_t i = 1; i < list.size(); ++i)
        if (list[i].number <= number) at = i + 1;
    list.insert(list.begin() + static_cast<long>(at), e);
    if (!WriteIndex(libraryName, list)) return false;
    g_libraryList = std::move(list);
    return true;
}

// Removes the first entry with this number from the index; the pattern file itself is not touched.
// When none matches, the index is still rewritten and the result is true.
bool DeletePatternFromLibrary(const std::string& libraryName, int number) {
    std::vector<LibraryEntry> list = g_libraryList;
    if (list.empty()) list.push_back(HeadEntry());
    for (size_t i = 1; i < list.size(); ++i)
        if (list[i].number == number) {
            list.erase(list.begin() + static_cast<long>(i));
            break;
        }
    if (!WriteIndex(libraryName, list)) return false;
    g_libraryList = std::move(list);
    return true;
}

void SetPatternChooser(PatternChooser chooser) { g_chooser = std::move(chooser); }

bool BrowseForFile(const std::string& title, const std::string& folder, const std::string& extension,
                   std::string& name, std::string& path) {
    for (;;) {
        // With no chooser set, this acts as if the user had cancelled.
        std::optional<std::string> chosen = g_chooser ? g_chooser(title, folder, extension) : std::nullopt;
        if (!chosen) return false;
        // The file is read only to prove it can be opened; name and path are set on success alone,
        // and Retry asks the chooser again.
        if (sys::ReadFile(*chosen)) {
            size_t slash = chosen->find_last_of('/');
            name = slash == std::string::npos ? *chosen : chosen->substr(slash + 1);
            path = *chosen;
            return true;
        }
        if (ui::MessageBox("No this file : " + *chosen, kMessageCaption, ui::MB_RETRYCANCEL | ui::MB_ICONHAND) !=
            ui::IDRETRY)
            return false;
    }
}

void OnAddPattern() {
    if (g_selectedShape == 0) {
        ui::MessageBox("Please select a pattern ! ", kMessageCaption, ui::MB_OK | ui::MB_ICONEXCLAMATION);
        return;
    }
    // Duplicate numbers are kept out here; AddPatternToLibrary itself does not check for them.
    if (FindLibraryEntry(g_selectedShape)) {
        ui::MessageBox("There is a old pattern,Can not add !", kMessageCaption, ui::MB_OK | ui::MB_ICONHAND);
        return;
    }
    std::string name, path;
    if (!BrowseForFile("Open .pat Files", g_etcFolder, "pat", name, path)) return;
    if (AddPatternToLibrary(g_libraryName, g_selectedShape, name, path)) RedrawPage();
}

void OnDeletePattern() {
    if (g_selectedShape == 0) {
        ui::MessageBox("Please select a pattern ! ", kMessageCaption, ui::MB_OK | ui::MB_ICONINFORMATION);
        return;
    }
    std::string question = "Are you sure delete the pattern No." + std::to_string(g_selectedShape);
    if (ui::MessageBox(question, kMessageCaption, ui::MB_YESNO | ui::MB_ICONQUESTION) != ui::IDYES) return;
    if (DeletePatternFromLibrary(g_libraryName, g_selectedShape)) RedrawPage();
}

}  // namespace lintrum
