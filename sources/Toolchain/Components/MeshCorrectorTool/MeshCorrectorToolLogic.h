#pragma once

// The hand work of the mesh corrector, which edits the surface meshes of the current project in four modes:
// Split Mode cuts one mesh in two along the plane of the controller (its up axis is the plane's normal), Merge
// Mode joins two meshes into one, Delete Mode removes a mesh, and Brush Mode paints the vertices of one mesh into
// up to eight partitions (grip with trigger erases them) and then breaks it into one mesh per partition. A change
// is shown first and then accepted (the radial "Save Changes", or "Yes" in the prompt) or discarded ("Reset", or
// "No"); only an accepted change reaches the project's store, and a mesh it replaces leaves the store only once
// its successors were written.
//
// The geometry runs on the shared task pool's workers (MeshCorrectorGeometry); what a task finds is applied on
// the frame thread by its completion, so the tool's members change on the frame thread only. While a task runs
// the state is Busy. Every operation counts itself into the mesh manager's pending meshes until it ends, and
// every mesh it adds until the mesh is in the set, so that MeshManager::IsLoading guards the tool meanwhile.
//
// The brush marks live in the mesh's vertex buffer on the GPU: the mesh set's brush pass writes them while the
// tool asks for it (SurfaceMesh::RequestBrushPass with MeshSet::SetBrushSphere), and the partition split reads
// them back.
//
// Frame thread only.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <glm/glm.hpp>

#include "Render/Texture/QVTexture.h"
#include "Toolchain/Components/MeshCorrectorTool/MeshCorrectorGeometry.h"
#include "Toolchain/ToolComponent.h"

class ToolServices;
class MeshManager;
class MeshSet;
class SurfaceMesh;

enum class MeshCorrectorState : int32_t
{
    SplitSelect = 0,       // the trigger takes the mesh under the laser
    SplitCut = 1,          // the cut plane follows the controller; the trigger cuts
    SplitPending = 2,      // the halves are shown, the source hidden: accept or discard
    Busy = 3,              // a task runs
    MergeSelectFirst = 4,  // the trigger takes the first mesh
    MergeSelectSecond = 5, // the trigger takes the second mesh and joins them
    MergePending = 6,      // the joined mesh is shown beside its sources: accept or discard
    DeleteSelect = 7,      // the trigger takes the mesh to delete
    DeletePending = 8,     // the prompt for the deletion is up
    BrushSelect = 9,       // the trigger takes the mesh to paint
    BrushPaint = 10,       // the trigger paints, grip with trigger erases
};

class TS_API MeshCorrectorToolLogic : public ToolComponent
{
public:
    static constexpr const char* k_promptMessage = "Would you like to save the changes made to the mesh?";
    static constexpr const char* k_promptTitle = "Accept changes?";
    static constexpr float k_laserLength = 100.0f;
    static constexpr float k_laserWidth = 0.002f;

    explicit MeshCorrectorToolLogic(Tool* owner);
    ~MeshCorrectorToolLogic() override;

    bool OnPress(QV::VR::IControllerPtr controller, QV::VR::IControllerPtr other,
                 QV::VR::IController::Button button) override;
    bool OnUnpress(QV::VR::IControllerPtr controller, QV::VR::IControllerPtr other,
                   QV::VR::IController::Button button) override;
    // Loads the icons and sets the first radial layout; the element is not read.
    void LoadParameters(const pugi::xml_node& node) override;
    void Update(float dt) override;
    bool IsInert() const override { return false; }
    // True with a current project that has no meshes, none on their way and nothing pending.
    bool IsUnavailable() const override;

    // The modes (radial actions): each settles the state by the state it leaves, then sets its radial layout.
    void EnterSplitMode();
    void EnterMergeMode();
    void EnterDeleteMode();
    void EnterBrushMode();
    // Accepts the pending split, merge, deletion or brush edit ("Save Changes", "Yes").
    void SaveChanges();
    // Discards it ("Reset", "No").
    void ResetChanges();
    // Unselects and shows the chosen meshes (in the brush states also clearing their brush marks) and forgets them.
    void ClearSelection();
    void ShowAcceptPrompt();
    // The laser: the mesh under it becomes the hand's mesh of the mesh manager.
    void UpdateHover();
    // The cut disc at the pointer tip (cut preview), or the brush sphere, with the brush pass while painting.
    void DrawToolGeometry(bool cutPreview);
    // The current project switched between the bound and the attached one: the selection of the one left is
    // given up (once no task runs).
    void OnWristSelection();
    // The projects changed: Split Mode, nothing chosen, the palette from its start.
    void ResetTool();
    // In BrushPaint: the painted partition, 0 to 7 wrapping.
    void IncrementPartition();
    void DecrementPartition();

    MeshCorrectorState GetState() const { return m_state; }
    const std::vector<std::shared_ptr<SurfaceMesh>>& GetSelection() const { return m_selection; }
    // The halves of the split waiting for its acceptance.
    std::shared_ptr<SurfaceMesh> GetPositiveHalf() const { return m_positiveHalf; }
    std::shared_ptr<SurfaceMesh> GetNegativeHalf() const { return m_negativeHalf; }
    int32_t GetColorCounter() const { return m_colorCounter; }
    bool IsPainting() const { return m_triggerHeld; }
    bool IsErasing() const { return m_gripHeld; }

private:
    // How a mode entry treats the state it leaves.
    enum class ModeEntry
    {
        Keep,        // state unchanged, layout set
        Set,         // state set, layout set
        ClearSet,    // the selection cleared under the old state, then the state set
        SetClear,    // the state set, then the selection cleared
        Guarded,     // a pending change: refused while meshes are pending, else discarded
        Ignore,      // nothing at all
    };
    void EnterMode(MeshCorrectorState target, int column);
    void SetModeLayout(MeshCorrectorState mode);
    void SetButton(int32_t direction, const char* label, const QV::TexturePtr& icon, void (MeshCorrectorToolLogic::*action)());
    void SetPartitionButtons();

    ToolServices* GetCore() const;
    // The current project's mesh set and manager (null without a current project or its set).
    std::shared_ptr<MeshSet> CurrentSet() const;
    MeshManager* CurrentManager() const;
    // The manager of the project whose set this is, while that project is open (null once it closed).
    MeshManager* ManagerOfSet(const std::shared_ptr<MeshSet>& set) const;
    // Drops a mesh's unsaved mark (it leaves the set or became part of a change).
    static void ForgetUnsaved(MeshSet& set, SurfaceMesh& mesh);
    glm::mat4 RoomPose(const QV::VR::IControllerPtr& controller) const;
    glm::vec3 RoomPosition(const QV::VR::IControllerPtr& controller) const;
    // The brush and disc radius from the scene's dial.
    float BrushRadius() const;
    // The brush sphere's centre: the pointer tip in the room.
    glm::vec3 BrushCentre(const QV::VR::IControllerPtr& controller) const;

    void StartSplit();
    void StartMerge();
    void StartPartition(const std::shared_ptr<SurfaceMesh>& mesh);
    void FinishPartitionSave();
    // Ends a save: the selection cleared, the mode's state and layout back, the operation's pending count taken.
    void EndOperation(MeshManager* manager, MeshCorrectorState mode);
    void ReverseForPreviousProject();

    // While a task (or a save) of this tool is in flight; completions check it before touching the tool.
    std::shared_ptr<int> m_lifetime = std::make_shared<int>(0);
    std::vector<MeshCutPlane> m_cutPlanes;
    std::vector<std::shared_ptr<SurfaceMesh>> m_selection;
    std::shared_ptr<SurfaceMesh> m_positiveHalf;
    std::shared_ptr<SurfaceMesh> m_negativeHalf;
    bool m_gripHeld = false;
    bool m_triggerHeld = false;
    int32_t m_colorCounter = 0;
    MeshCorrectorState m_state = MeshCorrectorState::SplitSelect;
    bool m_radialBound = false;
    bool m_wristPending = false;

    // A partition split whose parts are on their way into the set: saved once all of them are there.
    struct PartitionSave
    {
        std::shared_ptr<MeshSet> set;
        std::string sourceName;
        std::vector<std::shared_ptr<SurfaceMesh>> parts;
    };
    std::unique_ptr<PartitionSave> m_partitionSave;

    QV::TexturePtr m_splitIcon;
    QV::TexturePtr m_mergeIcon;
    QV::TexturePtr m_eraseIcon;
    QV::TexturePtr m_eraseVerticesIcon;
    QV::TexturePtr m_resetIcon;
    QV::TexturePtr m_checkIcon;
    QV::TexturePtr m_previousIcon;
    QV::TexturePtr m_nextIcon;
};
