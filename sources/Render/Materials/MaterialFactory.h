#pragma once

// The application's material factory: the materials listed in "Materials.xml" (doc/materials.md).
//
//   <Materials>
//     <Material name="..." vertex="Mesh.vs" fragment="Mesh.fs" texture="x.pvr" color="RRGGBBAA" fullyLit="false"/>
//   </Materials>
//
// A material is built on first request: its program from the shader manager, a definition from the program's
// uniforms, an instance named after the entry with "u_materialColor" (linear), "u_fullyLit" and the texture
// (sRGB) in slot 0. An unknown name gives the default material ("Default" when listed, else Mesh.vs/Mesh.fs)
// and is logged once.

#include <map>
#include <set>
#include <string>

#include <glm/glm.hpp>

#include "Render/Materials/QVMaterial.h"
#include "TsApi.h"

namespace QV
{
class ShaderManager;
class TextureManager;
}

class TS_API MaterialFactory : public QV::IMaterialFactory
{
public:
    // Empty; uses the process-wide managers.
    MaterialFactory();
    MaterialFactory(QV::ShaderManager& shaders, QV::TextureManager& textures, QV::MaterialManager& materials);

    // Logs "Reading material list: %s" and registers every listed material; "Missing file: %s" when the file
    // is absent. False when it is missing or not a material list.
    bool LoadMaterialList(const std::string& file = "Materials.xml");

    QV::MaterialPtr GetMaterial(const std::string& name) override;
    bool HasMaterial(const std::string& name) const { return m_entries.count(name) != 0; }
    size_t GetMaterialCount() const { return m_entries.size(); }

private:
    struct Entry
    {
        std::string vertex = "Mesh.vs";
        std::string fragment = "Mesh.fs";
        std::string texture;
        glm::vec4 color{1.0f};
        bool fullyLit = false;
        QV::MaterialPtr material;
    };
    QV::MaterialPtr Build(const std::string& name, Entry& entry);

    QV::ShaderManager* m_shaders;
    QV::TextureManager* m_textures;
    QV::MaterialManager* m_materials;
    std::map<std::string, Entry> m_entries;
    Entry m_fallback;
    std::set<std::string> m_unknownLogged;
};
