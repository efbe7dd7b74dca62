/*
 * Defines OnLaserPowerParams with an empty body, so calling it changes nothing.
 */
#include "programming/settings_dialogs.h"

void OnLaserPowerParams() {}
