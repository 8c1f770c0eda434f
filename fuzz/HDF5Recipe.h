#pragma once

// Builds an HDF5 file from fuzz bytes with the HDF5 library itself, for the targets of the HDF5-based
// readers. The input is a recipe of what the file holds (groups, attributes and datasets of any type, shape
// and value); the container around them is always one the library wrote. Bytes handed to the library as a
// whole file would fuzz the library's own parser, a dependency, instead of what the engine does with what
// it reads. The seeds are recipes of files written by h5py (fuzz/make_seeds.py walks them).
//
// Recipe, commands until the input ends (lengths and numbers little-endian):
//   u8 op % 3     0 group, 1 attribute, 2 dataset
//   group         path
//   attribute     object path | name | type | space | values
//   dataset       path | type | space | u8 storage | values
//   path, name    u8 n, n bytes ("" or "/" is the root; missing groups on the way are created)
//   type          u8 kind % 10, then:
//                   0 integer:   u8 bits 0-1 size 1 2 4 8, bit 2 signed, bit 3 big-endian
//                   1 float:     u8 bit 0 size 4 or 8, bit 1 big-endian
//                   2 string:    u16 size (1..4096), u8 bits 0-1 padding (null-terminated, null-padded,
//                                space-padded), bit 2 UTF-8
//                   3 variable-length string: u8 bit 0 UTF-8
//                   4 compound {int32, float32}    5 array int32[2]    6 enum of int8
//                   7 opaque:    u8 size - 1       8 variable-length sequence of int32
//                   9 bitfield:  u8 bit 0 size 1 or 2
//   space         u8 rank: 0 scalar, 1..3 simple (each extent u16; u32 for a dataset left unwritten),
//                 else null
//   storage       bits 0-1: 0 contiguous, 1 chunked (chunks of at most 16 per axis), 2 compact, 3 chunked
//                 and deflated; bit 7: nothing written (the extents may then be large: every element reads
//                 as the fill value)
//   values        the elements' bytes as the type stores them in memory, zero-filled where the input ends;
//                 variable-length strings: per element u8 n and n bytes; sequences are not written
//
// Limits that keep each run short: 128 commands, 4096 elements written per object, 16 KB per attribute.

#include <hdf5.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace HDF5Recipe
{
class Cursor
{
public:
    Cursor(const uint8_t* data, size_t size) : m_data(data), m_size(size) {}
    bool AtEnd() const { return m_at >= m_size; }
    uint64_t Number(size_t bytes)
    {
        uint64_t value = 0;
        for (size_t i = 0; i < bytes; ++i)
            value |= uint64_t(m_at < m_size ? m_data[m_at++] : 0) << (8 * i);
        return value;
    }
    std::string Text()
    {
        const size_t n = size_t(Number(1));
        std::string text;
        while (text.size() < n && m_at < m_size)
            text.push_back(char(m_data[m_at++]));
        return text;
    }
    void Bytes(void* target, size_t count)
    {
        const size_t n = std::min(count, m_size - std::min(m_at, m_size));
        std::memcpy(target, m_data + m_at, n);
        std::memset(static_cast<uint8_t*>(target) + n, 0, count - n);
        m_at += n;
    }

private:
    const uint8_t* m_data;
    size_t m_size;
    size_t m_at = 0;
};

// Closes any identifier it holds.
class Id
{
public:
    explicit Id(hid_t id = -1) : m_id(id) {}
    Id(const Id&) = delete;
    Id& operator=(const Id&) = delete;
    ~Id()
    {
        if (m_id >= 0)
            H5Idec_ref(m_id);
    }
    hid_t Get() const { return m_id; }
    bool Valid() const { return m_id >= 0; }

private:
    hid_t m_id;
};

enum class TypeKind
{
    Fixed,
    VariableString,
    Sequence,
};

inline hid_t MakeType(Cursor& in, TypeKind& kind)
{
    kind = TypeKind::Fixed;
    const unsigned choice = unsigned(in.Number(1)) % 10;
    switch (choice)
    {
    case 0:
    {
        const unsigned p = unsigned(in.Number(1));
        static const hid_t le[2][4] = {{H5T_STD_U8LE, H5T_STD_U16LE, H5T_STD_U32LE, H5T_STD_U64LE},
                                       {H5T_STD_I8LE, H5T_STD_I16LE, H5T_STD_I32LE, H5T_STD_I64LE}};
        static const hid_t be[2][4] = {{H5T_STD_U8BE, H5T_STD_U16BE, H5T_STD_U32BE, H5T_STD_U64BE},
                                       {H5T_STD_I8BE, H5T_STD_I16BE, H5T_STD_I32BE, H5T_STD_I64BE}};
        return H5Tcopy(((p & 8) ? be : le)[(p >> 2) & 1][p & 3]);
    }
    case 1:
    {
        const unsigned p = unsigned(in.Number(1));
        return H5Tcopy((p & 1) ? ((p & 2) ? H5T_IEEE_F64BE : H5T_IEEE_F64LE)
                               : ((p & 2) ? H5T_IEEE_F32BE : H5T_IEEE_F32LE));
    }
    case 2:
    {
        const size_t size = std::clamp<size_t>(size_t(in.Number(2)), 1, 4096);
        const unsigned p = unsigned(in.Number(1));
        const hid_t type = H5Tcopy(H5T_C_S1);
        H5Tset_size(type, size);
        static const H5T_str_t pads[4] = {H5T_STR_NULLTERM, H5T_STR_NULLPAD, H5T_STR_SPACEPAD, H5T_STR_NULLPAD};
        H5Tset_strpad(type, pads[p & 3]);
        H5Tset_cset(type, (p & 4) ? H5T_CSET_UTF8 : H5T_CSET_ASCII);
        return type;
    }
    case 3:
    {
        const unsigned p = unsigned(in.Number(1));
        const hid_t type = H5Tcopy(H5T_C_S1);
        H5Tset_size(type, H5T_VARIABLE);
        H5Tset_cset(type, (p & 1) ? H5T_CSET_UTF8 : H5T_CSET_ASCII);
        kind = TypeKind::VariableString;
        return type;
    }
    case 4:
    {
        const hid_t type = H5Tcreate(H5T_COMPOUND, 8);
        H5Tinsert(type, "a", 0, H5T_NATIVE_INT32);
        H5Tinsert(type, "b", 4, H5T_NATIVE_FLOAT);
        return type;
    }
    case 5:
    {
        const hsize_t extent[1] = {2};
        return H5Tarray_create2(H5T_NATIVE_INT32, 1, extent);
    }
    case 6:
    {
        const hid_t type = H5Tenum_create(H5T_NATIVE_INT8);
        const int8_t zero = 0, one = 1;
        H5Tenum_insert(type, "OFF", &zero);
        H5Tenum_insert(type, "ON", &one);
        return type;
    }
    case 7: return H5Tcreate(H5T_OPAQUE, size_t(in.Number(1)) + 1);
    case 8:
        kind = TypeKind::Sequence;
        return H5Tvlen_create(H5T_NATIVE_INT32);
    default: return H5Tcopy((in.Number(1) & 1) ? H5T_NATIVE_B16 : H5T_NATIVE_B8);
    }
}

// A null space when `rank` is out of range; extents of `wide` bytes.
inline hid_t MakeSpace(Cursor& in, bool wide, std::vector<hsize_t>& extents)
{
    const unsigned rank = unsigned(in.Number(1));
    extents.clear();
    if (rank == 0)
        return H5Screate(H5S_SCALAR);
    if (rank > 3)
        return H5Screate(H5S_NULL);
    for (unsigned i = 0; i < rank; ++i)
        extents.push_back(hsize_t(in.Number(wide ? 4 : 2)));
    return H5Screate_simple(int(rank), extents.data(), nullptr);
}

inline hsize_t Elements(hid_t space)
{
    const hssize_t n = H5Sget_simple_extent_npoints(space);
    return n < 0 ? 0 : hsize_t(n);
}

// Reads the values from the recipe and writes them with `write` (an attribute or dataset write).
template <class Write>
void WriteValues(Cursor& in, hid_t type, TypeKind kind, hsize_t elements, size_t maxBytes, const Write& write)
{
    if (kind == TypeKind::Sequence || elements == 0)
        return;
    if (kind == TypeKind::VariableString)
    {
        if (elements > 4096)
            return;
        std::vector<std::string> texts(elements);
        std::vector<const char*> pointers(elements);
        for (hsize_t i = 0; i < elements; ++i)
        {
            texts[i] = in.Text();
            pointers[i] = texts[i].c_str();
        }
        write(type, pointers.data());
        return;
    }
    const size_t elementBytes = H5Tget_size(type);
    if (elementBytes == 0 || elements > maxBytes / elementBytes)
        return;
    std::vector<uint8_t> bytes(size_t(elements) * elementBytes);
    in.Bytes(bytes.data(), bytes.size());
    write(type, bytes.data());
}

inline std::string Path(const std::string& text)
{
    return text.empty() ? std::string("/") : text;
}

inline hid_t IntermediateGroups()
{
    const hid_t list = H5Pcreate(H5P_LINK_CREATE);
    H5Pset_create_intermediate_group(list, 1);
    return list;
}

inline void AddGroup(hid_t file, Cursor& in)
{
    const std::string path = in.Text();
    const Id links(IntermediateGroups());
    Id(H5Gcreate2(file, Path(path).c_str(), links.Get(), H5P_DEFAULT, H5P_DEFAULT));
}

inline void AddAttribute(hid_t file, Cursor& in)
{
    const std::string path = in.Text();
    const std::string name = in.Text();
    TypeKind kind;
    const Id type(MakeType(in, kind));
    std::vector<hsize_t> extents;
    const Id space(MakeSpace(in, false, extents));
    const Id object(H5Oopen(file, Path(path).c_str(), H5P_DEFAULT));
    if (!type.Valid() || !space.Valid() || !object.Valid() || name.empty())
        return;
    const Id attribute(H5Acreate2(object.Get(), name.c_str(), type.Get(), space.Get(), H5P_DEFAULT, H5P_DEFAULT));
    if (!attribute.Valid())
        return;
    WriteValues(in, type.Get(), kind, Elements(space.Get()), 16 << 10,
                [&](hid_t memoryType, const void* values) { H5Awrite(attribute.Get(), memoryType, values); });
}

inline void AddDataset(hid_t file, Cursor& in)
{
    const std::string path = in.Text();
    TypeKind kind;
    const Id type(MakeType(in, kind));
    const unsigned storage = unsigned(in.Number(1));
    const bool unwritten = (storage & 0x80) != 0;
    std::vector<hsize_t> extents;
    const Id space(MakeSpace(in, unwritten, extents));
    if (!type.Valid() || !space.Valid() || path.empty())
        return;
    const Id properties(H5Pcreate(H5P_DATASET_CREATE));
    const unsigned layout = storage & 3;
    if ((layout == 1 || layout == 3) && !extents.empty())
    {
        std::vector<hsize_t> chunk(extents.size());
        for (size_t i = 0; i < extents.size(); ++i)
            chunk[i] = std::clamp<hsize_t>(extents[i], 1, 16);
        H5Pset_chunk(properties.Get(), int(chunk.size()), chunk.data());
        if (layout == 3)
            H5Pset_deflate(properties.Get(), 1);
    }
    else if (layout == 2)
        H5Pset_layout(properties.Get(), H5D_COMPACT);
    const Id links(IntermediateGroups());
    const Id dataset(H5Dcreate2(file, path.c_str(), type.Get(), space.Get(), links.Get(), properties.Get(), H5P_DEFAULT));
    if (!dataset.Valid() || unwritten)
        return;
    WriteValues(in, type.Get(), kind, Elements(space.Get()), 4096 * 16,
                [&](hid_t memoryType, const void* values) {
                    H5Dwrite(dataset.Get(), memoryType, H5S_ALL, H5S_ALL, H5P_DEFAULT, values);
                });
}

// Writes the file the recipe describes to `path`; false when the library cannot create it.
inline bool Build(const uint8_t* data, size_t size, const std::string& path)
{
    static const bool s_quiet = [] {
        H5Eset_auto2(H5E_DEFAULT, nullptr, nullptr);
        return true;
    }();
    (void)s_quiet;
    bool made = false;
    H5E_BEGIN_TRY
    {
        const Id file(H5Fcreate(path.c_str(), H5F_ACC_TRUNC, H5P_DEFAULT, H5P_DEFAULT));
        if (file.Valid())
        {
            made = true;
            Cursor in(data, size);
            for (int command = 0; command < 128 && !in.AtEnd(); ++command)
            {
                switch (in.Number(1) % 3)
                {
                case 0: AddGroup(file.Get(), in); break;
                case 1: AddAttribute(file.Get(), in); break;
                default: AddDataset(file.Get(), in); break;
                }
            }
        }
    }
    H5E_END_TRY;
    return made;
}
} // namespace HDF5Recipe
