/*
 * Tests a display state's number; states not listed, including 0, give false.
 */
#include "SceneObjects/ProjectLeaves/DeviceChoiceState.h"

bool DeviceChoice::UsesVirtualDisplay(int state)
{
    return state == 2 || state == 3 || state == 5;
}
