/*
 * Looks up menus, toolbars, dialogs and other templates by id with a linear search, in whichever
 * resource set was last made current through an atomic pointer.
 */
#include "platform/ui/resource.h"

#include <atomic>

namespace ui {

namespace {
// The first entry wins when an id occurs twice. The pointer leads into the vector, so it holds
// only while that vector is unchanged.
template <class T>
const T* FindById(const std::vector<T>& v, int id) {
    for (const T& t : v)
        if (t.id == id) return &t;
    return nullptr;
}
std::atomic<const ResourceSet*> g_current{nullptr};
const ResourceSet kEmpty;
}  // namespace

const MenuTemplate* ResourceSet::Menu(int id) const { return FindById(menus, id); }
const ToolbarTemplate* ResourceSet::Toolbar(int id) const { return FindById(toolbars, id); }
const DialogTemplate* ResourceSet::Dialog(int id) const { return FindById(dialogs, id); }
const BitmapTemplate* ResourceSet::Bitmap(int id) const { return FindById(bitmaps, id); }
const Text* ResourceSet::String(int id) const {
    const StringTemplate* s = FindById(strings, id);
    return s ? &s->text : nullptr;
}
const std::vector<Accelerator>* ResourceSet::Accelerators(int id) const {
    for (auto& a : accelerators)
        if (a.first == id) return &a.second;
    return nullptr;
}

// Only the pointer is kept, so the set must outlive its use. Null brings back the empty set, in
// which every lookup gives null.
void SetResources(const ResourceSet* set) { g_current.store(set); }
const ResourceSet& Resources() {
    const ResourceSet* s = g_current.load();
    return s ? *s : kEmpty;
}

}  // namespace ui
