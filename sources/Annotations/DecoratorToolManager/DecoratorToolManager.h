#pragma once

// DecoratorToolManager: the arrows that point at places in a project's volume and the wire-frame boxes around
// them. The decorator tool places, selects and deletes them; every change reaches the project's store at once
// (unless in demo mode or in a multiplayer room) and the room hears of it; the room's decorations are taken over
// when the shared world state changes; the project draws them every frame through its geometry renderer.
//
// In memory a position is in the project's scaled units (voxels times the voxel size); stored it is in voxels.
// Stored under the current experiment: "arrowDecorations::<id>" (88 bytes), "boxDecorations::<id>" (72 bytes)
// and the raw int32 counters "m_arrow_count", "m_box_count", "m_next_arrow_id", "m_next_box_id"; "arrows::"
// and "boxes::" are an older form (scaled units) converted on load.
//
// The calls a project makes of it are virtual: tests watch them through a recording kind made by the scene
// object factory (Scene/Projects/SceneObjectFactory.h).

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <glm/glm.hpp>

#include "SceneObjects/InteractiveObject/ManagerServices.h"
#include "ProjectFileIO/DBAccessor.h"
#include "Framework/QVRecords.h"
#include "TsApi.h"

class IAnnotatedProject;
class IGeometryRenderer;

class TS_API DecoratorToolManager : public DecoratorToolManagerRecords
{
public:
    static constexpr const char* k_arrowPrefix = "arrowDecorations::";
    static constexpr const char* k_boxPrefix = "boxDecorations::";
    static constexpr const char* k_olderArrowPrefix = "arrows::";
    static constexpr const char* k_olderBoxPrefix = "boxes::";
    static constexpr const char* k_arrowCountKey = "m_arrow_count";
    static constexpr const char* k_boxCountKey = "m_box_count";
    static constexpr const char* k_nextArrowIdKey = "m_next_arrow_id";
    static constexpr const char* k_nextBoxIdKey = "m_next_box_id";

    virtual ~DecoratorToolManager() = default;
    DecoratorToolManager() {}
    DecoratorToolManager(const DecoratorToolManager&) = delete;
    DecoratorToolManager& operator=(const DecoratorToolManager&) = delete;

    virtual void InjectCore(ManagerServices* core) { m_core = core; }
    // The services the owning project injected (null for a detached manager).
    ManagerServices* GetServices() const { return m_core; }
    // Keeps the store and loads the decorations from it. A record that cannot be read is logged and skipped.
    virtual void InjectDB(const ProjectIO::DBAccessor& db);
    // Takes over the room's decorations when the shared state changed, draws the arrows and boxes (when shown)
    // and ends every selection.
    virtual void Update(IGeometryRenderer* renderer, IAnnotatedProject* project, double seconds);

    // [SECTION] Editing
    void PushArrow(const glm::vec4& a, const glm::vec4& b, float radius, const glm::ivec4& color);
    void PushBox(const glm::vec4& corner0, const glm::vec4& corner1, float edgeRadius, const glm::ivec4& color);
    // Selections last until the end of the frame in which they were made (Update ends them).
    void SelectArrow(const glm::vec4& point);
    void SelectBox(const glm::vec4& point);
    void UnselectAll();
    void DeleteSelectedArrows();
    void DeleteSelectedBoxes();
    void ClearArrows();
    void ClearBoxes();
    // Replaces a list by the room's when its count or its last element differs from ours; neither stores nor
    // reports.
    void ReceiveWorldStateDecorations();

    // [SECTION] Accessors
    std::vector<Arrow> GetArrowContainer() const { return m_arrows; }
    std::vector<Box> GetBoxContainer() const { return m_boxes; }
    bool GetIsShowingDecorations() const { return m_showing; }
    void SetIsShowingDecorations(bool showing) { m_showing = showing; }
    int32_t GetArrowCount() const { return m_arrowCount; }
    int32_t GetBoxCount() const { return m_boxCount; }
    int32_t GetNextArrowId() const { return m_nextArrowId; }
    int32_t GetNextBoxId() const { return m_nextBoxId; }

    const ProjectIO::DBAccessor* GetInjectedDB() const { return m_db ? &*m_db : nullptr; }

private:
    bool StoringAllowed() const;
    glm::vec3 VoxelSize() const;
    bool MakeKey(const std::string& name, std::string& key) const;
    std::pair<std::string, std::string> CounterRecord(const char* name, int32_t value) const;
    void ReportArrows(std::vector<std::pair<std::string, std::string>> puts, std::vector<std::string> deletes,
                      std::vector<std::string> deletePrefixes);
    void ReportBoxes(std::vector<std::pair<std::string, std::string>> puts, std::vector<std::string> deletes,
                     std::vector<std::string> deletePrefixes);
    void ConvertOlderRecords(const glm::vec3& voxelSize);

    ManagerServices* m_core = nullptr;
    std::optional<ProjectIO::DBAccessor> m_db;
    std::vector<Arrow> m_arrows;
    std::vector<Box> m_boxes;
    int32_t m_arrowCount = 0;
    int32_t m_boxCount = 0;
    int32_t m_nextArrowId = 0;
    int32_t m_nextBoxId = 0;
    bool m_showing = true;
};
