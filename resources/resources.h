// The program's own resources: main menu, accelerators, toolbar, dialog templates, bitmap faces
// and strings, in Chinese with English where it exists.
#pragma once
#include "platform/ui/resource.h"
#include "resources/ids.h"

// Built once on first use and kept for the life of the process; safe to call from any thread.
const ui::ResourceSet& OrvexResources();
