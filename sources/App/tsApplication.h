#pragma once

// The application object: start-up (file system, build information, the objects of Core), the per-frame update,
// frame drawing, off-screen renders and shut-down. One lives inside ExecutionDriver; the front end reaches it
// through ExecutionDriver::GetApp.
//
// Every manager is reached through Core, and only the ones this engine has are created; the steps for the
// others are skipped at their places in the orders. Not copyable: a copy would share the owned pointers and
// a second Free would delete them twice.

#include <memory>
#include <string>

#include "DataLibraries/Cards/CardManager.h"
#include <vector>

#include <glm/glm.hpp>
#include <glm/gtc/quaternion.hpp>

#include "Volumes/Raster.h"
#include "Render/GL/QVFBO.h"
#include "Render/Shader/FxaaFilter.h"
#include "Render/VR/QVVR.h"
#include "TsApi.h"

struct GLFWwindow;
class AboutJSONParser;
class ProfilerOverlay;
class TextConsole;
struct ServerInfo;
class TrackballCameraController;
class Core;
class Toolchain;
class HUDToolNotices;
class UsageReporter;
class VersionChecker;
class VRSelector;
namespace QV
{
class CameraFreeFlightController;
class Model;
namespace BasicEvents
{
struct OnCharEvent;
struct OnJoystickMoveEvent;
struct OnKeyEvent;
struct OnMouseButtonEvent;
struct OnMouseMoveEvent;
struct OnScrollEvent;
}
}
namespace VoiceCmd
{
class VoiceCommandManager;
}


// The compiled-in build number; it does not read "buildInfo.txt".
TS_API int GetBuildNumber();

// The colour 0xAARRGGBB as "rrggbbaa", lower case.
TS_API std::string argbInt2rgbaHexStr(const int& argb);

class BaseProject;

// The order in which the volume projects are drawn for an eye at `eye`: farther first, the bound one first
// on a tie.
TS_API std::vector<BaseProject*> ProjectDrawOrder(BaseProject* bound, BaseProject* attached, const glm::vec3& eye);
// Where the thumbnail camera stands for a stack of that extent (it looks at (0, 0, 1.4)).
TS_API glm::vec3 ThumbnailCameraPosition(const glm::vec3& stackSize);

class TS_API tsApplication
{
public:
    // The last skybox id before the first view: no id, so the first view always counts as a change.
    static constexpr int k_noSkyboxId = -0x7fffffff;

    tsApplication();
    virtual ~tsApplication();
    tsApplication(const tsApplication&) = delete;
    tsApplication& operator=(const tsApplication&) = delete;

    // One perspective view of that size into the second frame buffer, read back as GrabScreen does. Sizes <= 0
    // or above the GL texture limit give an empty raster and a log line.
    virtual Raster OffScreenRender(glm::tvec2<int> size, bool alpha, float fieldOfView, bool anaglyph);
    // Equirectangular panoramas from six 90-degree cube faces around the camera, each an OffScreenRender.
    // Stereo: face size size.y / 4, "videoCaptureMode" "Stereo 180" gives 2f x 2f per eye (else 4f x 2f), eye 0
    // in the lower half. Mono: face size size.x / 4, 4f x 2f. The camera is left at (0, 1, 2) looking along +y.
    // A face size of 0, or a sample table that does not fit in memory, gives an empty raster and a log line.
    virtual Raster OffScreenRenderStereoVR(glm::tvec2<int> size, bool unused);
    virtual Raster OffScreenRenderMonoVR(glm::tvec2<int> size, bool unused);
    // Reads the colour texture bound to the active unit: RGB8 (RGBA8 with alpha), row 0 at the bottom, rows
    // padded to four bytes.
    virtual Raster GrabScreen(glm::tvec2<int> size, bool alpha);
    // The room from its centre into six 512 x 512 faces, written as "xp.tga", "xn.tga", "yp.tga", "yn.tga",
    // "zp.tga", "zn.tga" (uncompressed, bottom row first, BGR) into the folder (the working directory when
    // empty). False, with a log line, when a file cannot be written; the files are replaced whole.
    bool GenerateCubeMap(const std::string& folder = std::string());

    // The data archive SetupFileSystem tries first, before "../data.qv" and "data.qv" of the working directory and
    // the one beside the program's folder: a host that is no program of ours (a script's interpreter) names the
    // one of the library's installation. An empty path names none.
    static void SetDataArchivePath(const std::string& path);
    void SetupFileSystem();
    int Init();
    void Free();
    void Update(float dt);
    void DrawAll();
    // Whether the frame just updated has anything new to show: the view or a project moved, a time frame, the
    // menus, the room's visibility or the selection window (its device, message, title fade) changed since the
    // last update, or something is under way (blocks loading, a head-up message or progress, a capture, a
    // narration, the profiler, a headset or the spatial display, played key frames or a movie, the screen saver,
    // confetti, a peer). A window loop that paces its frames draws on it; what fades or moves by itself besides
    // asks with QV::FrameRequests.
    bool WantsFrame();
    // Where the room sees this user (its avatar, and the point near which others' avatars are not drawn): the
    // tracked head of a headset, the camera of a desktop window.
    glm::vec3 RoomViewerPoint();
    // An updated frame that is not drawn: the lists the frame's update filled for drawing are emptied, as a drawn
    // frame empties them.
    void SkipFrame();
    // Restores the state of a newly constructed object, after freeing what this one holds.
    void Reset();

    std::string GetBuildNumber() const { return m_buildText; }
    std::string GetGitDescribe() const { return m_describeText; }
    AboutJSONParser* GetAboutJSONParser() const { return m_aboutParser; }
    // Null before Init and after Free.
    Core* GetCore() const { return m_core; }
    QV::CameraFreeFlightController* GetCameraController() const { return m_cameraController; }
    TrackballCameraController* GetTrackballController() const { return m_trackballController; }
    // Created by Init with graphics; null otherwise.
    TextConsole* GetTextConsole() const { return m_textConsole; }
    UsageReporter* GetUsageReporter() const { return m_usageReporter; }
    VersionChecker* GetVersionChecker() const { return m_versionChecker; }
    int GetSwapInterval() const { return 1; }
    bool GetHasGlfw() const { return m_hasGlfw; }
    void SetHasGlfw(bool hasGlfw) { m_hasGlfw = hasGlfw; }
    bool GetTorchMode() const { return m_torchMode; }
    void SetTorchMode(bool torchMode) { m_torchMode = torchMode; }
    // Init starts what a picture of a project draws and no more: the Python interpreter, the web service (both
    // start on their first use all the same), the launch links' listener, the usage reporter, the version check,
    // the tool chain and the profiler overlay stay out, and Core is made lean (Core::Core). Before Init.
    void SetLeanStart(bool lean) { m_leanStart = lean; }
    bool GetLeanStart() const { return m_leanStart; }
    void SetDPI(int x, int y)
    {
        m_dpi = glm::tvec2<int>(x, y);
    }
    glm::tvec2<int> GetDPI() const { return m_dpi; }
    void InjectHWND(void* hwnd);
    void* GetHWND() const { return m_hwnd; }
    void SetScreenViewportSize(const QV::ScreenBufferSizes& sizes);
    void SetVRViewportSize(const QV::ScreenBufferSizes& sizes);
    const QV::ScreenBufferSizes& GetScreenViewportSize() const { return m_screenViewport; }
    const QV::ScreenBufferSizes& GetVRViewportSize() const { return m_vrViewport; }
    bool GetIsIconified() const { return m_iconified; }
    int GetLastSkyboxId() const { return m_lastSkyboxId; }

    // The display device: the VR selector's; null without graphics.
    std::shared_ptr<QV::VR> GetDisplayDevice() const;
    // Opened by OnHotKey(100) when a window exists; drawn last in every frame while open. The driver creates it
    // over its window after Init; Free deletes it. One set from outside stays its caller's.
    void CreateProfilerOverlay(GLFWwindow* window);
    void SetProfilerOverlay(ProfilerOverlay* overlay) { m_profilerOverlay = overlay; }
    ProfilerOverlay* GetProfilerOverlay() const { return m_profilerOverlay; }

    // Window input: each publishes the event on Core's event manager with the full mask.
    void OnKeyPressed(const QV::BasicEvents::OnKeyEvent& event);
    void OnMouseMove(const QV::BasicEvents::OnMouseMoveEvent& event);
    void OnMousePressed(const QV::BasicEvents::OnMouseButtonEvent& event);
    void OnScrollEvent(const QV::BasicEvents::OnScrollEvent& event);
    void OnCharEvent(const QV::BasicEvents::OnCharEvent& event);
    void OnJoystickMove(const QV::BasicEvents::OnJoystickMoveEvent& event);
    // The pointer left the window: the in-room cursor goes from the panels.
    void OnCursorLeftWindow();
    // Each frame: a notice shown or gone under the still mouse has the cursor's hit taken again.
    void FollowPanelsUnderStillMouse();
    // Id 100 opens the profiler overlay and closes it again; other ids do nothing.
    void OnHotKey(int id);
    void OnIconifyEvent(bool iconified) { m_iconified = iconified; }
    void OnShow();
    // Closes both projects and returns the menus to the root; the camera goes back to its start unless a
    // narration or a presentation plays. Nothing without a bound project.
    void CloseOpenedProject();
    // False when a path is not a project (nothing touched); else the card naming both is handed over.
    bool OpenProjectByPath(const std::string& path, const std::string& attachedPath, bool silent);
    // Closes both projects and shows the main menu; the camera stays.
    void OpenProjectList();
    // Shows the help menu above the project viewer (the root without a project). Nothing without menus.
    void OpenHelpMenu();
    // The servers that answered a broadcast on the local network within 300 ms (the call blocks that long);
    // empty at once without a multiplayer client.
    std::vector<ServerInfo> DiscoverLocalServers();

    void ResetCameraTransformation();
    void SetFOV(float left, float right, float up, float down);

    // The desktop view that Backspace returns to: the world transform's position and heading and the head's
    // look as they are now (a host that frames its project calls it once framed); the orbit starts afresh from
    // it.
    void KeepDesktopStartView();
    // The engine's own start view instead (what Init keeps): the monitor-mode position, level, looking along
    // the start direction.
    void KeepDefaultDesktopStartView();
    // Puts the desktop camera back at the kept start view, without roll, and forgets any orbit; nothing while
    // the in-room screen is in use (a headset's view belongs to the head).
    void ResetDesktopView();

    // The pose the single-eye device gets: the camera's pitch only, heading +y.
    static glm::mat4 SingleEyePose(const glm::vec3& cameraDirection);

private:
    // The desktop camera: the camera looks along `direction`; the world transform takes the position and the
    // heading of `direction` (a vertical direction keeps the previous heading).
    void SetCameraTransformation(const glm::vec3& position, const glm::vec3& direction);
    // The direction is the rotation applied to (0, 0, -1).
    void SetCameraTransformation(const glm::vec3& position, const glm::quat& rotation);
    // Shows or hides the room (action 27, key N, on release) and tells the other users.
    void ToggleVisibleRoom();
    void NonGUIDraw(int framebuffer, bool multisampled, bool unused, bool offScreen, bool captureView,
                    float fieldOfView, unsigned int depthTexture);
    void PreDrawGUI();
    void DrawMonitorOnly();
    void EmptyFrameLists();
    void DrawSkyboxAndRoom(bool thumbnail);
    void FreeMembers();
    void ApplySharedProjects();
    // After the device choice made a new display device.
    void FollowDeviceChange();
    // The six faces around `eye` into faces[] (by face number); false when a render failed.
    bool RenderCubeFaces(int faceSize, const glm::vec3& eye, const glm::vec3& forward, const glm::vec3& right,
                         const glm::vec2& offset, bool mono, bool withBack, Raster (&faces)[6]);
    void ListUsers();
    // In demo mode the room follows the studio camera the room shares: the viewer's head goes where the camera
    // is and looks where it looks, once for each new camera matrix.
    void FollowSharedDroneCamera(bool demoMode);
    bool DeviceUpdatePausedByCapture() const;
    // After the orbit controller moved the camera: the world transform's eye point and the head's look take
    // the camera's pose, so that the head controller goes on from where the orbit left the view.
    void AdoptOrbitIntoHead();

    struct DesktopStartView
    {
        glm::vec3 position{0.0f};
        float angle = 0.0f;
        glm::vec3 eyePoint{0.0f};
        float yaw = 0.0f;
        float pitch = 0.0f;
    };
    DesktopStartView m_desktopStart;

    QV::FBO m_fbo1; // multisampled
    QV::FBO m_fbo2;
    QV::FBO m_fbo3; // linear filtering
    void* m_hwnd = nullptr;
    QV::CameraFreeFlightController* m_cameraController = nullptr;
    TrackballCameraController* m_trackballController = nullptr;
    TextConsole* m_textConsole = nullptr;
    float m_mouseX = 0.0f;
    float m_mouseY = 0.0f;
    // The mouse is over the window (it moved there and has not left), and whether a notice showed when its hit was
    // last taken.
    bool m_mouseInWindow = false;
    bool m_noticeUnderMouse = false;
    QV::ScreenBufferSizes m_vrViewport;
    QV::ScreenBufferSizes m_screenViewport;
    VersionChecker* m_versionChecker = nullptr;
    UsageReporter* m_usageReporter = nullptr;
    VoiceCmd::VoiceCommandManager* m_voiceCommandManager = nullptr;
    glm::tvec2<int> m_dpi{0, 0};
    VRSelector* m_vrSelector = nullptr;
    std::shared_ptr<Toolchain> m_toolchain;
    HUDToolNotices* m_toolNotices = nullptr;
    QV::Model* m_skybox = nullptr;
    Core* m_core = nullptr;
    bool m_iconified = false;
    bool m_hasGlfw = false;
    bool m_torchMode = false;
    bool m_leanStart = false;
    AboutJSONParser* m_aboutParser = nullptr;
    bool m_cameraPathFlag = false;
    std::string m_buildText;
    std::string m_describeText;
    int m_lastMultiplayerState = 1;
    int m_lastUserId = -1;
    int m_lastSkyboxId = k_noSkyboxId;
    // What WantsFrame compared the last update with.
    std::vector<float> m_lastFrameState;
    std::string m_lastSelectorMessage;
    glm::tmat4x4<float> m_viewMatrix{1.0f};
    glm::tvec3<float> m_viewOffset{0.0f};
    // The room's studio-camera matrix the frame's update saw last: demo mode follows a new one once.
    glm::tmat4x4<float> m_lastDroneCameraMatrix{1.0f};
    FxaaFilter m_fxaa;
    glm::tvec2<int> m_monitorOrigin{0, 0};
    glm::tvec2<int> m_monitorDivisors{1, 1};
    // The device's tracking space of the last frame; a change re-tells the camera controller.
    int m_lastTrackingSpace = 1;
    // The display device FollowDeviceChange last saw, and whether its view was a tracked head's (a headset or the
    // spatial display).
    std::weak_ptr<QV::VR> m_lastDevice;
    bool m_lastHeadView = false;
    ProfilerOverlay* m_profilerOverlay = nullptr;
    bool m_ownsProfilerOverlay = false;
    // The time step of the last update, for the overlay's animation.
    float m_frameTimeStep = 0.0f;
};

// Opening by path for any core: the projects' library entries (stored ones kept; "empty" and "empty2" always
// fresh), then a card naming them ("\n" for no attached project) to the card manager. False, with nothing
// touched, when either path is not a project.
// The world state then names them (outside a room); the room's own synchronisation, which opens the projects the
// world state already names, passes false.
TS_API bool OpenProjectByPath(Core* core, const std::string& path, const std::string& attachedPath, bool silent);
TS_API bool OpenProjectByPath(Core* core, const std::string& path, const std::string& attachedPath, bool silent,
                              bool nameInWorldState);
// The card manager's restore handler until the menu-driven one replaces it: on the frame thread, creates the
// bound voxel project from the card's library entry (Init, SetProject, ResetFrameHz, OpenProjectFile), the
// attached one likewise when the card names one, then places the bound project and loads its first frame.
// Needs graphics; a name not in the library opens nothing (logged).
TS_API void OpenCardProjects(Core* core, const CardManager::RestoreRequest& request);
