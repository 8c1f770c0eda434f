#pragma once

// The hand work of the skeleton tracing tool. Each trigger press places a skeleton vertex at the pointer tip
// and links it to the one placed before, so a chain of presses draws a branch; a press on an existing vertex
// continues from it, holding the trigger on a vertex for a second moves it, holding the trigger for a second
// while tracing ends the branch. While the grip is held the vertices the pointer sweeps over with the trigger
// down are deleted. Further modes (chosen on the tool's page) retype swept vertices, set a Sholl origin and
// radius, or link helper nodes (the project's counting points) along shortest paths of a helper graph.
//
// Assisted tracing (the hand's "assistedTracingCh.R" / ".L" is 1..4): every frame in Idle and Tracing a square
// slice of the volume ahead of the tip (side patchSize / 2) is rendered, one colour channel read back and the
// bright structure's centre and radius found (SWCPatchDetector); presses then insert there with that radius,
// and none at all while the patch shows no structure (NaN radius).
//
// The skeleton belongs to the current project's SWCManager; the tool keeps no project. Positions handed to the
// manager are project coordinates, radii of new vertices room units divided by the project's scale and the
// skeleton's scale.
//
// Threads: everything runs on the frame thread except the helper-graph job, a thread the logic owns (joined
// before the next job and at destruction). The job holds m_lock for its whole run; SetMode only tries the lock,
// so mode changes asked for meanwhile are dropped and the frame never waits. The job works on its own share of
// the manager and on points copied on the frame thread. Shortest paths under the pointer are searched on the
// manager's own background thread; their results come back on the frame thread.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <glm/glm.hpp>

#include "Render/GL/QVFBO.h"
#include "Render/Texture/QVTexture.h"
#include "Toolchain/Components/SWCTool/SWCPatchDetector.h"
#include "Toolchain/ToolComponent.h"
#include "TsApi.h"

class ToolServices;
class SWCManager;
class SWCToolScene;

class TS_API SWCToolLogic : public ToolComponent
{
public:
    enum Mode : int
    {
        Idle = 0,
        Hover = 1,
        Delete = 2,
        Tracing = 3,
        Move = 4,
        TracesHidden = 5,
        EditType = 6,
        Sholl = 7,
        Linking = 8,
        LinkTrace = 9,
    };
    static constexpr float k_holdSeconds = 1.0f;
    static constexpr float k_hoverReach = 0.01f;
    static constexpr float k_radiusToDialIndex = 333.33334f;

    explicit SWCToolLogic(Tool* owner);
    ~SWCToolLogic() override;

    bool OnPress(QV::VR::IControllerPtr controller, QV::VR::IControllerPtr other,
                 QV::VR::IController::Button button) override;
    bool OnUnpress(QV::VR::IControllerPtr controller, QV::VR::IControllerPtr other,
                   QV::VR::IController::Button button) override;
    bool OnTouch(QV::VR::IControllerPtr controller, QV::VR::IControllerPtr other,
                 QV::VR::IController::Button button) override;
    bool OnUntouch(QV::VR::IControllerPtr controller, QV::VR::IControllerPtr other,
                   QV::VR::IController::Button button) override;
    // Loads the radial icons and enters Idle; the element is not read.
    void LoadParameters(const pugi::xml_node& node) override;
    void Update(float dt) override;
    bool IsInert() const override { return false; }

    // Sets the radial buttons for the mode and switches to it; dropped while the helper-graph job runs.
    void SetMode(int mode);
    int GetMode() const { return m_mode; }
    int GetSwcType() const { return m_swcType; }
    void SetSwcType(int type) { m_swcType = type; }
    bool IsCalculating() const { return m_calculating.load(); }
    int64_t GetCurrentNode() const { return m_currentNode; }
    int64_t GetHoveredNode() const { return m_hoveredNode; }
    // The radius of the next vertex (room units) and, with assisted tracing, where it goes (project units).
    float GetRadius() const { return m_radius; }
    const glm::vec3& GetSnappedPosition() const { return m_snappedPosition; }
    // The hand's assisted-tracing channel, 0 when off.
    int GetAssistedChannel() const;

    // Linking mode's helper graph: started at most once until reset. A reset waits for a running job (the page
    // keeps its controls inactive meanwhile) and clears the graph.
    void ResetHelperGraph();
    void StartHelperGraphJob();
    // Waits for a running helper-graph job.
    void WaitForHelperGraphJob();

    // The radial actions.
    void ToggleLinkingMode();
    void FinishSegment();
    void ToggleTraces();
    void ToggleGraph();
    void ToggleDirectLinking();
    void DeleteTrace();
    void AcceptTrace();
    void UndoTraceStep();

    // The first entry of "swcTypes" ("num:name;..."): its number; 0 (logged) when it is not a number.
    static int FirstSwcType(const std::string& types);
    // Where a detection in the patch lies: the tip plus the detected centre's offset, columns along the patch
    // frame's x axis (column 256 on the tip's line) and rows along its -z axis (row 0 at the tip), the image
    // spanning half the patch size.
    static glm::vec3 SnappedPosition(const glm::vec3& tip, const glm::mat4& patchFrame, float patchSize,
                                     const PatchDetection& detection);

private:
    ToolServices* GetCore() const;
    SWCToolScene* GetSwcScene() const;
    QV::VR::IControllerPtr GetController() const;
    bool IsPrimaryHand() const;
    float ProjectScale() const;
    bool RadiusUsable() const;
    // Press position: the tip, or the snapped position while assisted tracing is on.
    glm::vec3 PressPosition(const QV::VR::IControllerPtr& controller) const;
    glm::vec3 SearchPoint(const QV::VR::IControllerPtr& controller) const;
    glm::mat4 ControllerPoseInRoom(const QV::VR::IControllerPtr& controller) const;
    glm::mat4 PatchMatrix(const QV::VR::IControllerPtr& controller) const;
    int64_t InsertVertex(SWCManager& skeleton, const QV::VR::IControllerPtr& controller);
    void TurnDialTo(const SWCManager& skeleton, int64_t vertex);
    void UpdateHover(SWCManager& skeleton, const QV::VR::IControllerPtr& controller);
    void SearchPathToHovered(SWCManager& skeleton);
    void ApplyRadialLayout(int mode);
    void UpdateSholl(SWCManager& skeleton, const QV::VR::IControllerPtr& controller);
    void UpdateCutPlane(const QV::VR::IControllerPtr& controller);
    void DrawPreview(SWCManager& skeleton, const QV::VR::IControllerPtr& controller);
    void DrawRadiusPreview(const QV::VR::IControllerPtr& controller, const glm::ivec4& tipColour);
    void RunAssistedTracing(const QV::VR::IControllerPtr& controller, int channel);
    void ShowLinkingProgress(SWCManager& skeleton);
    void ShowMessage(const std::string& text, int durationMs) const;
    void PressLinking(SWCManager& skeleton, const QV::VR::IControllerPtr& controller);
    void ReleaseLinkTrace(SWCManager& skeleton, const QV::VR::IControllerPtr& controller);

    int64_t m_currentNode = -1;
    int64_t m_hoveredNode = -1;
    float m_radius = 0.01f;
    std::vector<int64_t> m_path;
    int m_mode = Idle;
    int m_previousMode = Idle;
    glm::vec3 m_snappedPosition{0.0f};
    bool m_triggerHeld = false;
    float m_holdTime = 0.0f;
    bool m_touchpadTouched = false;
    bool m_helperGraphStarted = false;
    int64_t m_lastHoveredNode = -1;
    int64_t m_pathStartNode = -1;
    int m_swcType = 0;
    bool m_linkingActive = false;
    // The radial menu is made after the logic: the first layout waits for the first frame.
    bool m_radialLaidOut = false;

    QV::TexturePtr m_showIcon;
    QV::TexturePtr m_hideIcon;
    QV::TexturePtr m_checkIcon;
    QV::TexturePtr m_nextIcon;
    QV::TexturePtr m_deleteIcon;
    QV::TexturePtr m_undoIcon;
    QV::TexturePtr m_directLinkIcon;
    QV::TexturePtr m_directLinkOffIcon;

    // Assisted tracing: the patch image (made at first use, in the GL context) and its read-back.
    QV::FBO m_patchFrameBuffer;
    bool m_patchFrameBufferReady = false;
    std::vector<uint8_t> m_readBack;
    SWCPatchDetector m_detector;

    // Written by a path search's completion or the job, read by the frame.
    std::shared_ptr<std::atomic<bool>> m_pathNotFound = std::make_shared<std::atomic<bool>>(false);
    std::atomic<bool> m_calculating{false};
    std::atomic<int64_t> m_connectionsFound{0};
    // The running job's node count, fixed on the frame thread before it starts.
    size_t m_jobNodeCount = 0;
    std::mutex m_lock;
    std::thread m_helperJob;
};
