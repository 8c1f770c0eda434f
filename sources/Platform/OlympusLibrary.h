#pragma once

// The Olympus image-data access library (Idaldll) behind an interface holding only the operations the
// Olympus reader calls. The library shows a file as groups, each group as resolution levels, each level as
// areas, and each area as named properties and images addressed by a channel identifier and axis
// positions. Debian ships no such library, so the installed default reports it as not available: it opens
// no file. Tests install a simulated library.
//
// Every operation answers a status, 0 for success. Wide texts are UTF-16.

#include <cstdint>
#include <memory>
#include <string>

#include "TsApi.h"

namespace Platform
{
using OlympusHandle = uint64_t;

// A property value: 16 bytes whose payload starts at byte 8 (a UTF-16 text pointer, an int32, a pair of
// int32 at bytes 8 and 12, or an 8-byte number).
struct OlympusValue
{
    uint8_t bytes[16] = {};
};

// One parameter of a property query (name, UTF-16 value).
struct OlympusParameter
{
    const char16_t* name = nullptr;
    const char16_t* value = nullptr;
};

// Kind 0 is time, 1 is z, 2 is lambda.
struct OlympusAxisPosition
{
    int32_t kind = 0;
    int32_t padding = 0;
    int64_t index = 0;
};

struct OlympusRect
{
    int64_t x = 0;
    int64_t y = 0;
    int64_t width = 0;
    int64_t height = 0;
};

class TS_API IOlympusLibrary
{
public:
    virtual ~IOlympusLibrary() = default;

    // For messages: what is missing when the library is not there.
    virtual std::string GetName() const = 0;
    virtual bool IsAvailable() const = 0;

    virtual int Initialize(int flags) = 0;
    virtual int Terminate() = 0;
    virtual int GetAccessor(const char16_t* path, OlympusHandle* accessor) = 0;
    virtual int Connect(OlympusHandle accessor) = 0;
    virtual int Open(OlympusHandle accessor, const char16_t* path, int flags, OlympusHandle* file) = 0;
    virtual int GetNumOfGroups(OlympusHandle accessor, OlympusHandle file, int* count) = 0;
    virtual int GetGroup(OlympusHandle accessor, OlympusHandle file, int index, OlympusHandle* group) = 0;
    virtual int GetNumOfLevels(OlympusHandle accessor, OlympusHandle group, int* count) = 0;
    virtual int GetNumOfArea(OlympusHandle accessor, OlympusHandle group, int level, int* count) = 0;
    virtual int GetArea(OlympusHandle accessor, OlympusHandle group, int level, int index, OlympusHandle* area) = 0;
    // `parameter` is null or one pair; status 0 means the property exists.
    virtual int GetAreaProperty(OlympusHandle accessor, OlympusHandle area, const char16_t* name,
                                const OlympusParameter* parameter, OlympusHandle* property) = 0;
    // With null values and capacity 0: the count only.
    virtual int GetPropertyValue(OlympusHandle accessor, OlympusHandle property, const char16_t* valueName,
                                 OlympusValue* values, int capacity, int* count) = 0;
    virtual int ReleaseProperty(OlympusHandle accessor, OlympusHandle property) = 0;
    // Image 0: no image.
    virtual int GetImage(OlympusHandle accessor, OlympusHandle area, const char16_t* channelId,
                         const OlympusAxisPosition* positions, int count, OlympusHandle* image) = 0;
    // With a null buffer: the byte size only. The samples come row after row, without padding.
    virtual int GetImageBody(OlympusHandle accessor, OlympusHandle image, const OlympusRect& rect, uint8_t* buffer,
                             int64_t bufferSize, int64_t* size) = 0;
    virtual int ReleaseImage(OlympusHandle accessor, OlympusHandle image) = 0;
    virtual int ReleaseArea(OlympusHandle accessor, OlympusHandle area) = 0;
    virtual int ReleaseGroup(OlympusHandle accessor, OlympusHandle group) = 0;
    virtual int Close(OlympusHandle accessor, OlympusHandle file) = 0;
    virtual int Disconnect(OlympusHandle accessor) = 0;
    virtual int ReleaseAccessor(OlympusHandle* accessor) = 0;
};

// Answers as a system without the library does: every operation fails with status 1.
class TS_API UnavailableOlympusLibrary : public IOlympusLibrary
{
public:
    std::string GetName() const override;
    bool IsAvailable() const override { return false; }
    int Initialize(int) override { return 1; }
    int Terminate() override { return 1; }
    int GetAccessor(const char16_t*, OlympusHandle*) override { return 1; }
    int Connect(OlympusHandle) override { return 1; }
    int Open(OlympusHandle, const char16_t*, int, OlympusHandle*) override { return 1; }
    int GetNumOfGroups(OlympusHandle, OlympusHandle, int*) override { return 1; }
    int GetGroup(OlympusHandle, OlympusHandle, int, OlympusHandle*) override { return 1; }
    int GetNumOfLevels(OlympusHandle, OlympusHandle, int*) override { return 1; }
    int GetNumOfArea(OlympusHandle, OlympusHandle, int, int*) override { return 1; }
    int GetArea(OlympusHandle, OlympusHandle, int, int, OlympusHandle*) override { return 1; }
    int GetAreaProperty(OlympusHandle, OlympusHandle, const char16_t*, const OlympusParameter*, OlympusHandle*) override
    {
        return 1;
    }
    int GetPropertyValue(OlympusHandle, OlympusHandle, const char16_t*, OlympusValue*, int, int*) override { return 1; }
    int ReleaseProperty(OlympusHandle, OlympusHandle) override { return 1; }
    int GetImage(OlympusHandle, OlympusHandle, const char16_t*, const OlympusAxisPosition*, int, OlympusHandle*) override
    {
        return 1;
    }
    int GetImageBody(OlympusHandle, OlympusHandle, const OlympusRect&, uint8_t*, int64_t, int64_t*) override { return 1; }
    int ReleaseImage(OlympusHandle, OlympusHandle) override { return 1; }
    int ReleaseArea(OlympusHandle, OlympusHandle) override { return 1; }
    int ReleaseGroup(OlympusHandle, OlympusHandle) override { return 1; }
    int Close(OlympusHandle, OlympusHandle) override { return 1; }
    int Disconnect(OlympusHandle) override { return 1; }
    int ReleaseAccessor(OlympusHandle*) override { return 1; }
};

// The library every Olympus reader created from then on uses; returns the one it replaces. Null restores
// the default.
TS_API std::shared_ptr<IOlympusLibrary> SetOlympusLibrary(std::shared_ptr<IOlympusLibrary> library);
TS_API std::shared_ptr<IOlympusLibrary> GetOlympusLibrary();
}
