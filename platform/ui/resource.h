// Resource templates: menus, accelerators, toolbars, dialog templates and bitmap faces,
// held as C++ tables by resources/ and looked up by id, in Chinese or English.
#pragma once
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace ui {

// Kinds of control a dialog template can hold.
enum class ControlKind {
    Static,        // label
    Edit,          // single-line edit (multi-line with kStyleMultiLine)
    Button,        // push button
    Check,         // check box
    Radio,         // radio button; kStyleGroup starts a new group
    Combo,         // drop-down list
    Slider,        // trackbar
    BitmapButton,  // push button showing a bitmap face
    GroupBox,      // frame around other controls
    ListBox,
    Picture,       // static showing a bitmap
};

enum : uint32_t {
    kStyleGroup = 1u << 0,      // first control of a radio group
    kStyleMultiLine = 1u << 1,  // edit with several lines
    kStylePassword = 1u << 2,   // edit that shows '*'
    kStyleReadOnly = 1u << 3,
    kStyleDisabled = 1u << 4,
    kStyleHidden = 1u << 5,
    kStyleDefault = 1u << 6,    // default push button
    kStyleVertical = 1u << 7,   // vertical slider
};

// A text in both languages; English falls back to Chinese when empty.
struct Text {
    std::string zh;
    std::string en;
    const std::string& Get(bool chinese) const { return chinese || en.empty() ? zh : en; }
};

// Rectangle in dialog units; all zero means "lay out in reading order".
struct Rect {
    int x = 0, y = 0, w = 0, h = 0;
    bool Empty() const { return w == 0 && h == 0; }
};

struct ControlTemplate {
    int id = 0;  // -1 for a label that no code addresses
    ControlKind kind = ControlKind::Static;
    Text text;
    Rect rect;
    uint32_t style = 0;
    int bitmap = 0;  // face of a bitmap button or picture
};

struct DialogTemplate {
    int id = 0;
    Text caption;
    Rect rect;  // size of the dialog (x, y ignored)
    std::vector<ControlTemplate> controls;
    // A field's name in messages, where the label before it does not give it alone (a cell of a
    // table, one of several fields after one label): control id, name.
    std::vector<std::pair<int, Text>> fieldNames;
};

struct MenuItem {
    int id = 0;  // command id; 0 for a separator or a popup
    Text text;   // "&File" style; '\t' separates an accelerator hint
    std::vector<MenuItem> children;  // non-empty for a popup
};

struct MenuTemplate {
    int id = 0;
    std::vector<MenuItem> items;
};

enum : uint32_t { kAccelCtrl = 1, kAccelShift = 2, kAccelAlt = 4 };

struct Accelerator {
    int key = 0;  // virtual key code (see keys.h)
    uint32_t modifiers = 0;
    int command = 0;
};

struct ToolbarTemplate {
    int id = 0;
    std::vector<int> buttons;  // command ids in order; 0 a separator
};

// A bitmap that exists only as a description: the word or symbol it shows on a plate.
struct BitmapTemplate {
    int id = 0;
    std::string label;        // word or symbol drawn on the plate
    uint32_t plate = 0xC0C0C0;  // plate colour 0xRRGGBB
    uint32_t ink = 0x000000;    // text colour 0xRRGGBB
    int width = 24, height = 24;
};

struct StringTemplate {
    int id = 0;
    Text text;
};

// Everything a program carries; resources/ builds one per program.
struct ResourceSet {
    std::vector<MenuTemplate> menus;
    std::vector<std::pair<int, std::vector<Accelerator>>> accelerators;  // table id -> entries
    std::vector<ToolbarTemplate> toolbars;
    std::vector<DialogTemplate> dialogs;
    std::vector<BitmapTemplate> bitmaps;
    std::vector<StringTemplate> strings;

    const MenuTemplate* Menu(int id) const;
    const std::vector<Accelerator>* Accelerators(int id) const;
    const ToolbarTemplate* Toolbar(int id) const;
    const DialogTemplate* Dialog(int id) const;
    const BitmapTemplate* Bitmap(int id) const;
    const Text* String(int id) const;
};

// The program's own resources, made current at start-up; the window model reads them.
void SetResources(const ResourceSet* set);
const ResourceSet& Resources();

}  // namespace ui
