#pragma once

// The bytes the DICOM element parser walks: a file on disk or a buffer in memory. Every read and skip is
// checked against the size, so a length taken from the file can never move past its end.

#include <cstdint>
#include <cstdio>
#include <string>

// All `n` bytes at `position` of the open file `fd` into `destination` (false when the file ends first or a read
// fails).
bool DICOMReadFileAt(int fd, uint64_t position, uint8_t* destination, uint64_t n);

class DICOMByteSource
{
public:
    virtual ~DICOMByteSource() = default;
    // All n bytes or nothing (false, position unchanged).
    virtual bool Read(void* destination, uint64_t n) = 0;
    // False (position unchanged) when the target lies outside 0..size.
    virtual bool Seek(uint64_t position) = 0;
    virtual uint64_t Tell() const = 0;
    virtual uint64_t Size() const = 0;

    uint64_t Remaining() const { return Size() - Tell(); }
    bool Skip(uint64_t n) { return n <= Remaining() && Seek(Tell() + n); }
};

class DICOMMemorySource final : public DICOMByteSource
{
public:
    DICOMMemorySource(const uint8_t* data, uint64_t size) : m_data(data), m_size(size) {}
    bool Read(void* destination, uint64_t n) override;
    bool Seek(uint64_t position) override;
    uint64_t Tell() const override { return m_position; }
    uint64_t Size() const override { return m_size; }

private:
    const uint8_t* m_data;
    uint64_t m_size;
    uint64_t m_position = 0;
};

// Reads at positions (pread) through a buffer of its own: the parser reads a header of a few kilobytes in
// small pieces and skips over values, and a seek is only a new position, never a call.
class DICOMFileSource final : public DICOMByteSource
{
public:
    explicit DICOMFileSource(const std::string& path);
    // Over a regular file the caller opened and keeps open (it closes it).
    struct Borrowed
    {
        int fd;
    };
    explicit DICOMFileSource(Borrowed file);
    ~DICOMFileSource() override;
    DICOMFileSource(const DICOMFileSource&) = delete;
    DICOMFileSource& operator=(const DICOMFileSource&) = delete;

    bool Valid() const { return m_fd >= 0; }
    bool Read(void* destination, uint64_t n) override;
    bool Seek(uint64_t position) override;
    uint64_t Tell() const override { return m_position; }
    uint64_t Size() const override { return m_size; }

private:
    static constexpr uint64_t k_bufferBytes = 16384;
    int m_fd = -1;
    bool m_owned = true;
    uint64_t m_size = 0;
    uint64_t m_position = 0;
    // The file's bytes from m_bufferStart on, m_bufferLength of them.
    uint8_t m_buffer[k_bufferBytes];
    uint64_t m_bufferStart = 0;
    uint64_t m_bufferLength = 0;
};
