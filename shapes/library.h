// The shape library index "lintr2.lib" in g_etcFolder: one entry per shape number naming its
// file; loading, looking up, adding a pattern file and removing an entry.
#pragma once
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace lintrum {

struct LibraryEntry {
    int number = 0;
    std::string name;   // file name in g_etcFolder, at most 83 characters, no blanks
    int extra = 0;      // fourth field, carried through every rewrite
    int parametric = 0; // 1: a shape description file; 0: a pattern, thumbnail name + ".icn"
};

// The list in file order after the head (number 0); empty before the first load.
extern std::vector<LibraryEntry> g_libraryList;
extern std::string g_libraryName;  // name of the selected index, used in the rewritten header

constexpr size_t kMaxEntryName = 83;

// Builds g_libraryList from the index; a missing index gives an empty library and a message.
// Always true: the list exists afterwards.
bool LoadLibraryIndex();
void FreeLibraryList();
// The first entry after the head with that number, or null.
const LibraryEntry* FindLibraryEntry(int number);

// Selects index 1, 2 or 3 by name, frees the current shape and, outside pick mode, draws
// the page.
void SelectLibrary(int which);

// Inserts an entry in number order and rewrites the index whole; false (list unchanged)
// when the index cannot be written. path is where the pattern file can be read now.
bool AddPatternToLibrary(const std::string& libraryName, int number, const std::string& name,
                         const std::string& path);
// Removes the entry and rewrites the index; the shape file stays.
bool DeletePatternFromLibrary(const std::string& libraryName, int number);

// The open-file dialog: the path chosen, or nothing when cancelled. The front end installs it;
// without one every choice is cancelled.
using PatternChooser = std::function<std::optional<std::string>(const std::string& title,
                                                                 const std::string& folder,
                                                                 const std::string& extension)>;
void SetPatternChooser(PatternChooser chooser);
// Asks for a file until one that can be read is chosen or the operator cancels; name gets the
// chosen file's name without its folder, path the whole path.
bool BrowseForFile(const std::string& title, const std::string& folder, const std::string& extension,
                   std::string& name, std::string& path);

// The library-edit bar's "添加图形" and "删除图形".
void OnAddPattern();
void OnDeletePattern();

}  // namespace lintrum
