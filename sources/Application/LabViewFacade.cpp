#include "Application/LabViewFacade.h"

#include "Application/ExecutionDriver.h"

namespace
{
bool s_labViewInitialized = false;
} // namespace

// Made on first use and never destroyed: a driver destroyed among the library's static objects at process
// exit would run its shut-down after the caches and the logging it uses are gone. Terminate is what releases
// the window and the application.
ExecutionDriver* LabViewFacade_GetDriver()
{
    static ExecutionDriver* const s_labViewDriver = new ExecutionDriver();
    return s_labViewDriver;
}

void LabViewFacade_Init()
{
    if (s_labViewInitialized)
        return;
    ExecutionDriver* driver = LabViewFacade_GetDriver();
    driver->SetDecorated();
    driver->Initialize(false, false);
    s_labViewInitialized = true;
}

void LabViewFacade_Update()
{
    LabViewFacade_GetDriver()->Update();
}

void LabViewFacade_ToForeground()
{
    LabViewFacade_GetDriver()->BringForeground();
}

void LabViewFacade_ToBackground()
{
    LabViewFacade_GetDriver()->BringBackground();
}

bool LabViewFacade_IsGoingToClose()
{
    return LabViewFacade_GetDriver()->IsGoingToExit();
}

void LabViewFacade_Terminate()
{
    LabViewFacade_GetDriver()->Terminate();
    s_labViewInitialized = false;
}
