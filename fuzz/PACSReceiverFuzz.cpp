// Bytes a peer sends to the retrieve port while a retrieve runs (association request, commands, data sets),
// served by the storage receiver exactly as during a retrieve: one connection per input, written whole and
// closed for writing, then the receiver accepts (or refuses) and serves commands until the association ends.
// The receiver takes associations from "TSPACS" to "TESSALY" only; the seeds are recorded sessions of such a
// peer (an echo, one stored instance, two instances). What it writes goes to a private folder emptied after
// each input.
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include <boost/filesystem.hpp>

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmnet/assoc.h>
#include <dcmtk/oflog/oflog.h>

#include "FuzzScratchFolder.h"
#include "PACS/DICOMStoreReceiver.h"
#include "Framework/QVAssert.h"

// Settings of the sanitized builds only (the replay of the corpus in the normal build has no sanitizer): clang's
// fuzz build says so through __has_feature, g++'s sanitized test build through __SANITIZE_ADDRESS__.
#if defined(__SANITIZE_ADDRESS__)
#define PACS_RECEIVER_FUZZ_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define PACS_RECEIVER_FUZZ_SANITIZED 1
#endif
#endif
#ifdef PACS_RECEIVER_FUZZ_SANITIZED
// DCMTK 3.6.7 leaks the lists it makes while parsing an association request that turns out malformed
// (DUL_ReceiveAssociationRQ) and while building the answer to an odd one (DUL_AcknowledgeAssociationRQ), inside
// the toolkit, around an association the receiver always destroys. Those are the dependency's leaks; the valid
// sessions of the seeds show that the receiver's own paths free what they take.
// Both hooks are looked up by the sanitizer runtime, a shared library: they keep default visibility in a build
// that hides the executable's symbols.
extern "C" __attribute__((visibility("default"))) const char* __lsan_default_suppressions()
{
    return "leak:DUL_ReceiveAssociationRQ\nleak:DUL_AcknowledgeAssociationRQ\n";
}
// Debian's DCMTK has no frame pointers, so the stacks of its allocations are unwound the slow way, or the
// suppression would not see the function.
extern "C" __attribute__((visibility("default"))) const char* __asan_default_options()
{
    return "fast_unwind_on_malloc=0";
}
// A command set may declare an element of up to 4 GiB, and DCMTK reserves the declared length (with new
// (nothrow), untouched, freed when the short stream ends the command) before it finds the bytes missing: a
// virtual reservation that the receiver cannot see before the toolkit parses. Single allocations up to that size
// are therefore allowed; the resident-memory limit stays as it is.
extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    static std::vector<char*> s_arguments;
    bool given = false;
    for (int i = 0; i < *argc; ++i)
    {
        s_arguments.push_back((*argv)[i]);
        given = given || std::strncmp((*argv)[i], "-malloc_limit_mb=", 17) == 0;
    }
    static char s_limit[] = "-malloc_limit_mb=4200";
    if (!given)
        s_arguments.push_back(s_limit);
    s_arguments.push_back(nullptr);
    *argc = int(s_arguments.size()) - 1;
    *argv = s_arguments.data();
    return 0;
}
#endif

namespace PACSReceiverFuzzLocal
{
void PACSReceiverFuzzQuiet(const char*, va_list) {}

struct PACSReceiverFuzzState
{
    PACSStoreSession session;
    T_ASC_Network* network = nullptr;
    uint16_t port = 0;
};

uint16_t PACSReceiverFuzzFreePort()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    uint16_t port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
        port = ntohs(address.sin_port);
    ::close(fd);
    return port;
}

// Outside the state, which is never freed, so that the folder goes when the program ends.
const boost::filesystem::path& PACSReceiverFuzzFolder()
{
    static const FuzzScratchFolder s_folder{"ts-pacs-fuzz"};
    return s_folder.Path();
}

PACSReceiverFuzzState& PACSReceiverFuzz()
{
    static PACSReceiverFuzzState* s_state = []
    {
        LoggingFunc = PACSReceiverFuzzQuiet;
        OFLog::configure(OFLogger::OFF_LOG_LEVEL);
        auto* state = new PACSReceiverFuzzState;
        state->session.folder = PACSReceiverFuzzFolder().string();
        state->session.ownAETitle = "TESSALY";
        state->session.peerAETitle = "TSPACS";
        state->session.timeoutSeconds = 1;
        for (int attempt = 0; attempt < 20 && !state->network; ++attempt)
        {
            state->port = PACSReceiverFuzzFreePort();
            if (ASC_initializeNetwork(NET_ACCEPTOR, state->port, 1, &state->network).bad())
                state->network = nullptr;
        }
        return state;
    }();
    return *s_state;
}
} // namespace PACSReceiverFuzzLocal

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace PACSReceiverFuzzLocal;
    PACSReceiverFuzzState& state = PACSReceiverFuzz();
    // The whole input must fit the loopback socket's buffers, since nothing reads while it is written.
    if (!state.network || size > (1u << 16))
        return 0;
    const int peer = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(state.port);
    if (::connect(peer, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0)
    {
        ::close(peer);
        return 0;
    }
    for (size_t sent = 0; sent < size;)
    {
        const ssize_t n = ::send(peer, data + sent, size - sent, MSG_NOSIGNAL);
        if (n <= 0)
            break;
        sent += size_t(n);
    }
    ::shutdown(peer, SHUT_WR);

    T_ASC_Association* association = nullptr;
    if (ASC_associationWaiting(state.network, 2))
    {
        PACSSubAssociationCallback(&state.session, state.network, &association);
        // Each call serves one command; the closed connection ends the association at the latest.
        for (int i = 0; association && i < 100000; ++i)
            PACSSubAssociationCallback(&state.session, state.network, &association);
    }
    if (association)
    {
        ASC_abortAssociation(association);
        ASC_dropSCPAssociation(association);
        ASC_destroyAssociation(&association);
    }
    ::close(peer);

    boost::system::error_code error;
    for (boost::filesystem::directory_iterator it(PACSReceiverFuzzFolder(), error), end; !error && it != end; ++it)
        boost::filesystem::remove(it->path(), error);
    return 0;
}
