// Resources of the two small companions: the laser-parameter library's selection dialog and the
// registration tool's icon.
#pragma once
#include "platform/ui/resource.h"

namespace res {

constexpr int kDlgLaserParam = 19000;   // material and thickness selection
constexpr int kIdParamMaterial = 19003; // drop-down combo, material
constexpr int kIdParamThickness = 19004;// combo, thickness
constexpr int kIconRegister = 128;      // the registration tool's icon

}  // namespace res

// Built once on first use and kept for the life of the process; safe to call from any thread.
const ui::ResourceSet& TernwickResources();
const ui::ResourceSet& HolmsbyResources();
