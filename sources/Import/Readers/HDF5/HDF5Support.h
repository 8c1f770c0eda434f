#pragma once

// Small helpers over the HDF5 C library shared by the HDF5-based readers: an owning handle, quiet opens
// (the library's error printing is switched off on the calling thread around each probe only, so other
// users of the library keep their reports), and text and integer attribute reads.
//
// They are the only calls of the library: they live in the engine module libtessaly_hdf5.so
// (HDF5SupportModule.cpp), which alone links HDF5 and what it needs (its remote-file driver brings the
// whole HTTP client), and are reached through the forwarders of HDF5Support.cpp. Without the module, opening
// a file fails and Available says why.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace HDF5Support
{
// The library's identifier type (hid_t), named here so that headers need not include the library's.
using hid_t = int64_t;
using hsize_t = unsigned long long;

// Whether the module and the library can be loaded; `error`, when given and they cannot, says why.
bool Available(std::string* error = nullptr);

// The types values are read as (the library converts the stored ones).
enum class ValueType : int32_t
{
    UInt8 = 0,
    UInt16 = 1,
    UInt32 = 2,
    Int32 = 3,
    Int64 = 4,
    Float = 5,
};

// The library's classes of stored types (H5T_class_t) that the readers tell apart.
inline constexpr int k_noClass = -1;
inline constexpr int k_integerClass = 0;
inline constexpr int k_floatClass = 1;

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

// The class (k_integerClass, k_floatClass, another of the library's, or k_noClass when it cannot be read) and
// the size in bytes of the dataset's stored elements.
void GetElementType(hid_t dataset, int& typeClass, size_t& bytes);

// Whether `group` holds a link named `name` (false also when it cannot be told).
bool HasLink(hid_t group, const std::string& name);
// The names of the links `group` holds, in name order.
std::vector<std::string> LinkNames(hid_t group);

// Reads the box of `counts` elements at `offsets` (slowest axis first) of a three-dimensional dataset,
// converted to `type`, into `buffer` (which holds them, fastest axis last).
bool ReadBox(hid_t dataset, ValueType type, const hsize_t offsets[3], const hsize_t counts[3], void* buffer);

// Reads the whole dataset converted to `type` into `values` (element count = product of extents).
// False, before anything is allocated, for more than 2^31 elements, and for more than 1 MB of values that
// the bytes the file stores for the dataset cannot hold (more than deflate could have packed into them).
bool ReadWhole(hid_t dataset, ValueType type, std::vector<float>& values, const std::vector<hsize_t>& extents);
bool ReadWhole(hid_t dataset, ValueType type, std::vector<int64_t>& values, const std::vector<hsize_t>& extents);

// What the module holds: the functions above, in this order.
struct Functions
{
    void (*close)(hid_t id);
    hid_t (*openFileReadOnly)(const std::string& path);
    hid_t (*openGroup)(hid_t parent, const std::string& name);
    hid_t (*openDataset)(hid_t parent, const std::string& name);
    hid_t (*openAttribute)(hid_t object, const std::string& name);
    bool (*hasAttribute)(hid_t object, const std::string& name);
    std::optional<std::string> (*readTextAttribute)(hid_t object, const std::string& name);
    std::optional<int32_t> (*readIntAttribute)(hid_t object, const std::string& name);
    std::optional<float> (*readFloatAttribute)(hid_t object, const std::string& name);
    std::vector<hsize_t> (*getExtents)(hid_t dataset);
    void (*getElementType)(hid_t dataset, int& typeClass, size_t& bytes);
    bool (*hasLink)(hid_t group, const std::string& name);
    std::vector<std::string> (*linkNames)(hid_t group);
    bool (*readBox)(hid_t dataset, ValueType type, const hsize_t offsets[3], const hsize_t counts[3], void* buffer);
    bool (*readWholeFloat)(hid_t dataset, ValueType type, std::vector<float>& values,
                           const std::vector<hsize_t>& extents);
    bool (*readWholeInt64)(hid_t dataset, ValueType type, std::vector<int64_t>& values,
                           const std::vector<hsize_t>& extents);
};

inline constexpr const char* k_module = "libtessaly_hdf5.so";
inline constexpr const char* k_moduleEntry = "ts_module_hdf5";
}
