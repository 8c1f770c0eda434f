// Bytes a PACS server sends in answer to a study search (PACSSearchStudies: its association's acceptance or
// refusal, the echo's response, the C-FIND responses with their identifiers, the release), served over a
// loopback connection by PACSPeerFuzz.h. The client is "TESSALY", the server "TSPACS"; the seeds are recorded
// sessions of a DICOM server holding three studies: every study, one study by its key, none, and a refused
// association.
//
// Beyond the sanitizers' checks: the search ends whatever the server sends (the network time-out is a second,
// the association's time limit five).
#include <cstdint>
#include <string>

#include "PACS/PACSModuleApi.h"
#include "PACSPeerFuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    PACSPeerFuzz::Peer& peer = PACSPeerFuzz::ThePeer();
    if (peer.Port() == 0 || size > (1u << 20))
        return 0;
    PACSSearchRequest request;
    request.server = {"fuzz", "TSPACS", "127.0.0.1", std::to_string(peer.Port())};
    request.port = peer.Port();
    request.ownAETitle = "TESSALY";
    request.timeoutSeconds = 1;
    request.timeLimitSeconds = 5;
    std::string error;
    peer.Answer(data, size, [&] { (void)PACSSearchStudies(request, error); });
    return 0;
}
