#pragma once

// What the PNG, JPEG and BMP sequence reader tests share: a scratch folder, a capture of the engine's log,
// and small file helpers.

#include <unistd.h>

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <vector>

#include "QV/QVAssert.h"

namespace ImageSequenceTest
{
// A folder under the system's temporary folder, removed with everything in it at the end of the scope.
class TempFolder
{
public:
    TempFolder()
    {
        static std::atomic<int> s_counter{0};
        m_path = std::filesystem::temp_directory_path() /
                 ("ts-sequence-" + std::to_string(::getpid()) + "-" + std::to_string(s_counter++));
        std::filesystem::remove_all(m_path);
        std::filesystem::create_directories(m_path);
    }
    ~TempFolder()
    {
        std::error_code error;
        std::filesystem::remove_all(m_path, error);
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    std::string operator/(const std::string& name) const { return (m_path / name).string(); }

private:
    std::filesystem::path m_path;
};

// Collects everything logged while it lives.
class LogCapture
{
public:
    LogCapture() : m_old(LoggingFunc)
    {
        std::lock_guard<std::mutex> lock(s_mutex);
        s_text.clear();
        LoggingFunc = &Capture;
    }
    ~LogCapture() { LoggingFunc = m_old; }
    std::string Text() const
    {
        std::lock_guard<std::mutex> lock(s_mutex);
        return s_text;
    }

private:
    static void Capture(const char* format, va_list arguments)
    {
        char line[4096];
        std::vsnprintf(line, sizeof(line), format, arguments);
        std::lock_guard<std::mutex> lock(s_mutex);
        s_text += line;
    }
    LogHook m_old;
    static inline std::mutex s_mutex;
    static inline std::string s_text;
};

inline std::vector<unsigned char> ReadBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<unsigned char>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void WriteBytes(const std::string& path, const std::vector<unsigned char>& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}
}
