// The HDF5 helpers every HDF5-based reader reads through, over a file the recipe describes (HDF5Recipe.h):
// each attribute of each object as text, integer and float, each dataset's extents and its whole content
// as floats and as 64-bit integers. Whatever the types, shapes and values, a read answers or refuses.
//
// Beyond the sanitizers' checks: a text ends before its first NUL, and a whole read delivers exactly the
// product of the extents.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "Import/Readers/HDF5/HDF5Support.h"
#include "HDF5Recipe.h"

namespace HDF5AttributeFuzzLocal
{
const std::string& FilePath()
{
    static const std::string s_path = [] {
        const char* folder = std::getenv("TMPDIR");
        return std::string(folder != nullptr && *folder != '\0' ? folder : "/tmp") + "/ts-hdf5-attribute-fuzz-" +
               std::to_string(::getpid()) + ".h5";
    }();
    return s_path;
}

struct Objects
{
    // (path, is a dataset)
    std::vector<std::pair<std::string, bool>> paths{{"/", false}};
};

herr_t Visit(hid_t, const char* name, const H5O_info_t* info, void* data)
{
    auto* objects = static_cast<Objects*>(data);
    if (std::string(name) != "." && objects->paths.size() < 256)
        objects->paths.emplace_back(name, info->type == H5O_TYPE_DATASET);
    return 0;
}

herr_t CollectName(hid_t, const char* name, const H5A_info_t*, void* data)
{
    static_cast<std::vector<std::string>*>(data)->push_back(name);
    return 0;
}

template <class T>
void ReadWholeAs(HDF5Support::hid_t dataset, HDF5Support::ValueType memoryType)
{
    const std::vector<HDF5Support::hsize_t> extents = HDF5Support::GetExtents(dataset);
    std::vector<T> values;
    if (!HDF5Support::ReadWhole(dataset, memoryType, values, extents))
        return;
    uint64_t count = 1;
    for (const HDF5Support::hsize_t extent : extents)
        count *= extent;
    if (values.size() != count)
        std::abort();
}
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace HDF5AttributeFuzzLocal;
    const std::string& path = FilePath();
    if (!HDF5Recipe::Build(data, size, path))
        return 0;
    {
        const HDF5Support::Handle file = HDF5Support::OpenFileReadOnly(path);
        if (!file)
            std::abort();
        Objects objects;
        H5E_BEGIN_TRY { H5Ovisit2(file.Get(), H5_INDEX_NAME, H5_ITER_INC, &Visit, &objects, H5O_INFO_BASIC); }
        H5E_END_TRY;
        for (const auto& [name, isDataset] : objects.paths)
        {
            const HDF5Support::Handle object(H5Oopen(file.Get(), name.c_str(), H5P_DEFAULT));
            if (!object)
                continue;
            std::vector<std::string> attributes;
            H5E_BEGIN_TRY { H5Aiterate2(object.Get(), H5_INDEX_NAME, H5_ITER_INC, nullptr, &CollectName, &attributes); }
            H5E_END_TRY;
            attributes.push_back("absent");
            for (const std::string& attribute : attributes)
            {
                HDF5Support::HasAttribute(object.Get(), attribute);
                if (const auto text = HDF5Support::ReadTextAttribute(object.Get(), attribute))
                    if (text->find('\0') != std::string::npos)
                        std::abort();
                HDF5Support::ReadIntAttribute(object.Get(), attribute);
                HDF5Support::ReadFloatAttribute(object.Get(), attribute);
            }
            if (isDataset)
            {
                ReadWholeAs<float>(object.Get(), HDF5Support::ValueType::Float);
                ReadWholeAs<int64_t>(object.Get(), HDF5Support::ValueType::Int64);
            }
        }
    }
    ::unlink(path.c_str());
    return 0;
}
