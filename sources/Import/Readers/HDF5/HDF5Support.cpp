/*
 * Forwards each helper to a table of function pointers that a separately loaded module supplies. A
 * negative identifier is answered with a failure value before the table is touched, so callers can
 * chain opens and test only the last one. OpenFileReadOnly has no identifier to go by and
 * therefore tests for the module itself.
 */
#include "Import/Readers/HDF5/HDF5Support.h"

#include "Platform/EngineModule.h"

namespace HDF5Support
{
namespace
{
Platform::EngineModule<Functions> s_module(k_module, k_moduleEntry);

// Null when the module cannot be loaded; callers may use the result untested only with a
// non-negative identifier in hand.
const Functions* Module()
{
    return s_module.Get();
}
}

bool Available(std::string* error)
{
    return s_module.Get(error) != nullptr;
}

Handle& Handle::operator=(Handle&& other) noexcept
{
    // Without this test, assigning a handle to itself would close its identifier and lose it.
    if (this != &other)
    {
        Close();
        m_id = other.m_id;
        // Leaves the source empty, so that its destructor does not close the identifier a second
        // time.
        other.m_id = -1;
    }
    return *this;
}

// Only the module hands out identifiers, so an identifier held means the module is loaded.
void Handle::Close()
{
    if (m_id < 0)
        return;
    Module()->close(m_id);
    // Makes a second Close, or the destructor after an explicit one, do nothing.
    m_id = -1;
}

Handle OpenFileReadOnly(const std::string& path)
{
    const Functions* module = Module();
    return Handle(module ? module->openFileReadOnly(path) : -1);
}

Handle OpenGroup(hid_t parent, const std::string& name)
{
    return Handle(parent < 0 ? -1 : Module()->openGroup(parent, name));
}

Handle OpenDataset(hid_t parent, const std::string& name)
{
    return Handle(parent < 0 ? -1 : Module()->openDataset(parent, name));
}

Handle OpenAttribute(hid_t object, const std::string& name)
{
    return Handle(object < 0 ? -1 : Module()->openAttribute(object, name));
}

bool HasAttribute(hid_t object, const std::string& name)
{
    return object >= 0 && Module()->hasAttribute(object, name);
}

std::optional<std::string> ReadTextAttribute(hid_t object, const std::string& name)
{
    return object < 0 ? std::nullopt : Module()->readTextAttribute(object, name);
}

std::optional<int32_t> ReadIntAttribute(hid_t object, const std::string& name)
{
    return object < 0 ? std::nullopt : Module()->readIntAttribute(object, name);
}

std::optional<float> ReadFloatAttribute(hid_t object, const std::string& name)
{
    return object < 0 ? std::nullopt : Module()->readFloatAttribute(object, name);
}

std::vector<hsize_t> GetExtents(hid_t dataset)
{
    return dataset < 0 ? std::vector<hsize_t>() : Module()->getExtents(dataset);
}

void GetElementType(hid_t dataset, int& typeClass, size_t& bytes)
{
    // Set first, so that the outputs are defined even when the dataset is invalid.
    typeClass = k_noClass;
    bytes = 0;
    if (dataset >= 0)
        Module()->getElementType(dataset, typeClass, bytes);
}

bool HasLink(hid_t group, const std::string& name)
{
    return group >= 0 && Module()->hasLink(group, name);
}

std::vector<std::string> LinkNames(hid_t group)
{
    return group < 0 ? std::vector<std::string>() : Module()->linkNames(group);
}

bool ReadBox(hid_t dataset, ValueType type, const hsize_t offsets[3], const hsize_t counts[3], void* buffer)
{
    return dataset >= 0 && Module()->readBox(dataset, type, offsets, counts, buffer);
}

// The overloads need separate table entries because a struct cannot hold two members of one name.
// `type` should match the vector's element type, as the callers' Float and Int64 do.
bool ReadWhole(hid_t dataset, ValueType type, std::vector<float>& values, const std::vector<hsize_t>& extents)
{
    return dataset >= 0 && Module()->readWholeFloat(dataset, type, values, extents);
}

bool ReadWhole(hid_t dataset, ValueType type, std::vector<int64_t>& values, const std::vector<hsize_t>& extents)
{
    return dataset >= 0 && Module()->readWholeInt64(dataset, type, values, extents);
}
}
