#pragma once

// Entry functions for a LabVIEW host: one shared driver in manual mode, steered from the host's one calling
// thread. Init creates the decorated window and the application (once until Terminate); Update runs one frame;
// ToForeground and ToBackground move the window; IsGoingToClose tells the host to stop calling Update;
// Terminate ends the run and frees the application and the window, after which Init may start a new one.
//
// The names keep C++ linkage: the host binds the decorated names, which carry the argument types.

#include "TsApi.h"

class ExecutionDriver;

TS_API void LabViewFacade_Init();
TS_API void LabViewFacade_Update();
TS_API void LabViewFacade_ToForeground();
TS_API void LabViewFacade_ToBackground();
TS_API bool LabViewFacade_IsGoingToClose();
TS_API void LabViewFacade_Terminate();

// The shared driver (for the project and crosshair functions and for tests).
TS_API ExecutionDriver* LabViewFacade_GetDriver();
