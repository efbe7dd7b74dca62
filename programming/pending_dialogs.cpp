#include "programming/settings_dialogs.h"

void OnSpecialProcessParams() {}
void OnLaserPowerParams() {}
