// Feeds arbitrary bytes to the serialised Raster form, alone and inside containers. A stored header may
// only end in the serialisation's own errors (std::runtime_error, std::length_error for a negative count);
// a crash, a read out of bounds or an allocation beyond the input's size is a fault.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <stdexcept>
#include <vector>

#include "Volumes/RasterSerialisation.h"
#include "Framework/QVFileHandle.h"

namespace RasterRecordsFuzzLocal
{

// Each reader gets its own exact-size copy of the input, so the sanitizer sees any read past its end.
template<class T> void ReadAs(const uint8_t* data, size_t size)
{
    std::unique_ptr<char[]> bytes(new char[size]);
    std::copy(data, data + size, bytes.get());
    QV::FileHandle file(new MemoryFileNoCopy(bytes.get(), size), {});
    T value{};
    try
    {
        QVSerialisation::Read(file, value);
    }
    catch (const std::runtime_error&)
    {
    }
    catch (const std::length_error&)
    {
    }
}

} // namespace RasterRecordsFuzzLocal

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace RasterRecordsFuzzLocal;
    ReadAs<Raster>(data, size);
    ReadAs<std::vector<Raster>>(data, size);
    ReadAs<std::map<int, Raster>>(data, size);
    ReadAs<std::pair<Raster, Raster>>(data, size);
    return 0;
}
