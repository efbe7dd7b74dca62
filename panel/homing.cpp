// The homing procedure comes with the homing dialog; until then a homing request moves nothing.
#include "panel/homing.h"

int RunHoming(int allAxes, int card) {
    (void)allAxes;
    (void)card;
    return 0;
}
