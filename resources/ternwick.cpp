// The laser-parameter library's one dialog: material and thickness, picked from the database.
#include "resources/build.h"
#include "resources/companions.h"

namespace {

using K = ui::ControlKind;
using namespace res::build;

// Builds a resource set holding a single dialog and hands it out by const reference, made on the
// first call and shared by later ones.
ui::ResourceSet BuildTernwick() {
    ui::ResourceSet set;
    ui::DialogTemplate d = Dlg(res::kDlgLaserParam, Zh("PARAM"), 150, 90);
    d.controls = {
        Ctl(res::kIdLabel, K::Static, Zh("材料")),
        Ctl(res::kIdParamMaterial, K::Combo, ui::Text()),
        Ctl(res::kIdLabel, K::Static, Zh("厚度")),
        Ctl(res::kIdParamThickness, K::Combo, ui::Text()),
        Ctl(res::kIdOk, K::Button, Zh("确定"), ui::Rect(), ui::kStyleDefault | ui::kStyleGroup),
        Ctl(res::kIdCancel, K::Button, Zh("取消")),
    };
    // The template is moved into the set, so d must not be read afterwards.
    set.dialogs.push_back(std::move(d));
    return set;
}

}  // namespace

const ui::ResourceSet& TernwickResources() {
    // Concurrent first calls wait until this initialisation has finished.
    static const ui::ResourceSet set = BuildTernwick();
    return set;
}
