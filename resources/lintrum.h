// The shape program's resources: its menu, title strings, the About box and the four dialog
// bars (main buttons 104, pages 105, library edit 106, parameters 107).
#pragma once
#include "platform/ui/resource.h"

// Built once on first use and kept for the life of the process; safe to call from any thread.
const ui::ResourceSet& LintrumResources();
