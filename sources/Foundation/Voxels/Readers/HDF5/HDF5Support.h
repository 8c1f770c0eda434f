#pragma once

// Small helpers over the HDF5 C library shared by the HDF5-based readers: an owning handle, quiet opens
// (the library's error printing is switched off on the calling thread around each probe only, so other
// users of the library keep their reports), and text and integer attribute reads.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace HDF5Support
{
// The library's identifier type (hid_t), named here so that headers need not include the library's.
using hid_t = int64_t;
using hsize_t = unsigned long long;

// Owns one identifier of any kind and closes it with the matching call.
class Handle
{
public:
    Handle() = default;
    explicit Handle(hid_t id) : m_id(id) {}
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    Handle(Handle&& other) noexcept : m_id(other.m_id) { other.m_id = -1; }
    Handle& operator=(Handle&& other) noexcept;
    ~Handle() { Close(); }

    hid_t Get() const { return m_id; }
    bool Valid() const { return m_id >= 0; }
    explicit operator bool() const { return Valid(); }
    void Close();

private:
    hid_t m_id = -1;
};

// Opens without printing the library's error stack when the object is absent.
Handle OpenFileReadOnly(const std::string& path);
Handle OpenGroup(hid_t parent, const std::string& name);
Handle OpenDataset(hid_t parent, const std::string& name);
Handle OpenAttribute(hid_t object, const std::string& name);
bool HasAttribute(hid_t object, const std::string& name);

// The attribute as text: a fixed-length string attribute is read at its stored length (all its elements
// together), a variable-length one as its first string; the text ends at the first NUL. nullopt when the
// attribute is missing or holds no text.
std::optional<std::string> ReadTextAttribute(hid_t object, const std::string& name);
// A scalar numeric attribute converted by the library to the memory type.
std::optional<int32_t> ReadIntAttribute(hid_t object, const std::string& name);
std::optional<float> ReadFloatAttribute(hid_t object, const std::string& name);

// The dataset's extents in stored order (empty when they cannot be read).
std::vector<hsize_t> GetExtents(hid_t dataset);

// Reads the whole dataset converted to `memoryType` into `values` (element count = product of extents).
// False, before anything is allocated, for more than 2^31 elements, and for more than 1 MB of values that
// the bytes the file stores for the dataset cannot hold (more than deflate could have packed into them).
template <class T>
bool ReadWhole(hid_t dataset, hid_t memoryType, std::vector<T>& values, const std::vector<hsize_t>& extents);
}
