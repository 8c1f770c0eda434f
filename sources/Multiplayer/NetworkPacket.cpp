/*
 * Copies the caller's bytes into shared storage; a zero length allocates nothing, leaves the data
 * pointer null and never reads `bytes`.
 */
#include "Multiplayer/NetworkPacket.h"

#include <cstring>
#include <stdexcept>

namespace Network
{

Packet::Packet(const char* bytes, size_t length)
{
    if (length > UINT16_MAX)
        throw std::length_error("Network::Packet: more than 65,535 bytes");
    m_length = uint16_t(length);
    if (length == 0)
        return;
    m_data = std::make_shared_for_overwrite<char[]>(length);
    std::memcpy(m_data.get(), bytes, length);
}

} // namespace Network
