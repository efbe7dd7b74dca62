// The document and the program editor: keep the editor text, the program file with its
// companion and the line store in step; the editor's caret-line commands; the head marker.
#pragma once
#include <atomic>
#include <functional>
#include <optional>
#include <string>

#include "platform/sys/text.h"
#include "platform/ui/frame.h"
#include "platform/ui/view.h"

extern std::atomic<unsigned char> g_skipNextHeadMarker;   // the next DrawHeadMarker draws nothing
extern std::atomic<int> g_programTextHidden;              // 1 while the drawing pane covers the editor
extern std::atomic<unsigned char> g_readCompanionOnOpen;  // the next open reads the companion file

// Asks the operator for a program file (title, true when saving); nothing when cancelled. The
// front end installs the chooser; without one every choice is cancelled.
using FileChooser = std::function<std::optional<std::string>(const std::string& title, bool save)>;
void SetFileChooser(FileChooser chooser);

// The edit view of the upper pane.
class COrvexView : public ui::EditView {
public:
    COrvexView();
    ~COrvexView() override;

    bool Create(ui::Window* parent) override;
    void OnKeyDown(int vk, int flags) override;
    void OnKeyUp(int vk, int flags) override;

    // The store row of the caret's editor line, or -1 when the store dropped that line.
    int CaretRow() const;

    void OnCheckProgram();  // 32780, Ctrl+C
    void OnRunCaretLine();  // 32792
    void OnRunFromCaret();  // 32830, Ctrl+D
    void OnSingleBlock();   // 32895
};

// The single document: program path and title; open, save and the program commands.
class COrvexDoc : public ui::CommandTarget {
public:
    COrvexDoc();
    ~COrvexDoc() override;

    // Makes the one document, attaches it to the frame and its editor, and empties it.
    static void CreateNewDocument(ui::Frame& frame);

    bool OnNewDocument();
    bool OnOpenDocument(const char* path);
    bool OnSaveDocument(const char* path);
    void SetTitle(const std::string& title);
    const std::string& GetTitle() const { return m_title; }
    const std::string& GetPathName() const { return m_path; }
    void UpdateAllViews();

    void OnFileNew();            // 57600
    void OnFileOpen();           // 57601
    void OnFileOpenRecent();     // 57616, 最近文件: the program last opened from the command line
    void OnFileSave();           // 57603
    void OnToRelative();         // 32852
    void OnToAbsolute();         // 32853
    void OnGraphicArray();       // 32896
    void OnMergeTwoStations();   // 32900
    void OnTeachProgram();       // 32865
    void OnWorkCoordSystems();   // 32790, defined with its dialog (programming/work_coord.cpp)

    // Asks whether to save edited text before it is replaced: Yes saves, No lets the text go.
    // False when the operator cancels or the save did not happen: the text stays.
    bool SaveModified();
    // Before a run of the stored program: the store takes the editor's text only on save, so
    // edited text is saved first or nothing runs. True when the run may go on.
    bool SaveBeforeRun();
    // Marks the title while the editor holds unsaved text (UI thread, at each idle pass).
    void ShowModifiedMark();

    COrvexView* View() const { return m_view; }
    void AttachView(COrvexView* view) { m_view = view; }

private:
    // Writes the editor text to the file; false when it cannot be written.
    bool WriteEditorText(const char* path);
    // The end of the array and merge commands: the new program "temp" opened and saved.
    void OpenAndSaveTemp(const std::string& tempPath);

    COrvexView* m_view = nullptr;
    ui::Window* m_frame = nullptr;
    std::string m_path;
    std::string m_title;
    bool m_markShown = false;  // the title carries the edited-text mark
    sys::FileText m_file;  // the program file as last opened or saved: encoding, line ends, bytes
};

extern COrvexDoc* g_document;

// Selects the editor line of store row `line` (five characters) and scrolls to it. Any thread.
void HighlightProgramLine(int line);

// XORs the tool-head picture (bitmap 188) with its tip at (x, y); kind 7 draws, 8 erases.
void DrawHeadMarker(ui::Dc* dc, int kind, int x, int y);
