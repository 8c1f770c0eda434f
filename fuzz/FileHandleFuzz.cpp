// Arbitrary bytes through the readers of QV::FileHandle that take counts from their input: the LZ4 block,
// the counted string and text lines, all over a borrowed buffer as a stored value or a packet would be.
//
// Input: uint16_t announced size (little-endian, low 13 bits used, to keep the runs fast), then the stream.
// The LZ4 blocks are read one after another until one fails; the first block that decodes must survive a
// write and read back unchanged. The whole stream is then read again as counted strings and as lines.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "Framework/QVAssert.h"
#include "Framework/QVFileHandle.h"

namespace FileHandleFuzzLocal
{

void CheckRoundTrip(const std::vector<char>& decoded)
{
    QV::FileHandle copy(new MemoryFileAppenable(), {});
    if (!copy.WriteCompressed(decoded.data(), decoded.size()))
        std::abort();
    copy.Seek(0);
    std::vector<char> again(decoded.size());
    if (!copy.ReadCompressed(again.data(), again.size()) || again != decoded)
        std::abort();
}

} // namespace FileHandleFuzzLocal

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace FileHandleFuzzLocal;
    // Refused blocks are logged; the log is not what is under test.
    LoggingFunc = nullptr;
    if (size < 2)
        return 0;
    const size_t announced = (static_cast<size_t>(data[0]) | static_cast<size_t>(data[1]) << 8) & 0x1FFF;
    std::vector<char> stream(data + 2, data + size);
    QV::FileHandle file(new MemoryFileNoCopy(stream.data(), stream.size()), {});

    std::vector<char> decoded(announced);
    for (int block = 0; block < 16; ++block)
    {
        const size_t before = file.Tell();
        size_t delivered = 0;
        if (!file.ReadCompressed(decoded.data(), decoded.size(), &delivered))
            break;
        if (file.Tell() > stream.size() || delivered > file.Tell() - before)
            std::abort();
        if (block == 0)
            CheckRoundTrip(decoded);
    }

    file.Seek(0);
    std::string text;
    while (file.ReadString(text))
        if (text.size() > stream.size())
            std::abort();

    size_t lineBytes = 0;
    for (char delimiter : {'\n', ','})
    {
        file.Seek(0);
        while (file.Tell() < stream.size())
        {
            file.ReadLine(text, delimiter);
            lineBytes += text.size();
        }
    }
    if (lineBytes > 2 * stream.size())
        std::abort();
    return 0;
}
