// Arbitrary bytes as a datagram from a peer: its header, a server's reply to a discovery, and (after the header)
// a world-state message. A reader either refuses or gives values that encode back to the same bytes.

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "Multiplayer/WireCodec.h"

namespace WireCodecFuzzLocal
{
void Check(bool condition)
{
    if (!condition)
        std::abort();
}
} // namespace WireCodecFuzzLocal

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace WireCodecFuzzLocal;
    // A copy of exactly the input, so that the sanitizer sees any read past its end.
    std::vector<char> bytes(data, data + size);
    const char* at = bytes.data();
    const auto header = WireCodec::ReadHeader(at, size);
    Check(header.has_value() == (size >= 34 && size <= WireCodec::k_maxReceivedSize && std::memcmp(at, "ts01", 4) == 0));

    if (const auto reply = WireCodec::ReadServerInfoReply(at, size))
    {
        const Network::Packet again = WireCodec::ServerInfoReplyPacket(*reply, 1, 1);
        Check(again.IsEmpty() || again.GetLength() == size);
    }

    const size_t skip = size < 34 ? size : 34;
    if (const auto message = WireCodec::DecodeWorldStateMessage(at + skip, size - skip))
    {
        const std::vector<char> encoded = WireCodec::EncodeWorldStateMessage(*message);
        Check(encoded.size() == size - skip && std::memcmp(encoded.data(), at + skip, encoded.size()) == 0);
    }
    return 0;
}
