// Helpers shared by the files that fill the resource tables; not for use outside resources/.
#pragma once
#include <cstdint>
#include <initializer_list>
#include <string>
#include <utility>

#include "platform/ui/resource.h"
#include "resources/ids.h"

namespace res::build {

using ui::ControlKind;

// A text the program has only in Chinese; English shows the Chinese.
inline ui::Text Zh(std::string zh) { return ui::Text{std::move(zh), std::string()}; }
// A text in both languages.
inline ui::Text Both(std::string zh, std::string en) { return ui::Text{std::move(zh), std::move(en)}; }

inline ui::Rect R(int x, int y, int w, int h) {
    ui::Rect r;
    r.x = x;
    r.y = y;
    r.w = w;
    r.h = h;
    return r;
}

// Names for messages of fields whose label alone does not name them (a table's cell, one of
// several fields after one label).
inline void Names(ui::DialogTemplate& d, std::initializer_list<std::pair<int, const char*>> names) {
    for (const auto& [id, name] : names) d.fieldNames.push_back({id, Zh(name)});
}

inline ui::ControlTemplate Ctl(int id, ControlKind kind, ui::Text text, ui::Rect rect = ui::Rect(),
                               uint32_t style = 0, int bitmap = 0) {
    ui::ControlTemplate c;
    c.id = id;
    c.kind = kind;
    c.text = std::move(text);
    c.rect = rect;
    c.style = style;
    c.bitmap = bitmap;
    return c;
}

inline ui::DialogTemplate Dlg(int id, ui::Text caption, int w, int h) {
    ui::DialogTemplate d;
    d.id = id;
    d.caption = std::move(caption);
    d.rect = R(0, 0, w, h);
    return d;
}

void AddMenus(ui::ResourceSet& set);          // menu, accelerators, strings
void AddToolbarAndBitmaps(ui::ResourceSet& set);
void AddFrameDialogs(ui::ResourceSet& set);   // About, coordinate bar, left bar
void AddPanelDialog(ui::ResourceSet& set);    // operation panel
void AddArrayDialog(ui::ResourceSet& set);
void AddGeneratorDialogs(ui::ResourceSet& set);  // generators' dialogs and shape pictures
void AddSettingsDialogs(ui::ResourceSet& set);
void AddWorkCoordDialog(ui::ResourceSet& set);  // G54..G59 origins
void AddCaptureResources(ui::ResourceSet& set);  // camera menu, capture property frame
void AddDormantDialogs(ui::ResourceSet& set);    // dialogs nothing opens yet
void AddTableDialog(ui::ResourceSet& set);       // manual table operation; nothing opens it yet

}  // namespace res::build
