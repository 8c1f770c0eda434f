// Bytes a PACS server sends in answer to the retrieve of one study (PACSRetrieveDICOM: its association's
// acceptance or refusal, the C-MOVE responses with their counts and status, the answer to the search that
// tells a missing study apart after a failed move, the release), served over a loopback connection by
// PACSPeerFuzz.h while the retrieve's own port listens for a storage association that never comes (the
// storage side is PACSReceiverFuzz's). The client is "TESSALY", the server "TSPACS"; the seeds are recorded
// sessions of a DICOM server: a study moved whole, a study it does not hold, a destination it does not know,
// and a refused association.
//
// Beyond the sanitizers' checks: the retrieve ends whatever the server sends (the network time-out is a
// second, each association's time limit five), and nothing is written to the retrieve folder by the answers on
// the association itself.
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include <boost/filesystem.hpp>

#include "FuzzScratchFolder.h"
#include "PACS/PACSModuleApi.h"
#include "PACSPeerFuzz.h"

namespace PACSMoveRepliesFuzzLocal
{
// A loopback port free when asked: the retrieve listens on it for every input.
uint16_t FreePort()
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

const boost::filesystem::path& Folder()
{
    static const FuzzScratchFolder s_folder{"ts-pacs-move-fuzz"};
    return s_folder.Path();
}
} // namespace PACSMoveRepliesFuzzLocal

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace PACSMoveRepliesFuzzLocal;
    PACSPeerFuzz::Peer& peer = PACSPeerFuzz::ThePeer();
    static const uint16_t s_retrievePort = FreePort();
    if (peer.Port() == 0 || s_retrievePort == 0 || Folder().empty() || size > (1u << 20))
        return 0;
    PACSRetrieveRequest request;
    request.peerHost = "127.0.0.1";
    request.peerPort = peer.Port();
    request.peerAETitle = "TSPACS";
    request.retrievePort = s_retrievePort;
    request.ownAETitle = "TESSALY";
    request.studyInstanceUID = "1.2.826.0.1.3680043.10.543.1";
    request.folder = Folder().string();
    request.timeoutSeconds = 1;
    request.timeLimitSeconds = 5;
    request.listenAddress = "127.0.0.1";
    std::string error;
    peer.Answer(data, size, [&] { PACSRetrieveDICOM(request, error); });
    // A retrieve that could not listen (its port taken meanwhile by another program) never asked the server.
    if (error.rfind("Cannot listen on the retrieve port", 0) == 0)
        return 0;
    if (boost::filesystem::directory_iterator(Folder()) != boost::filesystem::directory_iterator())
        std::abort();
    return 0;
}
