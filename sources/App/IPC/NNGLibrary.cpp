/*
 * Hands out the NNG function table through one module object that all callers share.
 */
#include "App/IPC/NNGLibrary.h"

#include "Platform/EngineModule.h"

namespace
{
Platform::EngineModule<NNGFunctions> s_nngModule("libtessaly_ipc.so", "ts_module_ipc");
}

const NNGFunctions* NNGLibrary(std::string* error)
{
    return s_nngModule.Get(error);
}
