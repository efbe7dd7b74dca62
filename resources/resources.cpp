// Assembles the program's resource set from the tables of this folder.
#include "resources/resources.h"

#include "resources/build.h"

namespace {

ui::ResourceSet BuildResources() {
    ui::ResourceSet set;
    res::build::AddMenus(set);
    res::build::AddToolbarAndBitmaps(set);
    res::build::AddFrameDialogs(set);
    res::build::AddPanelDialog(set);
    res::build::AddArrayDialog(set);
    res::build::AddGeneratorDialogs(set);
    res::build::AddSettingsDialogs(set);
    res::build::AddWorkCoordDialog(set);
    res::build::AddCaptureResources(set);
    res::build::AddDormantDialogs(set);
    res::build::AddTableDialog(set);
    return set;
}

}  // namespace

const ui::ResourceSet& OrvexResources() {
    static const ui::ResourceSet set = BuildResources();  // static storage, built once
    return set;
}
