#pragma once

// The labels of a project: the names a user can place (the available labels) and the labels placed in the
// volume, each a name shown at a point, optionally with a leader line to a second anchor, drawn at a size
// given by its scale.
//
// Store (keys after "<experiment>::"): "labels::<anything>" holds one available name; a placed label is
// "labelInstancesScaledLeadEnabled::" + its label key (LabelKey), positions divided by the project's
// "voxelSize". Two older placed forms ("labelInstancesScaled::", "labelInstances::") are converted at load.
//
// Writes happen at once, unless "demoMode" is set, the multiplayer client is active or a learning module
// runs (CanWrite); every change is reported to the multiplayer client all the same.
//
// Placed labels live in stable nodes: a pointer handed out by GetNearestLabel stays valid while a drag holds
// it, also across a reload from the room's state (the node then holds the reloaded label or, when the list
// shrank, a retired copy that no longer belongs to the list).
//
// The calls a project makes of it (InjectDB, Update) are virtual: tests watch them through a recording kind
// made by the scene object factory (Scene/Projects/SceneObjectFactory.h).

#include <cstdint>
#include <ctime>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <boost/filesystem/path.hpp>
#include <glm/glm.hpp>

#include "SceneObjects/InteractiveObject/ManagerServices.h"
#include "ProjectFileIO/DBAccessor.h"
#include "Framework/QVRecords.h"
#include "Render/TextEngine/LabelPicture.h"
#include "TsApi.h"

class IAnnotatedProject;
class IGeometryRenderer;
class ITransformation;
class LabelTextureFactory;

class TS_API LabelManager
{
public:
    using PlacedLabelInfo = LabelManagerRecords::PlacedLabelInfo;
    using PlacedLeaderLabelInfo = LabelManagerRecords::PlacedLeaderLabelInfo;

    static constexpr int32_t k_labelVersion = 3;
    static constexpr float k_migratedScale = 0.0005f;
    static constexpr float k_pickDistance = 0.04f;
    // Names that arrive with the room's labels get their pictures at most this many per frame.
    static constexpr int k_newPicturesPerFrame = 8;
    // Labels from the room with longer names (or positions that are not finite) are dropped.
    static constexpr size_t k_maxRoomTextBytes = 1024;

    explicit LabelManager(ManagerServices* core);
    virtual ~LabelManager();
    LabelManager(const LabelManager&) = delete;
    LabelManager& operator=(const LabelManager&) = delete;

    // The label key: the text, then X "_" Y "_" Z "_scale:" S in the six-decimal fixed form of the stored
    // position (already divided by the voxel size) and the scale. The short key of the oldest form lacks
    // "_scale:" S.
    static std::string LabelKey(const std::string& text, const glm::vec3& stored, float scale);
    static std::string ShortLabelKey(const std::string& text, const glm::vec3& stored);
    static bool HasLeader(const PlacedLeaderLabelInfo& label) { return label.secondPosition != label.position; }

    // [SECTION] Loading and the name list

    virtual void InjectDB(const ProjectIO::DBAccessor& db);
    // Names and placed labels from the store, converting the older forms and dropping placed labels whose
    // name is not available. A manager without Core loads no names and leaves the placed labels alone.
    void LoadLabelsFromDB();
    // Replaces both lists (an exercise's) without touching the store.
    void LoadLabels(const std::vector<std::string>& names, const std::vector<PlacedLeaderLabelInfo>& placed = {});

    std::vector<std::string> GetAvailableLabels() const { return m_availableLabels; }
    size_t GetAvailableLabelsSize() const { return m_availableLabels.size(); }
    int32_t GetCurrentLabelIndex() const { return m_currentLabelIndex; }
    void SetCurrentLabelIndex(int32_t index);
    void SwitchToNextLabel();
    void SwitchToPreviousLabel();
    std::string GetCurrentLabelText() const;
    LabelTextureRef GetCurrentLabel() const;
    std::pair<bool, bool> GetAreMenusDirty() const { return m_areMenusDirty; }
    void SetAreMenusDirty(const std::pair<bool, bool>& dirty) { m_areMenusDirty = dirty; }
    std::vector<PlacedLeaderLabelInfo> GetPlacedLabels() const;

    // Whether a change of a placed label is written to the store now; whether an exercise runs.
    bool CanWrite() const;
    bool IsExerciseMode() const;

    // [SECTION] Placing, editing and picking (positions in project space unless said otherwise)

    void PlaceLabel(const glm::vec3& position, float scale);
    void MoveLabel(PlacedLeaderLabelInfo* label, bool secondAnchor, const glm::vec3& position);
    void MoveLabelExercise(PlacedLeaderLabelInfo* label, const glm::vec3& position);
    void SaveMovedLabel(PlacedLeaderLabelInfo* label, const glm::vec3& previousPosition);
    void DeleteLabel(PlacedLeaderLabelInfo label);
    void ClearLabels();
    // The label with an anchor closest to `point` (room space) and nearer than 0.04; null when none.
    PlacedLeaderLabelInfo* GetNearestLabel(const glm::vec3& point, const ITransformation* transformation);
    bool GetIsNearestSecondAnchor(const PlacedLeaderLabelInfo* label, const glm::vec3& point,
                                  const ITransformation* transformation) const;

    // [SECTION] Name files: one name and "," per line; the import adds unknown names under time-stamped keys.

    bool DumpCSV(const boost::filesystem::path& file) const;
    bool IngestCSV(const boost::filesystem::path& file);
    // The source of the import's UTC time stamps: the system clock, unless replaced (null restores it).
    static void SetClock(std::function<std::time_t()> clock);

    // [SECTION] Frame

    // Takes over the room's labels when the world state was replaced, draws the labels when "showLabels" is
    // set, and keeps the current index inside the name list.
    virtual void Update(IAnnotatedProject* project, IGeometryRenderer* renderer, LabelTextureFactory* labels);

    const ProjectIO::DBAccessor* GetInjectedDB() const { return m_db ? &*m_db : nullptr; }

private:
    using LabelNode = std::shared_ptr<PlacedLeaderLabelInfo>;

    glm::vec3 GetVoxelSize() const;
    std::string ExperimentKey(const std::string& name) const;
    void WriteLabel(const PlacedLeaderLabelInfo& stored);
    void DeleteStoredLabel(const std::string& text, const glm::vec3& stored, float scale);
    void ReportChange();
    void BuildLabelTexture(const std::string& name, bool leader);
    bool CanRenderPictures() const;
    // Replaces the placed list, reusing the existing nodes in order and retiring those left over.
    void ReplacePlacedLabels(std::vector<PlacedLeaderLabelInfo> labels);
    void RetireNode(size_t index);
    void TakeOverRoomState();
    void DrawLabels(IAnnotatedProject* project, IGeometryRenderer* renderer);

    std::optional<ProjectIO::DBAccessor> m_db;
    ManagerServices* m_core;
    std::vector<LabelNode> m_placedLabels;
    std::vector<LabelNode> m_retiredLabels;
    std::vector<std::string> m_availableLabels;
    std::map<std::string, LabelTextureRef> m_labelTextures;
    std::map<std::string, LabelTextureRef> m_leaderLabelTextures;
    std::pair<bool, bool> m_areMenusDirty{true, true};
    int32_t m_currentLabelIndex = 0;
    std::unique_ptr<LabelPictureRenderer> m_pictureRenderer;
};
