#pragma once

// Shared pieces of the project handle tests: a scratch folder, deterministic block contents, and a capture
// of the log lines an operation reports.

#include <stdlib.h>

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include <boost/filesystem.hpp>
#include <gtest/gtest.h>

#include "Foundation/Voxels/Raster.h"
#include "QV/QVAssert.h"

namespace ProjectTestSupport
{
namespace fs = boost::filesystem;

class ScratchFolder
{
public:
    ScratchFolder()
    {
        std::string pattern = (fs::temp_directory_path() / "ts-project-XXXXXX").string();
        if (mkdtemp(pattern.data()))
            m_path = pattern;
    }
    ~ScratchFolder()
    {
        boost::system::error_code error;
        fs::remove_all(m_path, error);
    }
    const fs::path& Path() const { return m_path; }

private:
    fs::path m_path;
};

// A block of `type` whose voxels depend on (seed, position): smooth with some noise, so that most blocks
// compress and no two blocks of a test are equal.
inline Raster MakeBlock(Raster::DataType type, glm::ivec3 size, uint32_t seed)
{
    Raster block = Raster::ConstructEmpty(type, size);
    uint8_t* bytes = block.m_data.get();
    uint32_t noise = seed * 2654435761u + 1;
    const uint64_t count = block.GetDataSize();
    for (uint64_t i = 0; i < count; ++i)
    {
        noise = noise * 1664525u + 1013904223u;
        bytes[i] = static_cast<uint8_t>((i / 7 + seed * 37) ^ ((noise >> 28) & 3));
    }
    return block;
}

inline bool SameVoxels(const Raster& a, const Raster& b)
{
    return a.Valid() && b.Valid() && a.GetDataType() == b.GetDataType() && a.GetSize() == b.GetSize() &&
           std::memcmp(a.m_data.get(), b.m_data.get(), a.GetDataSize()) == 0;
}

inline bool IsZeroBlock(const Raster& block, Raster::DataType type, glm::ivec3 size)
{
    if (!block.Valid() || block.GetDataType() != type || block.GetSize() != size)
        return false;
    const uint8_t* bytes = block.m_data.get();
    for (uint64_t i = 0; i < block.GetDataSize(); ++i)
    {
        if (bytes[i] != 0)
            return false;
    }
    return true;
}

// Collects every log line while it exists.
class LogCapture
{
public:
    LogCapture() : m_previous(LoggingFunc)
    {
        s_active = this;
        LoggingFunc = &LogCapture::Hook;
    }
    ~LogCapture()
    {
        LoggingFunc = m_previous;
        s_active = nullptr;
    }

    bool Contains(const std::string& text) const
    {
        std::lock_guard lock(m_mutex);
        for (const std::string& line : m_lines)
        {
            if (line.find(text) != std::string::npos)
                return true;
        }
        return false;
    }
    std::string All() const
    {
        std::lock_guard lock(m_mutex);
        std::string all;
        for (const std::string& line : m_lines)
            all += line + "\n";
        return all;
    }
    void Clear()
    {
        std::lock_guard lock(m_mutex);
        m_lines.clear();
    }

private:
    static void Hook(const char* format, va_list arguments)
    {
        char line[2048];
        std::vsnprintf(line, sizeof line, format, arguments);
        if (LogCapture* capture = s_active)
        {
            std::lock_guard lock(capture->m_mutex);
            capture->m_lines.emplace_back(line);
        }
    }

    static inline LogCapture* s_active = nullptr;
    LogHook m_previous;
    mutable std::mutex m_mutex;
    std::vector<std::string> m_lines;
};

} // namespace ProjectTestSupport
