#pragma once

// Stand-in for the surface meshes of a project until the mesh subsystem builds them: no meshes, never
// loading, builds nothing; keeps what it is given, answers idle values.
// The calls a project makes of it are virtual: the real class keeps them, and tests watch them through a
// recording kind made by the scene object factory (Projects/SceneObjectFactory.h).

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>

#include <boost/filesystem/path.hpp>
#include <glm/glm.hpp>

#include "ProjectFileIO/DBAccessor.h"
#include "TsApi.h"

class BaseProject;
class Core;
class MeshSet;
namespace QV
{
class Shader;
}

class TS_API MeshManager
{
public:
    virtual ~MeshManager() = default;
    MeshManager() {}
    MeshManager(const MeshManager&) = delete;
    MeshManager& operator=(const MeshManager&) = delete;

    virtual void SetCore(Core* core)
    {
        m_core = core;
    }
    virtual void InjectDB(const ProjectIO::DBAccessor& db, const boost::filesystem::path& meshesFolder, bool isSigned)
    {
        m_db = db;
        m_meshesFolder = meshesFolder;
        m_isSigned = isSigned;
    }
    virtual void LoadMeshTransforms(MeshSet*) {}
    virtual void InjectMeshes(MeshSet*, const std::string&) {}
    virtual void AdjustMeshOnlyTransforms(const glm::mat4&) {}
    void SetMenusDirty(bool primary, bool secondary) { m_menusDirty = {primary, secondary}; }
    // Builds one surface per entry of idToName on workers and adds them to the mesh set.
    void CreateMeshesFromMask(MeshSet*, BaseProject*, QV::Shader*, const std::map<unsigned int, std::string>&, int) {}
    int32_t GetMarchingCubesChannel() const { return 0; }
    std::map<std::string, float> GetTagOpacities() const { return {}; }
    float GetGlobalOpacity() const { return 1.0f; }
    bool IsLoading() const { return false; }
    // The ROI, normalised to the volume (minimum corner, maximum corner), for the next extraction.
    void SetMarchingCubesSettings(const std::pair<glm::vec3, glm::vec3>& roi) { m_marchingCubesRoi = roi; }
    void SetNeedsUpdate(bool needsUpdate) { m_needsUpdate = needsUpdate; }
    // Runs the completions of the manager's own pool, then applies the frame's pending mesh changes.
    virtual void Update() {}

    Core* GetCore() const { return m_core; }
    const ProjectIO::DBAccessor* GetInjectedDB() const { return m_db ? &*m_db : nullptr; }
    boost::filesystem::path GetMeshesFolder() const { return m_meshesFolder; }
    bool GetIsSigned() const { return m_isSigned; }
    bool GetNeedsUpdate() const { return m_needsUpdate; }
    std::pair<bool, bool> GetMenusDirty() const { return m_menusDirty; }
    std::pair<glm::vec3, glm::vec3> GetMarchingCubesSettings() const { return m_marchingCubesRoi; }

private:
    Core* m_core = nullptr;
    std::optional<ProjectIO::DBAccessor> m_db;
    boost::filesystem::path m_meshesFolder;
    bool m_isSigned = false;
    bool m_needsUpdate = false;
    std::pair<bool, bool> m_menusDirty{false, false};
    std::pair<glm::vec3, glm::vec3> m_marchingCubesRoi{glm::vec3(0.0f), glm::vec3(1.0f)};
};
