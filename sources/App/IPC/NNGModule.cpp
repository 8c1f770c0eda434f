// The engine module libtessaly_ipc.so: NNG's functions for the control channel (NNGLibrary.h). Nothing else of
// the engine is linked here.

#include "App/IPC/NNGLibrary.h"
#include "Platform/EngineModule.h"

namespace
{
const NNGFunctions k_nngFunctions = {
    &nng_pair0_open,      &nng_close,          &nng_pipe_notify,      &nng_socket_set_ms,
    &nng_listener_create, &nng_listener_set_int, &nng_listener_set_size, &nng_listener_start,
    &nng_listener_close,  &nng_dial,           &nng_pipe_close,       &nng_pipe_get_uint64,
    &nng_send,            &nng_recvmsg,        &nng_msg_get_pipe,     &nng_msg_body,
    &nng_msg_len,         &nng_msg_free,
};
}

TS_ENGINE_MODULE_ENTRY(ts_module_ipc, NNGFunctions, k_nngFunctions)
