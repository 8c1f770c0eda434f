#pragma once

// The machinery behind TIFFWriter.h, open to its tests: the description of one stack, the choice of the
// file kind and the writer with that choice made by the caller.

#include <cstdint>
#include <string>
#include <vector>

namespace TiffStackInternal
{
struct Stack
{
    const uint8_t* data = nullptr;
    int width = 0;
    int height = 0;
    int depth = 0;
    int bytesPerVoxel = 0;
    // Bytes of one channel's component; every chosen channel is written with this many bytes.
    int componentBytes = 0;
    // Chosen channel indices in ascending order; one entry per output sample.
    std::vector<int> channels;
    // TIFF SampleFormat, or 0 to leave the tag unset.
    int sampleFormat = 0;
    // 16-bit label exclusion set (8192 bytes) or null.
    const uint8_t* exclusion = nullptr;
};

// Source row bytes rounded up to a multiple of 4.
uint64_t SourceStride(int width, int bytesPerVoxel);
// Output row bytes: width * chosen channels * component bytes.
uint64_t OutputRowBytes(const Stack& stack);
// The amount of data that decides the file kind: the source's bytes when every channel is written, the
// output's bytes for a chosen subset.
uint64_t DataAmount(const Stack& stack, bool subset);
// BigTIFF from 2^32 bytes on; a classic TIFF cannot address more.
bool NeedsBigTiff(uint64_t dataAmount);

// Empty when the stack describes an image that can be written; otherwise why not.
std::string Check(const Stack& stack);
int Write(const Stack& stack, const std::wstring& path, bool bigTiff);
}
