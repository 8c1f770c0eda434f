#include "App/tsApplication.h"

#include "Scripting/EmbeddedPython.h"
#include "App/CoreNarrationHost.h"
#include "Media/Narration/NarrationPlayer.h"
#include "App/LaunchLinks/DDEHandler.h"

#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <locale>
#include <mutex>

#include <GLFW/glfw3.h>
#include <boost/filesystem.hpp>
#include <epoxy/gl.h>

#include "App/AboutJSONParser.h"
#include "App/BuildInfo.h"
#include "App/Core.h"
#include "Studio/DroneCamera.h"
#include "App/CoreExerciseServices.h"
#include "App/CoreMenuSettingsServices.h"
#include "Media/LearningModules/LearningModuleRecorderState.h"
#include "Media/LearningModules/LearningModuleState.h"
#include "SceneObjects/Tutorial/Tutorial.h"
#include "App/HUD.h"
#include "App/TextConsole.h"
#include "Framework/ConfigSettings/ConfigManager.h"
#include "Framework/ConfigSettings/DemoMode.h"
#include "DeviceSelector/VRSelector.h"
#include "SceneObjects/Input/InputManager.h"
#include "VolumeRender/RenderSchemes/RenderSchemes.h"
#include "Scene/KeyFrames/KeyFrameManager.h"
#include "Interface/MenuStates/MenuStateMachine.h"
#include "Platform/ProcessControl.h"
#include "Platform/WindowPlacement.h"
#include "VolumeRender/Placement/ITransformation.h"
#include "Scene/Projects/VoxelProject.h"
#include "Render/Materials/QVMaterial.h"
#include "Framework/FileSystem/QVFileSystem.h"
#include "Render/GUI/BasicEvents.h"
#include "Render/GUI/EventManager.h"
#include "Render/GUI/GUILoader.h"
#include "Render/GUI/ProfilerOverlay.h"
#include "Framework/Profiler.h"
#include "Framework/QVAssert.h"
#include "Framework/QVDataArchive.h"
#include "Render/GL/QVGLUtils.h"
#include "Render/Scene/QVCamera.h"
#include "Render/Scene/QVCameraFreeFlightController.h"
#include "Render/Scene/QVModel.h"
#include "Render/Scene/QVModelLoader.h"
#include "Render/Scene/QVSceneNode.h"
#include "Render/Scene/QVTrackballCameraController.h"
#include "Render/Shader/QVShader.h"
#include "Render/Shader/QVShaderManager.h"
#include "Render/TextEngine/TextEngine.h"
#include "Render/Texture/QVTextureManager.h"
#include "Framework/VRWorldTransform.h"
#include "Scene/Room/RoomManager.h"
#include "Interface/ScreenSaver/ScreenSaver.h"
#include "Framework/TaskManager/TaskManager.h"
#include "App/HUDToolNotices.h"
#include "Toolchain/Toolchain.h"
#include "Online/UsageReporter/UsageReporter.h"
#include "Online/VersionChecker/VersionChecker.h"
#include "Network/WebUtils/WebUtils.h"

namespace
{
// The head-up display that tells of the stores demo mode leaves out; read on the frame thread only.
std::atomic<HUD*> g_demoNoticeHud{nullptr};

// A store may be left out on a worker: the message waits for the frame thread's task completions.
void InstallDemoModeNotice(HUD* hud)
{
    g_demoNoticeHud = hud;
    if (!hud)
    {
        DemoMode::SetNotice(nullptr);
        return;
    }
    DemoMode::SetNotice(
        [](const std::string& text)
        {
            TaskManager::GetInstance()->AddCompletion(new FunctionTask(
                [text]
                {
                    if (HUD* shown = g_demoNoticeHud.load())
                        shown->ShowMessage(text, 3000, true);
                }));
        });
}
} // namespace

namespace
{
namespace fs = boost::filesystem;

constexpr int k_compiledBuildNumber = 2085;
constexpr float k_appPixelsPerRadianPerPixel = 0.95492965f; // 3 / pi

void LogAppLocation(const char* file, int line)
{
    PrintFunc("File:%s\nline:%d\n", file, line);
}

// The folder that holds the running executable, from the process's own exe link.
fs::path ExecutableFolder()
{
    boost::system::error_code ec;
    const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    return ec ? fs::path() : exe.parent_path();
}

glm::vec3 ProjectPosition(BaseProject* project)
{
    if (!project)
        return glm::vec3(0.0f);
    ITransformation* transformation = project->GetTransformation();
    return transformation ? transformation->GetTranslation() : glm::vec3(0.0f);
}
} // namespace

int GetBuildNumber()
{
    return k_compiledBuildNumber;
}

std::string argbInt2rgbaHexStr(const int& argb)
{
    const uint32_t value = static_cast<uint32_t>(argb);
    char text[9];
    std::snprintf(text, sizeof(text), "%02x%02x%02x%02x", (value >> 16) & 0xff, (value >> 8) & 0xff, value & 0xff,
                  (value >> 24) & 0xff);
    return text;
}

tsApplication::tsApplication() = default;

tsApplication::~tsApplication()
{
    // What the driver freed already is not freed (nor reported) again: every normal run ends that way.
    if (m_core)
        Free();
}

void tsApplication::Reset()
{
    if (m_core)
        Free();
    m_fbo1.Release();
    m_fbo2.Release();
    m_fbo3.Release();
    m_fxaa.Release();
    m_hwnd = nullptr;
    m_mouseX = m_mouseY = 0.0f;
    m_vrViewport = m_screenViewport = QV::ScreenBufferSizes();
    m_dpi = glm::tvec2<int>(0, 0);
    m_iconified = m_hasGlfw = m_torchMode = m_leanStart = m_cameraPathFlag = false;
    m_buildText.clear();
    m_describeText.clear();
    m_lastMultiplayerState = 1;
    m_lastUserId = -1;
    m_lastTrackingSpace = 1;
    m_lastDevice.reset();
    m_lastHeadView = false;
    m_lastFrameState.clear();
    m_lastSelectorMessage.clear();
    m_lastSkyboxId = k_noSkyboxId;
    m_viewMatrix = glm::mat4(1.0f);
    m_viewOffset = glm::vec3(0.0f);
    m_lastDroneCameraMatrix = glm::mat4(1.0f);
    m_monitorOrigin = glm::tvec2<int>(0, 0);
    m_monitorDivisors = glm::tvec2<int>(1, 1);
    m_profilerOverlay = nullptr;
    m_ownsProfilerOverlay = false;
    m_frameTimeStep = 0.0f;
}

namespace
{
std::mutex g_dataArchiveLock;
std::string g_dataArchivePath;

std::string DataArchivePath()
{
    std::lock_guard<std::mutex> lock(g_dataArchiveLock);
    return g_dataArchivePath;
}
} // namespace

void tsApplication::SetDataArchivePath(const std::string& path)
{
    std::lock_guard<std::mutex> lock(g_dataArchiveLock);
    g_dataArchivePath = path;
}

void tsApplication::SetupFileSystem()
{
    QV::FileSystem::DumpSystemPaths();
    std::vector<fs::path> candidates = {fs::path("../data.qv"), fs::path("data.qv")};
    const fs::path exeFolder = ExecutableFolder();
    if (!exeFolder.empty())
        candidates.push_back(exeFolder.parent_path() / "data.qv");
    if (const std::string named = DataArchivePath(); !named.empty())
        candidates.insert(candidates.begin(), fs::path(named));
    fs::path archive;
    for (const fs::path& candidate : candidates)
    {
        QV::FileHandle zipfile = QV::FileSystem::OpenFile(candidate, QV::IFile::FILE_READ, QV::Location::WorkingDir);
        if (zipfile.Valid())
        {
            archive = candidate;
            break;
        }
    }
    const bool found = !archive.empty();
    TSASSERT_TEXT("zipfile.Valid()", found,
                  "Missing data.qv. The build makes it: cmake --build build --target data_archive");
    if (found)
        QV::DataArchive::Mount(archive);

    QV::FileHandle info = QV::FileSystem::OpenFile("buildInfo.txt", QV::IFile::FILE_READ, QV::Location::Resources);
    if (info.Valid())
    {
        std::vector<std::string> lines;
        BuildInfo parsed{m_buildText, m_describeText};
        ParseBuildInfo(info.ReadAll(), parsed, &lines);
        for (const std::string& line : lines)
            Print(0, "%s", line.c_str());
        m_buildText = parsed.build;
        m_describeText = parsed.describe;
    }

    ConfigManager::LoadConfig();
    QV::ShaderManager::GetInstance().SetResourcePath("shaders/");
    QV::GUILoader::GetInstance()->SetResourcePath("Menus/");
    QV::TextureManager::GetInstance().SetResourcePath("Textures/");
}

int tsApplication::Init()
{
    ConfigManager::Init();
    // Launch links reach a running application with a window only, and not one that draws a picture and ends.
    if (m_hasGlfw && !m_leanStart)
        DDEHandler::Init();
    try
    {
        std::locale::global(std::locale(""));
        fs::path::imbue(std::locale());
    }
    catch (const std::exception&)
    {
        // An environment naming a locale the system lacks keeps the classic one.
    }
    if (m_hasGlfw)
    {
        // The text shader, the clear values and the video-memory query need the context; without graphics no
        // GL call is made at all.
        TextEngine::GetInstance()->SetShader(
            QV::ShaderManager::GetInstance().GetShader("textShader.fs", "textShader.vs", ""));
        glClearColor(0, 0, 0, 0);
        glClearDepth(1.0);
    }

    // A lean start leaves both to their first use, which starts each as this would (a picture makes no request
    // and runs no script).
    if (!m_leanStart)
    {
        // Every HTTP exchange goes through the process-wide request service.
        WebUtils::Service::GetInstance().Init(3, WebUtils::ConnectionSettings(5, 20, true, true, 1, true, "Tessaly",
                                                                              true));
        // The interpreter is running before anything Core makes could ask it for a script; a machine without it
        // only logs why and goes on.
        InitThreads();
    }
    m_core = new Core(m_dpi, m_hasGlfw, m_torchMode, m_leanStart);
    int vramQuery = 0;
    if (m_hasGlfw)
    {
        if (epoxy_has_gl_extension("GL_NVX_gpu_memory_info"))
            vramQuery = 0x9049; // GPU_MEMORY_INFO_CURRENT_AVAILABLE_VIDMEM_NVX
        else if (epoxy_has_gl_extension("GL_ATI_meminfo"))
            vramQuery = 0x87FC; // TEXTURE_FREE_MEMORY_ATI
    }
    m_core->SetVRamSizeGLint(vramQuery);

    m_aboutParser = new AboutJSONParser();
    m_aboutParser->ParseAboutInfo();
    // A build without a build number is a developer build.
    const std::string build = m_buildText.empty() ? std::string("local") : m_buildText;
    if (!m_leanStart)
    {
        m_versionChecker = new VersionChecker(build);
        m_usageReporter = new UsageReporter(build);
    }
    m_core->SetBuildNumber(BuildNumberFromText(m_buildText));
    if (!m_hasGlfw)
        return 0;

    if (QV::Camera* camera = m_core->GetCamera())
    {
        camera->SetClipPlanes(0.07f, 100.0f);
        camera->SetUp(glm::vec3(0.0f, 0.0f, 1.0f));
    }

    // The room gives no node while its sky is -2 (the room switched off): it is asked under -1 (held, not
    // written), so that the introduction flight is always taken from its camera nodes. A start turns the room
    // back on: a stored -2 becomes -1.
    ConfigManager::HoldIntVariable("skyboxID", -1);
    QV::SceneNode* roomNode = m_core->GetRoom() ? m_core->GetRoom()->GetNode() : nullptr;
    ConfigManager::ReleaseIntVariable("skyboxID");
    if (ConfigManager::GetIntVariable("skyboxID") < -1)
        ConfigManager::SetIntVariable("skyboxID", -1);
    const int skyboxId = ConfigManager::GetIntVariable("skyboxID");

    KeyFrameManager* keyFrames = m_core->GetKeyFrameManager();
    const std::shared_ptr<CameraValueTrack> path = keyFrames ? keyFrames->GetCameraTrack() : nullptr;
    if (path && roomNode)
    {
        const std::pair<const char*, int32_t> cameras[] = {
            {"Camera_000", 0},     {"Camera_001", 3000},  {"Camera_002", 6000},
            {"Camera_003", 6001},  {"Camera_004", 9000},  {"Camera_005", 9001},
            {"Camera_006", 15000}, {"Camera_007", 15001}, {"Camera_008", 19000}};
        for (const auto& [name, time] : cameras)
            if (QV::SceneNode* camera = roomNode->FindNode(name))
                path->AddKeyFrame(time, 0, camera->GetWorldMatrix());
    }

    m_cameraPathFlag = false;
    if (QV::VRWorldTransform* world = m_core->GetVRWorldTransform())
        world->SetPosition(Constants::start_monitor_mode_position);

    m_cameraController = m_core->GetCameraController();
    if (m_cameraController)
    {
        m_cameraController->SetCamera(m_core->GetCamera());
        m_cameraController->SetSpeed(1.0f);
        m_cameraController->RegisterEvents(m_core->GetEventManager());
    }

    if (QV::Camera* camera = m_core->GetCamera())
    {
        m_trackballController = new TrackballCameraController(camera, true);
        Core* core = m_core;
        m_trackballController->SetCentreProvider([core] { return ProjectPosition(core->GetCurrentProject()); });
        m_trackballController->RegisterEvents(m_core->GetEventManager());
    }
    KeepDefaultDesktopStartView();

    m_textConsole = new TextConsole();

    m_voiceCommandManager = m_core->GetVoiceCommandManager();
    // The scene's lights, which the room and the models are lit by.
    {
        QV::MaterialManager& materials = QV::MaterialManager::GetInstance();
        const std::pair<const char*, glm::vec3> lights[] = {
            {"u_sunDirection", glm::vec3(1.0f)}, {"u_sunLuminance", glm::vec3(1.0f)}, {"u_skyLuminance", glm::vec3(0.5f)}};
        for (const auto& [name, value] : lights)
            if (const QV::Parameter* parameter = materials.GetGlobalParameter(name))
                parameter->SetVec3(materials.GetGlobalValues(), value);
    }
    // A lean start has no hands to hold tools: the frames and the menus go without the tool chain.
    if (!m_leanStart)
    {
        m_toolchain = std::make_shared<Toolchain>(m_core);
        m_toolchain->Init();
        // A narration's snapshots hold the strokes the hands are drawing as well.
        if (NarrationPlayer* narration = m_core->GetNarrationPlayer())
            if (auto* host = dynamic_cast<CoreNarrationHost*>(&narration->GetHost()))
                host->SetToolchain(m_toolchain);
        m_toolchain->SetUsageReporter(m_usageReporter);
    }
    m_toolNotices = new HUDToolNotices(m_core->GetHUD(), m_core->GetMenuStateMachine());
    if (m_toolchain)
        m_toolchain->SetNotices(m_toolNotices);
    m_core->SetToolNotices(m_toolNotices);
    InstallDemoModeNotice(m_core->GetHUD());
    m_vrSelector = m_core->GetVRSelector();
    if (m_vrSelector)
    {
        // The window is the one whose context the frame thread holds.
        m_vrSelector->SetWindowPlacement(std::make_shared<Platform::GlfwWindowPlacement>(glfwGetCurrentContext()));
        m_vrSelector->SetProcessControl(std::make_shared<Platform::LinuxProcessControl>());
        m_vrSelector->Init(m_core->GetEventManager(), m_core->GetMenuStateMachine(), m_toolchain);
        // The first device is not a change of device.
        m_lastDevice = m_vrSelector->GetVR();
    }

    if (ScreenSaver* saver = m_core->GetScreenSaver())
        saver->SetToolchain(m_toolchain);
    // The menus: wired to Core, the root state at the bottom, and the tool chain, which loads the furniture.
    if (MenuStateMachine* menus = m_core->GetMenuStateMachine())
    {
        menus->InjectCore(m_core);
        menus->PushState<RootMenuState>();
        if (m_toolchain)
            m_toolchain->AttachMenus(menus);
        menus->SetToolchain(m_toolchain);
        menus->SetSettingsServices(std::make_shared<CoreMenuSettingsServices>(m_core));
        const auto exerciseServices = std::make_shared<CoreExerciseServices>(m_core, menus);
        if (LearningModuleState* learning = m_core->GetLearningModuleState())
            learning->SetServices(exerciseServices);
        if (LearningModuleRecorderState* recording = m_core->GetLearningModuleRecorderState())
        {
            recording->SetServices(exerciseServices);
            recording->SetExerciseLibrary(m_core->GetExerciseLibrary());
        }
    }

    // The tutorial's steps; it starts from the device selection window's tutorial button.
    Tutorial::GetInstance().Init({m_core->GetLabelTextureFactory(), m_core->GetVRWorldTransform(),
                                  m_core->GetGeometryRenderer()});

    // The sky's texture is read when a frame first draws it (a picture over a plain background never does).
    m_skybox = new QV::Model();
    m_skybox->SetUpSkybox(false, skyboxId);

    if (InputManager* input = m_core->GetInputManager())
    {
        input->AddActionCallback(QV::KEY_N, 2, this, &tsApplication::ToggleVisibleRoom);
        // Comma and period (the time-frame keys) belong to the project viewer's menu state.
    }
    ConfigManager::SetBoolVariable("dvrStressTest", false);
    m_fbo2.Init(1, 1, true, false, true, true);
    m_fbo1.InitMultisample(1, 1, true, false, true, true);
    RenderSchemes::OpenSchemeFile(RenderSchemes::k_schemeFile);

    if (ConfigManager::GetStringVariable("avatarName").empty())
    {
        // getpwuid_r with a buffer of the size the system asks for; a user without an entry keeps the empty name.
        long size = sysconf(_SC_GETPW_R_SIZE_MAX);
        std::vector<char> buffer(size > 0 ? size_t(size) : 16384);
        passwd entry{};
        passwd* result = nullptr;
        if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &result) == 0 && result && result->pw_name)
            ConfigManager::SetStringVariable("avatarName", result->pw_name);
    }

    m_fxaa.Setup();
    m_fbo3.Init(1, 1, true, true, true, true);
    return 0;
}

void tsApplication::Free()
{
    if (!m_core)
    {
        Print(1, "tsApplication::Free() was called, but tsApplication has already been freed!");
        LogAppLocation(__FILE__, __LINE__);
        return;
    }
    RenderSchemes::Free();
    DDEHandler::Free();
    delete m_skybox;
    m_skybox = nullptr;
    delete m_trackballController;
    m_trackballController = nullptr;
    delete m_textConsole;
    m_textConsole = nullptr;
    delete m_aboutParser;
    m_aboutParser = nullptr;
    delete m_versionChecker;
    m_versionChecker = nullptr;
    delete m_usageReporter;
    m_usageReporter = nullptr;
    if (m_toolchain)
        m_toolchain->SetUsageReporter(nullptr);
    if (m_profilerOverlay)
        m_profilerOverlay->Close();
    // It listens on Core's event manager and holds GL objects: it goes before Core, with the context current.
    if (m_ownsProfilerOverlay)
        delete m_profilerOverlay;
    m_profilerOverlay = nullptr;
    m_ownsProfilerOverlay = false;
    m_cameraController = nullptr;
    m_voiceCommandManager = nullptr;
    m_vrSelector = nullptr;
    InstallDemoModeNotice(nullptr);
    // The selector (deleted with Core, GL context current) holds the device and the tool chain's last share.
    delete m_core;
    m_core = nullptr;
    m_toolchain.reset();
    delete m_toolNotices;
    m_toolNotices = nullptr;
    TextEngine::GetInstance()->Release();
    QV::ModelLoader::ClearCache();
    if (m_hasGlfw)
    {
        m_fbo1.Release();
        m_fbo2.Release();
        m_fbo3.Release();
        m_fxaa.Release();
        // The caches are process-wide but their GL names belong to this context: a later run in the same
        // process gets a new context, where those names are not its objects (or are other ones). They go now,
        // while the context is current, and so does the record of the program in use. The text engine's renderer
        // (its atlas texture, vertex array and buffer) goes with the program it draws with, which the shader
        // manager deletes: a context made later without a driver drew through both.
        TextEngine::GetInstance()->SetShader(nullptr);
        QV::TextureManager::GetInstance().Clear();
        QV::ShaderManager::GetInstance().Release();
        QV::Shader::ResetCurrentProgram();
    }
}

std::shared_ptr<QV::VR> tsApplication::GetDisplayDevice() const
{
    return m_vrSelector ? m_vrSelector->GetVR() : nullptr;
}

void tsApplication::InjectHWND(void* hwnd)
{
    m_hwnd = hwnd;
    if (m_core)
        m_core->InjectHWND(hwnd);
}

void tsApplication::SetScreenViewportSize(const QV::ScreenBufferSizes& sizes)
{
    const bool changed = sizes.m_windowWidth != m_screenViewport.m_windowWidth ||
                         sizes.m_windowHeight != m_screenViewport.m_windowHeight ||
                         sizes.m_framebufferWidth != m_screenViewport.m_framebufferWidth ||
                         sizes.m_framebufferHeight != m_screenViewport.m_framebufferHeight;
    m_screenViewport = sizes;
    // The studio camera films at the window's size.
    if (changed && m_core && m_core->GetDroneCamera())
        m_core->GetDroneCamera()->SetCaptureSize(sizes);
}

void tsApplication::SetVRViewportSize(const QV::ScreenBufferSizes& sizes)
{
    m_vrViewport = sizes;
}

// A movie capture in high data quality or of a 360 or 180 degree panorama drives the scene itself; the device
// then stands still.
bool tsApplication::DeviceUpdatePausedByCapture() const
{
    const KeyFrameManager* keyFrames = m_core ? m_core->GetKeyFrameManager() : nullptr;
    if (!keyFrames || !keyFrames->GetIsCapturing())
        return false;
    const std::string mode = ConfigManager::GetStringVariable("videoCaptureMode");
    return ConfigManager::GetBoolVariable("useHighDataQuality") || mode == "Stereo 360" || mode == "Stereo 180" ||
           mode == "Mono 360";
}

glm::mat4 tsApplication::SingleEyePose(const glm::vec3& d)
{
    const float h = std::sqrt(d.x * d.x + d.y * d.y);
    return glm::mat4(glm::vec4(1, 0, 0, 0), glm::vec4(0, -d.z, h, 0), glm::vec4(0, -h, -d.z, 0),
                     glm::vec4(0, 0, 0, 1));
}

void tsApplication::SetFOV(float left, float right, float up, float down)
{
    if (!m_core || !m_core->GetCamera())
        return;
    QV::Camera* camera = m_core->GetCamera();
    camera->SetFrustumTangents(left, right, up, down);
    if (m_vrSelector && m_vrSelector->GetCurrentState() == VRSelector::SpatialReality)
    {
        camera->SetPixelsPerRadian(3000.0f);
        return;
    }
    const float angle = std::atan(up) + std::atan(down);
    camera->SetPixelsPerRadian(angle > 0.0f ? float(m_vrViewport.m_framebufferHeight) / angle : 0.0f);
}

void tsApplication::CreateProfilerOverlay(GLFWwindow* window)
{
    // A lean start takes no keys that would open it.
    if (!m_core || !m_hasGlfw || !window || m_profilerOverlay || m_leanStart)
        return;
    QV::Shader* shader = QV::ShaderManager::GetInstance().GetShader("ImGui.fs", "ImGui.vs");
    if (!shader || !shader->IsValid())
    {
        Print(2, "Profiler overlay not available: its program did not build");
        return;
    }
    m_profilerOverlay = new ProfilerOverlay(window, shader);
    m_ownsProfilerOverlay = true;
    if (QV::EventManager* events = m_core->GetEventManager())
        m_profilerOverlay->RegisterEvents(events);
}
