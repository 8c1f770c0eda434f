// The engine module libtessaly_hdf5.so: every call of the HDF5 library that the readers make (HDF5Support.h
// says what each does). Nothing else of the engine is linked here; the engine reaches these functions through
// the table at the end.

#include "Import/Readers/HDF5/HDF5Support.h"

#include <hdf5.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <type_traits>

#include "Platform/EngineModule.h"

// The readers keep HDF5 identifiers, extents and class numbers in HDF5Support's own types, so the
// build stops here if the hdf5.h in use gives them another type, width or value.
static_assert(std::is_same_v<hid_t, HDF5Support::hid_t>);
static_assert(sizeof(hsize_t) == sizeof(HDF5Support::hsize_t));
static_assert(H5T_NO_CLASS == HDF5Support::k_noClass && H5T_INTEGER == HDF5Support::k_integerClass &&
              H5T_FLOAT == HDF5Support::k_floatClass);

namespace HDF5Module
{
using HDF5Support::ValueType;

namespace
{
// Closes the identifiers the functions below open for themselves.
class Handle
{
public:
    // Takes over the identifier, which may be the negative result of a failed call. Copying is
    // deleted because two owners would close one identifier twice.
    explicit Handle(hid_t id) : m_id(id) {}
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    ~Handle();
    hid_t Get() const { return m_id; }
    // HDF5 reports a failed open or create as a negative identifier, so the test is against zero
    // and not for a nonzero value.
    explicit operator bool() const { return m_id >= 0; }

private:
    hid_t m_id;
};

// Names the in-memory type that H5Dread converts stored elements to, whatever byte order or width
// the file uses. The receiving buffer must hold elements of exactly this type; a value without a
// case is read as unsigned bytes.
hid_t MemoryType(ValueType type)
{
    switch (type)
    {
    case ValueType::UInt16: return H5T_NATIVE_USHORT;
    case ValueType::UInt32: return H5T_NATIVE_UINT32;
    case ValueType::Int32: return H5T_NATIVE_INT32;
    case ValueType::Int64: return H5T_NATIVE_INT64;
    case ValueType::Float: return H5T_NATIVE_FLOAT;
    default: return H5T_NATIVE_UCHAR;
    }
}
}

// Each kind of identifier has its own close call, so the library is asked for the kind first.
// Negative identifiers are ignored, which lets a failed open be closed like any other.
void Close(hid_t id)
{
    if (id < 0)
        return;
    // Between H5E_BEGIN_TRY and H5E_END_TRY the library prints no errors. The closing macro
    // restores the error handler, so a return inside the block would leave printing off; that is
    // why the functions here carry their result out in a variable declared before the block.
    H5E_BEGIN_TRY
    {
        switch (H5Iget_type(id))
        {
        case H5I_FILE: H5Fclose(id); break;
        case H5I_GROUP: H5Gclose(id); break;
        case H5I_DATASET: H5Dclose(id); break;
        case H5I_ATTR: H5Aclose(id); break;
        case H5I_DATASPACE: H5Sclose(id); break;
        case H5I_DATATYPE: H5Tclose(id); break;
        case H5I_GENPROP_LST: H5Pclose(id); break;
        // Kinds without a case of their own give up one reference.
        default: H5Idec_ref(id); break;
        }
    }
    H5E_END_TRY;
}

Handle::~Handle()
{
    Close(m_id);
}

// Gives a negative identifier when the file cannot be opened as HDF5. Otherwise the caller owns
// the identifier and gives it back through Close.
hid_t OpenFileReadOnly(const std::string& path)
{
    hid_t id = -1;
    H5E_BEGIN_TRY { id = H5Fopen(path.c_str(), H5F_ACC_RDONLY, H5P_DEFAULT); }
    H5E_END_TRY;
    return id;
}

hid_t OpenGroup(hid_t parent, const std::string& name)
{
    hid_t id = -1;
    // A negative parent passes straight through as -1, so a chain of opens can be tested once, at
    // its end.
    if (parent < 0)
        return -1;
    H5E_BEGIN_TRY { id = H5Gopen2(parent, name.c_str(), H5P_DEFAULT); }
    H5E_END_TRY;
    return id;
}

hid_t OpenDataset(hid_t parent, const std::string& name)
{
    hid_t id = -1;
    if (parent < 0)
        return -1;
    H5E_BEGIN_TRY { id = H5Dopen2(parent, name.c_str(), H5P_DEFAULT); }
    H5E_END_TRY;
    return id;
}

hid_t OpenAttribute(hid_t object, const std::string& name)
{
    hid_t id = -1;
    if (object < 0)
        return -1;
    // Looking for the attribute first makes an absent one an ordinary -1 instead of a library
    // error.
    H5E_BEGIN_TRY
    {
        if (H5Aexists(object, name.c_str()) > 0)
            id = H5Aopen(object, name.c_str(), H5P_DEFAULT);
    }
    H5E_END_TRY;
    return id;
}

bool HasAttribute(hid_t object, const std::string& name)
{
    // H5Aexists answers positive, zero or negative; a failed query counts as absent.
    htri_t exists = 0;
    if (object < 0)
        return false;
    H5E_BEGIN_TRY { exists = H5Aexists(object, name.c_str()); }
    H5E_END_TRY;
    return exists > 0;
}

// Reads both ways HDF5 stores text. A variable-length attribute gives its first string only. A
// fixed-length one is read as one run of bytes up to the first zero: elements of 4 bytes holding
// "abcd" and "ef" give "abcdef", but "ab" and "cd" give "ab".
std::optional<std::string> ReadTextAttribute(hid_t object, const std::string& name)
{
    const Handle attribute(OpenAttribute(object, name));
    if (!attribute)
        return std::nullopt;
    // Stays empty when the attribute is not a string or cannot be read, whereas an attribute with
    // no elements gives an empty string.
    std::optional<std::string> text;
    H5E_BEGIN_TRY
    {
        const Handle fileType(H5Aget_type(attribute.Get()));
        const Handle space(H5Aget_space(attribute.Get()));
        const hssize_t points = space ? H5Sget_simple_extent_npoints(space.Get()) : -1;
        if (fileType && points >= 0 && H5Tget_class(fileType.Get()) == H5T_STRING)
        {
            if (H5Tis_variable_str(fileType.Get()) > 0)
            {
                std::vector<char*> strings(size_t(points), nullptr);
                const Handle memoryType(H5Tcopy(H5T_C_S1));
                if (points > 0 && H5Tset_size(memoryType.Get(), H5T_VARIABLE) >= 0 &&
                    H5Aread(attribute.Get(), memoryType.Get(), strings.data()) >= 0)
                {
                    // The string must be copied before the reclaim below, which frees the memory
                    // the library allocated for every element. An unset string arrives as a null
                    // pointer and reads as empty text.
                    text = strings[0] != nullptr ? std::string(strings[0]) : std::string();
                    H5Dvlen_reclaim(memoryType.Get(), space.Get(), H5P_DEFAULT, strings.data());
                }
                else if (points == 0)
                    text = std::string();
            }
            else
            {
                const size_t elementBytes = H5Tget_size(fileType.Get());
                const Handle memoryType(H5Tcopy(H5T_C_S1));
                // The extra zero byte ends the text even when every element is full, and keeps the
                // buffer non-empty when there are no elements. Null padding is set below because
                // H5T_C_S1 is null-terminated by default and would give up the last character of a
                // full element.
                std::vector<char> bytes(elementBytes * size_t(points) + 1, '\0');
                if (elementBytes > 0 && H5Tset_size(memoryType.Get(), elementBytes) >= 0 &&
                    H5Tset_strpad(memoryType.Get(), H5T_STR_NULLPAD) >= 0 &&
                    (points == 0 || H5Aread(attribute.Get(), memoryType.Get(), bytes.data()) >= 0))
                    text = std::string(bytes.data(), strnlen(bytes.data(), bytes.size()));
            }
        }
    }
    H5E_END_TRY;
    return text;
}

namespace
{
// T must be the C++ type that memoryType describes, because the library writes elements of
// memoryType into a vector of T. Integers and floats are both accepted and converted, so a stored
// 2.7 read as int32_t gives 2.
template <class T>
std::optional<T> ReadScalar(hid_t object, const std::string& name, hid_t memoryType)
{
    const Handle attribute(OpenAttribute(object, name));
    if (!attribute)
        return std::nullopt;
    std::optional<T> result;
    H5E_BEGIN_TRY
    {
        const Handle space(H5Aget_space(attribute.Get()));
        const hssize_t points = space ? H5Sget_simple_extent_npoints(space.Get()) : -1;
        const Handle fileType(H5Aget_type(attribute.Get()));
        const H5T_class_t typeClass = fileType ? H5Tget_class(fileType.Get()) : H5T_NO_CLASS;
        if (points >= 1 && (typeClass == H5T_INTEGER || typeClass == H5T_FLOAT))
        {
            // H5Aread fills in the whole attribute, so there must be room for every element
            // although only the first is returned.
            std::vector<T> values(static_cast<size_t>(points));
            if (H5Aread(attribute.Get(), memoryType, values.data()) >= 0)
                result = values[0];
        }
    }
    H5E_END_TRY;
    return result;
}
}

std::optional<int32_t> ReadIntAttribute(hid_t object, const std::string& name)
{
    return ReadScalar<int32_t>(object, name, H5T_NATIVE_INT32);
}

std::optional<float> ReadFloatAttribute(hid_t object, const std::string& name)
{
    return ReadScalar<float>(object, name, H5T_NATIVE_FLOAT);
}

// An empty result means either a failure or a scalar dataset, whose rank is 0.
std::vector<hsize_t> GetExtents(hid_t dataset)
{
    std::vector<hsize_t> extents;
    H5E_BEGIN_TRY
    {
        const Handle space(H5Dget_space(dataset));
        const int rank = space ? H5Sget_simple_extent_ndims(space.Get()) : -1;
        if (rank >= 0)
        {
            extents.resize(size_t(rank));
            if (H5Sget_simple_extent_dims(space.Get(), extents.data(), nullptr) < 0)
                extents.clear();
        }
    }
    H5E_END_TRY;
    return extents;
}

namespace
{
// Whole reads of at most this many bytes need no look at what the file stores.
constexpr uint64_t k_smallReadBytes = uint64_t(1) << 20;
// Deflate never packs more than about 1032 bytes into one.
constexpr uint64_t k_maxDeflateRatio = 1040;

// Whether the bytes the file stores for the dataset can hold `elements` of its type: the filters named
// bound how far stored bytes expand, and what is not stored at all reads as the fill value. A filter that
// may pack without bound (scale-offset, n-bit, others) leaves the question open: true.
bool StoredBytesCanHold(hid_t dataset, uint64_t elements)
{
    // A filter list that cannot be read also leaves the question open, and the answer is then
    // true.
    bool holds = false;
    H5E_BEGIN_TRY
    {
        const Handle type(H5Dget_type(dataset));
        const Handle properties(H5Dget_create_plist(dataset));
        const uint64_t elementBytes = type ? H5Tget_size(type.Get()) : 0;
        const int filters = properties ? H5Pget_nfilters(properties.Get()) : -1;
        uint64_t ratio = 1;
        bool bounded = filters >= 0;
        for (int i = 0; bounded && i < filters; ++i)
        {
            unsigned flags = 0;
            size_t valueCount = 0;
            unsigned configuration = 0;
            // The null name and the zero value count ask for the filter's identifier without its
            // name or parameters.
            const H5Z_filter_t filter =
                H5Pget_filter2(properties.Get(), unsigned(i), &flags, &valueCount, nullptr, 0, nullptr, &configuration);
            // Each deflate pass multiplies the bound by 1040: 2,000,000 floats are 8,000,000 bytes
            // and need at least 7,692 stored bytes after one pass. Shuffle only reorders bytes and
            // Fletcher32 only adds a checksum, so neither changes the ratio.
            if (filter == H5Z_FILTER_DEFLATE)
                bounded = !__builtin_mul_overflow(ratio, k_maxDeflateRatio, &ratio);
            else if (filter != H5Z_FILTER_SHUFFLE && filter != H5Z_FILTER_FLETCHER32)
                bounded = false;
        }
        uint64_t bytes = 0;
        holds = !bounded || (!__builtin_mul_overflow(elements, elementBytes, &bytes) &&
                             bytes / ratio <= uint64_t(H5Dget_storage_size(dataset)));
    }
    H5E_END_TRY;
    return holds;
}
}

// T must match MemoryType(type), and extents must be the dataset's own, because H5S_ALL reads the
// entire dataset whatever count was worked out here. After a failed read values keeps its new
// size, so only the return value tells whether the contents count.
template <class T>
bool ReadWhole(hid_t dataset, ValueType type, std::vector<T>& values, const std::vector<hsize_t>& extents)
{
    // Extents of 100 and 3 give 300 elements, and empty extents give the one element of a scalar.
    // The cap of 2^31 is tested before count * sizeof(T), which therefore cannot wrap.
    hsize_t count = 1;
    for (const hsize_t extent : extents)
        if (__builtin_mul_overflow(count, extent, &count))
            return false;
    // A dataset's extents are outside input: refuse what cannot be a list of skeleton points, and what the
    // bytes stored for it cannot hold (a file of a few bytes may declare billions of fill values).
    if (count > (hsize_t(1) << 31) || (count * sizeof(T) > k_smallReadBytes && !StoredBytesCanHold(dataset, count)))
        return false;
    values.assign(size_t(count), T());
    if (count == 0)
        return true;
    herr_t status = -1;
    H5E_BEGIN_TRY { status = H5Dread(dataset, MemoryType(type), H5S_ALL, H5S_ALL, H5P_DEFAULT, values.data()); }
    H5E_END_TRY;
    return status >= 0;
}

void GetElementType(hid_t dataset, int& typeClass, size_t& bytes)
{
    // Set before the query so that a failure leaves no class and zero bytes.
    typeClass = H5T_NO_CLASS;
    bytes = 0;
    H5E_BEGIN_TRY
    {
        const Handle type(H5Dget_type(dataset));
        if (type)
        {
            typeClass = int(H5Tget_class(type.Get()));
            bytes = H5Tget_size(type.Get());
        }
    }
    H5E_END_TRY;
}

// Tests the link itself and not its target, so a soft link that leads nowhere still counts as
// present.
bool HasLink(hid_t group, const std::string& name)
{
    htri_t exists = 0;
    H5E_BEGIN_TRY { exists = H5Lexists(group, name.c_str(), H5P_DEFAULT); }
    H5E_END_TRY;
    return exists > 0;
}

namespace
{
herr_t CollectName(hid_t, const char* name, const H5L_info_t*, void* data)
{
    // The library's name pointer is copied into a string here; returning 0 tells H5Literate to go
    // on.
    static_cast<std::vector<std::string>*>(data)->emplace_back(name);
    return 0;
}
}

// Native order is whatever the library finds fastest, so a caller that needs sorted names must
// sort them. If the iteration fails, the names gathered so far are returned.
std::vector<std::string> LinkNames(hid_t group)
{
    std::vector<std::string> names;
    H5E_BEGIN_TRY { H5Literate(group, H5_INDEX_NAME, H5_ITER_NATIVE, nullptr, &CollectName, &names); }
    H5E_END_TRY;
    return names;
}

// The dataset must have three dimensions, matching the three offsets and counts. The box arrives
// packed: counts of 2, 512 and 512 fill 524,288 elements of MemoryType(type), and the buffer must
// have room for them.
bool ReadBox(hid_t dataset, ValueType type, const hsize_t offsets[3], const hsize_t counts[3], void* buffer)
{
    herr_t status = -1;
    H5E_BEGIN_TRY
    {
        const Handle fileSpace(H5Dget_space(dataset));
        const Handle memorySpace(H5Screate_simple(3, counts, nullptr));
        if (fileSpace && memorySpace &&
            H5Sselect_hyperslab(fileSpace.Get(), H5S_SELECT_SET, offsets, nullptr, counts, nullptr) >= 0)
            status = H5Dread(dataset, MemoryType(type), memorySpace.Get(), fileSpace.Get(), H5P_DEFAULT, buffer);
    }
    H5E_END_TRY;
    return status >= 0;
}

namespace
{
// The entries are matched to the members of HDF5Support::Functions by position. Several share a
// signature, such as OpenGroup and OpenDataset, so swapping them would still compile.
const HDF5Support::Functions k_functions = {
    &Close,
    &OpenFileReadOnly,
    &OpenGroup,
    &OpenDataset,
    &OpenAttribute,
    &HasAttribute,
    &ReadTextAttribute,
    &ReadIntAttribute,
    &ReadFloatAttribute,
    &GetExtents,
    &GetElementType,
    &HasLink,
    &LinkNames,
    &ReadBox,
    &ReadWhole<float>,
    &ReadWhole<int64_t>,
};
}
}

TS_ENGINE_MODULE_ENTRY(ts_module_hdf5, HDF5Support::Functions, HDF5Module::k_functions)
