#pragma once

// The SlideBook reading library (SBReadFile) behind an interface holding only what the SlideBook reader
// calls: the factory III_NewSBReadFile and the operations of the file object it returns. Debian ships no
// such library, so the installed default reports it as not available: its factory opens no file. Tests
// install a simulated library.

#include <cstdint>
#include <memory>
#include <string>

#include "TsApi.h"

namespace Platform
{
// One open SlideBook file: captures c, each with channels ch. Text operations answer the text's length
// (without its NUL) when `buffer` is null, and otherwise write the text and a NUL into a buffer of at least
// that length plus one.
class TS_API ISBReadFile
{
public:
    virtual ~ISBReadFile() = default;
    virtual void Close() = 0;
    virtual bool IsOpen() const = 0;
    virtual int GetNumCaptures() = 0;
    virtual int GetNumIndices(int c) = 0;
    virtual int GetNumColumns(int c) = 0;
    virtual int GetNumRows(int c) = 0;
    virtual int GetNumPlanes(int c) = 0;
    virtual int GetNumTimepoints(int c) = 0;
    virtual int GetNumChannels(int c) = 0;
    virtual void GetVoxelSize(int c, float& x, float& y, float& z) = 0;
    virtual int GetChannelName(char* buffer, int c, int ch) = 0;
    virtual uint16_t GetDisplayLow(int c, int ch) = 0;
    virtual uint16_t GetDisplayHigh(int c, int ch) = 0;
    virtual float GetGamma(int c, int ch) = 0;
    virtual int GetCaptureName(char* buffer, int c) = 0;
    virtual int GetCaptureComments(char* buffer, int c) = 0;
    virtual int GetCaptureDate(char* buffer, int c) = 0;
    // Columns x rows 16-bit samples, row after row.
    virtual bool ReadImagePlaneBuf(uint16_t* buffer, int c, int index, int timepoint, uint16_t plane, int ch) = 0;
};

class TS_API ISlideBookLibrary
{
public:
    virtual ~ISlideBookLibrary() = default;
    // For messages: what is missing when the library is not there.
    virtual std::string GetName() const = 0;
    virtual bool IsAvailable() const = 0;
    // Null when the file cannot be opened.
    virtual std::unique_ptr<ISBReadFile> III_NewSBReadFile(const char* path, int flags) = 0;
};

class TS_API UnavailableSlideBookLibrary : public ISlideBookLibrary
{
public:
    std::string GetName() const override;
    bool IsAvailable() const override { return false; }
    std::unique_ptr<ISBReadFile> III_NewSBReadFile(const char*, int) override { return nullptr; }
};

// The library every SlideBook reader uses from then on; returns the one it replaces. Null restores the
// default.
TS_API std::shared_ptr<ISlideBookLibrary> SetSlideBookLibrary(std::shared_ptr<ISlideBookLibrary> library);
TS_API std::shared_ptr<ISlideBookLibrary> GetSlideBookLibrary();
}
