#pragma once

// The ND2 reading library (Nd2ReadSdk) behind an interface holding only the calls the ND2 reader makes.
// Debian ships no such library, so the installed default reports it as not available: it opens no file.
// Tests install a simulated library that serves files of their own making.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "TsApi.h"

namespace Platform
{
// A file handle; 0 is no file.
using LimFile = uint64_t;

// One image as the library delivers it: components of a pixel side by side, rows widthBytes apart.
struct LimPicture
{
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t bitsPerComponent = 0;
    uint32_t components = 0;
    size_t widthBytes = 0;
    size_t size = 0;
    void* imageData = nullptr;
};

// Status results: 0 is success.
class TS_API INd2Library
{
public:
    virtual ~INd2Library() = default;

    // For messages: what is missing when the library is not there.
    virtual std::string GetName() const = 0;
    virtual bool IsAvailable() const = 0;

    // 0 when the file cannot be opened.
    virtual LimFile Lim_FileOpenForReadUtf8(const char* path) = 0;
    virtual void Lim_FileClose(LimFile file) = 0;
    // JSON texts owned by the library until given back through Lim_FileFreeString; null when absent.
    virtual char* Lim_FileGetAttributes(LimFile file) = 0;
    virtual char* Lim_FileGetMetadata(LimFile file) = 0;
    virtual void Lim_FileFreeString(char* text) = 0;
    // The acquisition loops: their number, and for each its size and type name ("TimeLoop", "ZStackLoop").
    virtual uint32_t Lim_FileGetCoordSize(LimFile file) = 0;
    virtual uint32_t Lim_FileGetCoordInfo(LimFile file, uint32_t coordinate, char* type, size_t typeCapacity) = 0;
    // Returns the picture's byte size (0 on failure).
    virtual size_t Lim_InitPicture(LimPicture* picture, uint32_t width, uint32_t height, uint32_t bitsPerComponent,
                                   uint32_t components) = 0;
    virtual int Lim_FileGetImageData(LimFile file, uint32_t sequenceIndex, LimPicture* picture) = 0;
    virtual void Lim_DestroyPicture(LimPicture* picture) = 0;
};

// Answers as a system without the library does: no file opens.
class TS_API UnavailableNd2Library : public INd2Library
{
public:
    std::string GetName() const override;
    bool IsAvailable() const override { return false; }
    LimFile Lim_FileOpenForReadUtf8(const char*) override { return 0; }
    void Lim_FileClose(LimFile) override {}
    char* Lim_FileGetAttributes(LimFile) override { return nullptr; }
    char* Lim_FileGetMetadata(LimFile) override { return nullptr; }
    void Lim_FileFreeString(char*) override {}
    uint32_t Lim_FileGetCoordSize(LimFile) override { return 0; }
    uint32_t Lim_FileGetCoordInfo(LimFile, uint32_t, char* type, size_t capacity) override;
    size_t Lim_InitPicture(LimPicture*, uint32_t, uint32_t, uint32_t, uint32_t) override { return 0; }
    int Lim_FileGetImageData(LimFile, uint32_t, LimPicture*) override { return -1; }
    void Lim_DestroyPicture(LimPicture*) override {}
};

// The library every ND2 reader uses from then on; returns the one it replaces. Null restores the default.
TS_API std::shared_ptr<INd2Library> SetNd2Library(std::shared_ptr<INd2Library> library);
TS_API std::shared_ptr<INd2Library> GetNd2Library();
}
