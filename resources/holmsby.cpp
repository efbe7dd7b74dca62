// The registration tool has no window of its own: only the icon its file dialog carries.
#include "resources/build.h"
#include "resources/companions.h"

namespace {

ui::ResourceSet BuildHolmsby() {
    ui::ResourceSet set;
    ui::BitmapTemplate icon;
    icon.id = res::kIconRegister;
    icon.label = "REG";
    icon.plate = 0x2060C0;
    icon.ink = 0xFFFFFF;
    icon.width = icon.height = 32;
    set.bitmaps.push_back(icon);
    return set;
}

}  // namespace

const ui::ResourceSet& HolmsbyResources() {
    static const ui::ResourceSet set = BuildHolmsby();
    return set;
}
