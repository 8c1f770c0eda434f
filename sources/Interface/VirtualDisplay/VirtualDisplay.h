#pragma once

// The in-room screen that carries the 2-D interface: fourteen panels ("views"), each drawn from its own
// off-screen frame buffer as a textured panel placed relative to the user's head or a grabbable handle.
//
//   view  carries                               half height      angle share   mask
//   0     the top menu state's GUI (main panel)  h               a             1
//   1     navigation bar                         0.12            0.612 a       2
//   2, 3  right and left tool bar                0.08            0.4 a         256, 512
//   4, 5  right and left tool menu               0.4             0.4 a         8, 16
//   6     viewer podium bar                      0.15            0.8 a         2048
//   7     prompt                                 prompt height   0.65 a        128
//   8     tool list                              0.4             0.52 a        1024
//   9     wrist menu (on the first controller)   wrist size      wrist angle   32
//   10,11 radial menus of the second / first controller                       0
//   12,13 radial section markers (no frame buffer)                             0
//
// r is the display's radius (first size value), h its half height, a its angle. A view's GUI coordinates run
// from -aspect to +aspect in x and from -1 to +1 in y (y up). Pointer rays become hits on views
// (MenuViewIntersection) and GUI pointer events under the view's mask.
//
// Seen in a desktop window (SetDesktopWindow) rather than a headset, the display is laid out for the window: the
// tool menus, tool bars and tool list stand flat beside the main panel instead of turned towards the user, the
// whole group faces the desktop camera, centred in its view at the distance that fits it into the window with a
// margin, and each view's text is drawn at least k_desktopTextPixels window pixels large (a floor on the text
// engine's pixel sizes while the view is laid out and drawn, from the view's scale in the window).
//
// Everything runs on the frame thread, except the prompt's re-placement task (SetPromptHeight), which hands
// its matrix back under a mutex. Views outside 0 .. 13 and pointer ids other than 0 and 1 are refused
// (a miss, no effect) at every entry.

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

#include <glm/glm.hpp>

#include "Render/GUI/GUIElement.h"
#include "Render/GL/QVGLUtils.h"
#include "Render/Texture/QVTexture.h"
#include "Render/VR/QVVR.h"
#include "TsApi.h"

class InterfaceServices;
class InteractivePoint;

namespace QV
{
class Camera;
class FBO;
class Shader;
class QuadMesh;
class IMaterialFactory;
}

// The hit record of a pointing ray on the interface.
struct TS_API MenuViewIntersection
{
    static constexpr float k_miss = -3.4028235e38f;

    float distance = k_miss;           // ray parameter of the hit; below 0 means no hit
    glm::vec2 normalizedPosition{0.0f};  // -1 .. 1 on the panel, y up; (0, 0) after a miss
    int32_t view = 0;
    int32_t id = 0;
};

namespace VirtualDisplayLayout
{
constexpr float navigationBarHeight = 0.12f;
constexpr float navigationBarWidthMul = 0.612f;
constexpr float toolbarHeight = 0.08f;
constexpr float toolbarWidthMul = 0.4f;
constexpr float toolmenuHeightNormal = 0.4f;
constexpr float toolmenuWidthMulNormal = 0.4f;
constexpr float toolListHeightNormal = 0.4f;
constexpr float toolListWidthMulNormal = 0.4f;
constexpr float toolListDrawMul = 1.3f;
constexpr float toolmenuAngle = 0.8f;
constexpr float viewerPodiumHeight = 0.15f;
constexpr float viewerPodiumWidthMul = 0.8f;
constexpr float confirmationPromptHeight = 0.175f;
constexpr float confirmationPromptWidthMul = 0.65f;
constexpr float transitionSpeed = 5.0f;
constexpr float wristmenu_max_angle = 0.667f;
constexpr float wristmenu_max_aspect = 3.5f;
constexpr glm::vec2 wristmenu_size{0.08f, 0.02f};
constexpr glm::vec3 wristmenu_offset{0.0f, -0.25f, 0.05f};
constexpr int wristmenu_texture_height = 50;
constexpr glm::vec2 radialmenu_size{0.8f, 0.08f};
constexpr glm::vec3 radialmenu_offset{0.0f, 0.0f, 2.4f};
constexpr float radialmenu_max_angle = 0.1f;
constexpr float radialmenu_max_aspect = 1.0f;
constexpr int radialmenu_texture_height = 400;
}

class TS_API VirtualDisplay final
{
public:
    static constexpr int32_t k_viewCount = 14;
    static constexpr int32_t k_pointerCount = 2;
    static constexpr int32_t k_promptView = 7;
    static constexpr int32_t k_toolListView = 8;
    // The least size, in desktop-window pixels, of a text on the display (the typeface's em; its capitals then
    // stand 7 pixels high, its ascenders 8); a view shown so small that this would take more than
    // k_largestTextFloor of its own pixels keeps that many. The pages' buttons and captions are sized for text
    // this large at 1200 x 800: a larger floor overruns them.
    static constexpr int32_t k_desktopTextPixels = 9;
    static constexpr int32_t k_largestTextFloor = 40;

    VirtualDisplay();
    ~VirtualDisplay();
    VirtualDisplay(const VirtualDisplay&) = delete;
    VirtualDisplay& operator=(const VirtualDisplay&) = delete;

    // Creates every GPU resource (a context must be current). `columns` x `rows` is the surface grid, `size`
    // (r, h), `angle` a. The material factory and the last argument are not used.
    void Init(InterfaceServices* core, QV::IMaterialFactory* materials, int columns, int rows, const glm::vec2& size,
              float angle, const glm::ivec2& unused = glm::ivec2(0));
    // The handle that the user grabs to move the display (grab radius 0.1); disabled until the first placement.
    void SetHandleObject(const std::shared_ptr<InteractivePoint>& handle);
    std::shared_ptr<InteractivePoint> GetHandleObject() const { return m_handle; }
    void SetControllers(const QV::VR::IControllerPtr& first, const QV::VR::IControllerPtr& second);
    void SetEnabled(bool enabled);

    // Applies a pending reposition and advances the tool menu transitions.
    void Update(float dt);
    // Draws every visible view into the current target with `camera`. Without `keepStencil`, the prompt, the
    // viewer podium and the tool list mask the panels drawn after them.
    void Draw(const QV::Camera* camera, bool menuOpen, bool keepStencil = false);
    // Makes the view's frame buffer the drawing target for its GUI (cleared, viewport set, text engine sized);
    // UnBind flushes the text and restores the previous target (not the viewport).
    void Bind(int32_t view);
    void UnBind();

    glm::mat4 GetProjectionMatrix(int32_t view) const;
    QV::GUISurface GetSurface(int32_t view) const;
    QV::FBO* GetFrameBuffer(int32_t view);
    glm::ivec2 GetDPI() const { return m_dpi; }
    glm::vec2 GetSize() const { return m_size; }
    void SetScreenSize(const QV::ScreenBufferSizes& sizes) { m_screenSizes = sizes; }
    // The desktop window (frame buffer pixels) the desktop camera shows the display in; (0, 0) for a headset or no
    // window. A new size lays the display out again for it (a placement that is not locked follows at once).
    void SetDesktopWindow(const glm::ivec2& pixels);
    glm::ivec2 GetDesktopWindow() const { return m_desktopWindow; }
    // The least text height of the view in its own pixels (0 without a desktop window); GetSurface carries it.
    int32_t GetTextFloor(int32_t view) const { return ValidView(view) ? m_textFloor[size_t(view)] : 0; }
    // How much larger than at 1200 x 800 the view lays out its boxes measured in points (1 there, in larger
    // windows and in a headset): a smaller window raises its text floor, and the boxes grow with it so that the
    // texts fit them as they do at 1200 x 800. GetSurface carries it in the point scale.
    float GetLayoutScale(int32_t view) const
    {
        return ValidView(view) && m_layoutScale[size_t(view)] > 1.0f ? m_layoutScale[size_t(view)] : 1.0f;
    }

    // Placement.
    void ResetPosition(bool flatten = false, bool force = false);
    // Recomputes the panel matrices of views 0 to 7 and both tool-list candidates; returns the view 7 matrix.
    glm::mat4 UpdatePosition();
    void ResetSize();
    void SetIsLocationLocked(bool locked) { m_locationLocked = locked; }
    bool GetIsLocationLocked() const { return m_locationLocked; }
    void SetHandleObjectTransform(const glm::mat4& transform);
    // Dragging the handle by other means than the tool chain's mover: runs its grab and release callbacks once
    // each and keeps its held flag (and, once dragged, its grabbed flag) as the mover would.
    void SetIsHandleObjectDragged(bool dragged);
    bool HasHandleMenu() const;
    glm::mat4 GetViewerPodiumTransform() const;
    // The world transform of the main panel and of every panel that follows it.
    const glm::mat4& GetPlacement() const { return m_placement; }
    glm::mat4 GetBasePlacement() const;
    bool IsRepositionRequested() const { return m_repositionRequested; }
    bool IsPromptPlacementPending() const { return m_promptPending.load(std::memory_order_acquire); }
    // The panel matrix of a view relative to the placement (views 10 and 11 share one).
    glm::mat4 GetViewMatrix(int32_t view) const;

    // Views.
    void SetViewVisible(int32_t view, bool visible);
    bool IsViewVisible(int32_t view) const;
    void SetViewLocked(int32_t view, bool locked);
    bool IsViewLocked(int32_t view) const;
    void SetToolListPrimary(bool primary);
    bool GetIsToolListPrimary() const;
    void TransitionLeftToolMenu(int state, int anchor);
    void TransitionRightToolMenu(int state, int anchor);
    float GetToolMenuProgress(bool left) const { return left ? m_leftMenu.progress : m_rightMenu.progress; }
    void ChangeWristMenuWidthHeight(float fraction);
    void SetPromptHeight(float height, bool reposition = true);
    float GetPromptHeight() const { return m_promptHeight; }
    void SetForcePromptFocus(bool force) { m_forcePromptFocus = force; }
    float GetAspect(int32_t view) const;

    // Radial menus; `first` means the first controller.
    void SetRadialTransform(const glm::mat4& transform, bool first);
    glm::mat4 GetRadialTransform(bool first) const;
    void SetActiveRadialSections(bool first, int mask);
    void SetSelectedRadial(int section, bool first);
    void StartScaleTimer(bool first);

    // The main group of panels fades in over 500 ms from now.
    void TrigerFadeOut();

    // Pointing.
    MenuViewIntersection GetIntersection(const QV::VR::IControllerPtr& controller, bool includeMenu = true);
    MenuViewIntersection GetIntersection(const glm::vec3& origin, const glm::vec3& direction, int id,
                                         bool includeMenu, bool includeBars = false);
    // The short test of views 1, 0 and 9.
    MenuViewIntersection GetIntersection(const glm::vec3& origin, const glm::vec3& direction, int id);
    void CursorMove(const MenuViewIntersection& hit);
    // Whether the pointer holds a press on any view (a drag under way).
    bool IsPointerPressed(int id) const;
    void CursorDown(const MenuViewIntersection& hit);
    void CursorUp(const MenuViewIntersection& hit);
    void CursorScroll(const MenuViewIntersection& hit, int amount);
    void ReleaseCursor(int id);
    void HideCursor(int id);
    int32_t GetPrevIntersection(int id) const;
    static int32_t GetMask(int view);
    // Draws both pointers' cursors into the bound view's frame buffer.
    void DrawCursor(int view);
    bool IsCursorHidden(int view, int id) const;

private:
    struct ToolMenuTransition
    {
        float progress = 1.0f;
        int anchor = 0;
        int state = 1;
    };
    struct RadialState
    {
        glm::mat4 transform{1.0f};
        int selected = -1;
        uint32_t activeSections = 0;
        uint64_t scaleStart = 0;
    };

    static bool ValidView(int32_t view) { return view >= 0 && view < k_viewCount; }
    static bool ValidPointer(int id) { return id >= 0 && id < k_pointerCount; }
    static size_t Slot(int32_t view, int id) { return size_t(view) * 2 + size_t(id); }

    bool IsSpatialReality() const;
    bool IsDesktopLayout() const;
    // The panel matrix (relative to the placement) of a side view at its full size: the right or left tool bar
    // (view 2), tool menu (4) or tool-list candidate (8).
    glm::mat4 SideBase(int32_t view, bool left) const;
    // The half width and half height of a view's panel, display units.
    glm::vec2 PanelHalfSize(int32_t view) const;
    // The distance from the desktop camera and the point of the group (panel coordinates) it looks at, so that
    // the main panel and the views beside and below it fit the window; then the text floors for that distance.
    // `reference` is the distance for a 1200 x 800 window with the same camera, which the pages are laid out for.
    void FitDesktopView(const QV::Camera& camera, float& distance, glm::vec2& centre, float& tanY,
                        float* reference = nullptr) const;
    void UpdateTextFloors();
    bool IsHidden(int32_t view) const { return m_hidden[size_t(view)]; }
    float FrameBufferWidthBase() const;
    // Sets the view's size; its frame buffer is made (and cleared) the first time the view is drawn into or
    // shown, so that a process that never shows a panel (a picture of a project) allocates none of them.
    void CreateFrameBuffer(int32_t view, int width, int height);
    // The view's frame buffer at its set size, made now when it is not yet; null when it cannot be made.
    QV::FBO* RealizeFrameBuffer(int32_t view);
    // The view's set size, made or not.
    void GetFrameBufferSize(int32_t view, int32_t& width, int32_t& height) const;
    // What a head placement is worked out from, read on the frame thread, which moves the camera and the world:
    // the prompt's placement task works on a copy taken when it is queued.
    struct HeadInputs
    {
        bool spatialReality = false;
        bool wallMounted = false;
        glm::vec3 world{0.0f};
        bool hasCamera = false;
        glm::vec3 position{0.0f};
        glm::vec3 direction{0.0f};
        glm::mat4 base{1.0f};
        // In a desktop window the group faces the camera, fitted to the window: placed when the inputs are taken.
        bool desktop = false;
        glm::mat4 desktopPlacement{1.0f};
    };
    HeadInputs TakeHeadInputs() const;
    static glm::mat4 ComputeHeadPlacement(const HeadInputs& inputs, bool flatten);
    glm::mat4 ComputeHeadPlacement(bool flatten) const { return ComputeHeadPlacement(TakeHeadInputs(), flatten); }
    void AdvanceToolMenu(ToolMenuTransition& menu, int32_t view, float step);
    void DrawPanel(int32_t view, const glm::mat4& world, const glm::mat4& viewProjection, float x, float y,
                   float angle);
    float PanelTest(float halfWidth, float halfHeight, const glm::mat4& world, const glm::vec3& origin,
                    const glm::vec3& direction, glm::vec2& position) const;
    void Record(int32_t view, int id, float t, const glm::vec2& position);
    MenuViewIntersection ShortTest(const glm::vec3& origin, const glm::vec3& direction, int id);
    template <typename Event>
    void Publish(const Event& event, int32_t view);

    InterfaceServices* m_core = nullptr;

    GLuint m_gridVertices = 0;
    GLuint m_gridIndices = 0;
    uint32_t m_indexCount = 0;
    QV::Shader* m_panelShader = nullptr;
    GLint m_sizeLocation = -1;
    GLint m_angleLocation = -1;
    GLint m_curvedLocation = -1;
    QV::Shader* m_cursorShader = nullptr;
    std::unique_ptr<QV::QuadMesh> m_cursorQuad;
    QV::TexturePtr m_cursorTexture;
    QV::TexturePtr m_radialTexture;

    std::array<std::unique_ptr<QV::FBO>, k_viewCount> m_frameBuffers;
    // Each view's set size and whether its frame buffer still has to be made at it.
    std::array<glm::ivec2, k_viewCount> m_frameSizes{};
    std::array<bool, k_viewCount> m_framePending{};
    std::array<bool, k_viewCount> m_hidden{};
    std::array<bool, k_viewCount> m_locked{};
    std::array<float, k_viewCount> m_aspect{};

    bool m_repositionRequested = false;
    bool m_flattenRequested = false;
    GLint m_savedBinding = 0;

    glm::mat4 m_placement{1.0f};
    mutable std::mutex m_basePlacementMutex;
    glm::mat4 m_basePlacement{1.0f};
    glm::mat4 m_wristPose{1.0f};
    glm::mat4 m_headFrame{1.0f};

    // Views 0 to 9, then views 10 and 11 together; the tool list's two candidates.
    std::array<glm::mat4, 11> m_panel{};
    glm::mat4 m_toolListRight{1.0f};
    glm::mat4 m_toolListLeft{1.0f};

    float m_promptHeight = VirtualDisplayLayout::confirmationPromptHeight;

    std::array<glm::vec2, k_viewCount * 2> m_lastPosition{};
    std::array<bool, k_viewCount * 2> m_cursorHidden{};
    std::array<bool, k_viewCount * 2> m_pressed{};
    std::array<bool, k_viewCount * 2> m_hovered{};
    std::array<int32_t, k_pointerCount> m_currentView{{-1, -1}};

    glm::vec2 m_size{1.175f, 0.4f};
    float m_angle = 0.5f;
    glm::vec2 m_wristSize = VirtualDisplayLayout::wristmenu_size;
    float m_wristAngle = VirtualDisplayLayout::wristmenu_max_angle;
    glm::ivec2 m_dpi{72, 72};
    QV::ScreenBufferSizes m_screenSizes{};
    glm::ivec2 m_desktopWindow{0};
    // Of the last desktop placement: the camera's distance to the panels' plane and its half-angle tangent up.
    float m_desktopDistance = 0.0f;
    float m_desktopTanY = 0.0f;
    float m_referenceDistance = 0.0f;
    std::array<int32_t, k_viewCount> m_textFloor{};
    std::array<float, k_viewCount> m_layoutScale{};

    uint64_t m_fadeStart = 0;
    bool m_fadeStarted = false;

    glm::vec3 m_handleOffset{0.0f};
    glm::mat4 m_handleMatrix{1.0f};
    glm::mat4 m_handleInverse{1.0f};
    std::shared_ptr<InteractivePoint> m_handle;

    QV::VR::IControllerPtr m_first;
    QV::VR::IControllerPtr m_second;

    bool m_locationLocked = false;
    ToolMenuTransition m_leftMenu;
    ToolMenuTransition m_rightMenu;
    RadialState m_radialFirst;
    RadialState m_radialSecond;

    std::atomic<bool> m_promptPending{false};
    bool m_forcePromptFocus = true;
    // Shared with the prompt's re-placement task, which must not outlive the display.
    std::shared_ptr<std::atomic<int>> m_pendingTasks = std::make_shared<std::atomic<int>>(0);
};
