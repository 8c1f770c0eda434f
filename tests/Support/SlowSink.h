#pragma once

// A response sink that falls behind, as a slow or stalled disk does: every write waits `perWrite` before it
// counts its bytes, and the first write past `holdAfter` bytes waits `hold` once more. Nothing is kept but the
// count. Writes come from a transfer's worker thread; the count may be read from any thread.

#include <atomic>
#include <chrono>
#include <thread>

#include "Framework/QVFileHandle.h"

namespace TestSupport
{
class SlowSink final : public QV::IFile
{
public:
    SlowSink(std::chrono::microseconds perWrite, uint64_t holdAfter = 0, std::chrono::milliseconds hold = {})
        : m_perWrite(perWrite), m_holdAfter(holdAfter), m_hold(hold)
    {
    }

    uint64_t Written() const { return m_written.load(); }

    const char* GetPointerConst() const override { return nullptr; }
    char* GetPointer() override { return nullptr; }
    bool Open(const boost::filesystem::path&, MODE) override { return true; }
    bool Valid() const override { return true; }
    void Seek(size_t) const override {}
    size_t Tell() const override { return size_t(m_written.load()); }
    size_t GetSize() const override { return size_t(m_written.load()); }
    bool Read(char*, size_t, size_t* delivered = nullptr) const override
    {
        if (delivered)
            *delivered = 0;
        return false;
    }
    bool Write(const wchar_t* data, size_t count) override { return Write(reinterpret_cast<const char*>(data), count); }
    bool Write(const char*, size_t count) override
    {
        std::this_thread::sleep_for(m_perWrite);
        if (!m_held && m_holdAfter != 0 && m_written.load() + count > m_holdAfter)
        {
            m_held = true;
            std::this_thread::sleep_for(m_hold);
        }
        m_written.fetch_add(count);
        return true;
    }
    bool Flush() override { return true; }

private:
    const std::chrono::microseconds m_perWrite;
    const uint64_t m_holdAfter;
    const std::chrono::milliseconds m_hold;
    bool m_held = false;
    std::atomic<uint64_t> m_written{0};
};
} // namespace TestSupport
