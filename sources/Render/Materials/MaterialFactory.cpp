/*
 * Stores the entries of an XML material list by name and turns an entry into a material the first
 * time it is requested. Loading only fills in strings, colours and flags; Build later goes to the
 * shader, material and texture managers and keeps the result in the entry, so later requests share
 * one instance. The managers are held as plain pointers and must outlive the factory.
 */
#include "Render/Materials/MaterialFactory.h"

#include <cstdlib>
#include <cstring>

#include <pugixml.hpp>

#include "Framework/FileSystem/QVFileSystem.h"
#include "Framework/QVAssert.h"
#include "Render/Shader/QVShaderManager.h"
#include "Render/Texture/QVTextureManager.h"

namespace
{
// "RRGGBBAA" (also without alpha) into 0..1 components; white for anything else.
glm::vec4 ParseColor(const char* text)
{
    // Null text counts as length 0 and gives white. "FF8000" gives about (1, 0.502, 0), and alpha
    // keeps its initial 1.
    const size_t length = text ? std::strlen(text) : 0;
    if (length != 6 && length != 8)
        return glm::vec4(1.0f);
    glm::vec4 color(1.0f);
    for (size_t c = 0; c < length / 2; ++c)
    {
        const char pair[3] = {text[2 * c], text[2 * c + 1], 0};
        char* end = nullptr;
        const long value = std::strtol(pair, &end, 16);
        // Both characters must be consumed: "4G" stops after one, and the whole colour turns
        // white, including components already read.
        if (end != pair + 2)
            return glm::vec4(1.0f);
        color[int(c)] = float(value) / 255.0f;
    }
    return color;
}
} // namespace

MaterialFactory::MaterialFactory()
    : MaterialFactory(QV::ShaderManager::GetInstance(), QV::TextureManager::GetInstance(),
                      QV::MaterialManager::GetInstance())
{
}

MaterialFactory::MaterialFactory(QV::ShaderManager& shaders, QV::TextureManager& textures,
                                 QV::MaterialManager& materials)
    : m_shaders(&shaders), m_textures(&textures), m_materials(&materials)
{
}

bool MaterialFactory::LoadMaterialList(const std::string& file)
{
    Print(0, "Reading material list: %s", file.c_str());
    QV::FileHandle handle = QV::FileSystem::OpenFile(file);
    if (!handle.Valid())
    {
        Print(2, "Missing file: %s", file.c_str());
        return false;
    }
    const std::string text = handle.ReadAll();
    pugi::xml_document document;
    const pugi::xml_parse_result parsed = document.load_buffer(text.data(), text.size());
    pugi::xml_node root = document.child("Materials");
    // A well-formed document with another root element is refused too; entries from earlier lists
    // stay as they were.
    if (!parsed || !root)
    {
        Print(2, "Not a material list: %s (%s)", file.c_str(), parsed.description());
        return false;
    }
    for (pugi::xml_node node : root.children("Material"))
    {
        const std::string name = node.attribute("name").as_string();
        if (name.empty())
            continue;
        Entry entry;
        entry.vertex = node.attribute("vertex").as_string("Mesh.vs");
        entry.fragment = node.attribute("fragment").as_string("Mesh.fs");
        entry.texture = node.attribute("texture").as_string();
        entry.color = ParseColor(node.attribute("color").as_string("FFFFFFFF"));
        entry.fullyLit = node.attribute("fullyLit").as_bool(false);
        // A repeated name replaces the whole entry along with its cached material, so the next
        // request builds anew; materials already handed out keep their old values.
        m_entries[name] = entry;
    }
    return true;
}

QV::MaterialPtr MaterialFactory::Build(const std::string& name, Entry& entry)
{
    if (entry.material)
        return entry.material;
    // The fragment name goes first; both are strings, so a swap would still compile.
    QV::Shader* shader = m_shaders->GetShader(entry.fragment, entry.vertex);
    QV::MaterialDefinitionPtr definition = m_materials->CreateMaterialDefinition(name, shader);
    entry.material = definition->CreateInstance(name);
    entry.material->SetVec4Parameter("u_materialColor", QV::SRGBToLinear(entry.color));
    entry.material->SetIntParameter("u_fullyLit", entry.fullyLit ? 1 : 0);
    // A new instance has no textures, so this one lands at index 0 and is bound to unit 0.
    if (!entry.texture.empty())
        entry.material->m_textures.push_back(m_textures->GetTexture(entry.texture, true));
    return entry.material;
}

QV::MaterialPtr MaterialFactory::GetMaterial(const std::string& name)
{
    auto found = m_entries.find(name);
    if (found != m_entries.end())
        return Build(name, found->second);
    if (m_unknownLogged.insert(name).second)
        Print(1, "Unknown material \"%s\"; using the default", name.c_str());
    auto fallback = m_entries.find("Default");
    if (fallback != m_entries.end())
        return Build("Default", fallback->second);
    // This entry lives outside the map, so HasMaterial and GetMaterialCount do not see it, yet its
    // material is still built only once.
    return Build("Default", m_fallback);
}
