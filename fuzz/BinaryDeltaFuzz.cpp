// Arbitrary bytes as an old string and a patch for it (the patch is what a peer sends), and as a pair of strings
// whose created patch must apply back. Byte 0 picks the use, bytes 1 and 2 the length of the old string (cut
// to what is there). Applying may only succeed or return a refusal with no output; a created patch must rebuild
// the new string exactly and be no longer than the raw form.

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "Multiplayer/bdelta.h"

namespace BinaryDeltaFuzzLocal
{
void Check(bool condition)
{
    if (!condition)
        std::abort();
}

void ApplyOnly(const uint8_t* old_, size_t oldSize, const uint8_t* patch, size_t patchSize)
{
    void* data = nullptr;
    uint64_t size = 1;
    const int code = bdelta_apply(old_, oldSize, patch, patchSize, &data, &size);
    if (code != BDELTA_OK)
    {
        Check(code == BDELTA_MALFORMED || code == BDELTA_BEYOND_OLD);
        Check(data == nullptr && size == 0);
        return;
    }
    // Copies take old bytes once at most; inserts take patch bytes.
    Check(data != nullptr && size <= oldSize + patchSize);
    Check(static_cast<const uint8_t*>(data)[size] == 0);
    std::free(data);
}

void RoundTrip(const uint8_t* old_, size_t oldSize, const uint8_t* new_, size_t newSize)
{
    void* patch = nullptr;
    uint64_t patchSize = 0;
    Check(bdelta_create(old_, oldSize, new_, newSize, &patch, &patchSize) == BDELTA_OK);
    Check(patchSize >= 1 && patchSize <= newSize + 1);
    void* data = nullptr;
    uint64_t size = 0;
    Check(bdelta_apply(old_, oldSize, patch, patchSize, &data, &size) == BDELTA_OK);
    Check(size == newSize && (newSize == 0 || std::memcmp(data, new_, newSize) == 0));
    std::free(data);
    std::free(patch);
}
} // namespace BinaryDeltaFuzzLocal

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace BinaryDeltaFuzzLocal;
    if (size < 3)
        return 0;
    const bool roundTrip = data[0] & 1;
    size_t oldSize = size_t(data[1]) << 8 | data[2];
    data += 3;
    size -= 3;
    if (oldSize > size)
        oldSize = size;
    // Copies of each part, so that the sanitizer sees any read past either end.
    uint8_t* old_ = static_cast<uint8_t*>(std::malloc(oldSize ? oldSize : 1));
    uint8_t* rest = static_cast<uint8_t*>(std::malloc(size - oldSize ? size - oldSize : 1));
    std::memcpy(old_, data, oldSize);
    std::memcpy(rest, data + oldSize, size - oldSize);
    if (roundTrip)
        RoundTrip(old_, oldSize, rest, size - oldSize);
    else
        ApplyOnly(old_, oldSize, rest, size - oldSize);
    std::free(old_);
    std::free(rest);
    return 0;
}
