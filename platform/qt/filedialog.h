// The toolkit's file dialog behind the window model's FileDialog.
#pragma once
#include "platform/ui/filedialog.h"

namespace qtfront {

// Shows the dialog with its title, filter, OK text and icon and waits for the operator (a nested
// loop on the UI thread). kNoAnswer when no front end runs. Install it with
// ui::SetFileDialogFront before the UI thread starts.
int ShowFileDialog(ui::FileDialog& dialog);

}  // namespace qtfront
