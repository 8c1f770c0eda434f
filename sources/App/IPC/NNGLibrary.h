#pragma once

// The calls of NNG that the control channel makes, from the engine module libtessaly_ipc.so (NNGModule.cpp),
// which alone links NNG and its TLS library: a process that opens no control channel never loads them.

#include <string>

#include <nng/nng.h>
#include <nng/protocol/pair0/pair.h>

struct NNGFunctions
{
    decltype(&::nng_pair0_open) pair0_open;
    decltype(&::nng_close) close;
    decltype(&::nng_pipe_notify) pipe_notify;
    decltype(&::nng_socket_set_ms) socket_set_ms;
    decltype(&::nng_listener_create) listener_create;
    decltype(&::nng_listener_set_int) listener_set_int;
    decltype(&::nng_listener_set_size) listener_set_size;
    decltype(&::nng_listener_start) listener_start;
    decltype(&::nng_listener_close) listener_close;
    decltype(&::nng_dial) dial;
    decltype(&::nng_pipe_close) pipe_close;
    decltype(&::nng_pipe_get_uint64) pipe_get_uint64;
    decltype(&::nng_send) send;
    decltype(&::nng_recvmsg) recvmsg;
    decltype(&::nng_msg_get_pipe) msg_get_pipe;
    decltype(&::nng_msg_body) msg_body;
    decltype(&::nng_msg_len) msg_len;
    decltype(&::nng_msg_free) msg_free;
};

// The functions, the module being loaded at the first call; null when it cannot be, `error` then saying why.
const NNGFunctions* NNGLibrary(std::string* error = nullptr);
// The functions where the module is known to be loaded (on a socket it opened).
inline const NNGFunctions& NNG()
{
    return *NNGLibrary();
}
