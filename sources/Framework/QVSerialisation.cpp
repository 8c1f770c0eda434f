/*
 * Implements the out-of-line parts of the encoding: fixing a stream's direction, building the I/O
 * error text, and reading a string directly from a handle.
 */
#include "Framework/QVSerialisation.h"

namespace QVSerialisation
{

Stream::Stream(const QV::FileHandle& file, Direction direction)
    : m_file(file)
    , m_isWriting(direction == Direction::Writing)
    , m_isReading(direction == Direction::Reading)
{
}

void ThrowIOError(const char* operation, int line)
{
    throw std::runtime_error(std::string("IO Error. Failed on ") + operation + " in QVSerialisation.h line " +
                             std::to_string(line));
}

void Read(const QV::FileHandle& file, std::string& value)
{
    Stream stream(file, Stream::Direction::Reading);
    int32_t count = 0;
    ReadInt(stream, count);
    // With 10 bytes left, a count of 1000 sizes the string to 11, so the eleventh ReadByte throws.
    value.resize(Detail::CheckedCount(stream, count, 1));
    for (char& byte : value)
        ReadByte(stream, byte);
}

} // namespace QVSerialisation
