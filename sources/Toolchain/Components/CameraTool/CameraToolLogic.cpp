/*
 * Takes a photo from a hand-held tool and carries it from trigger press to saved file, shared
 * screen or upload. Pressing the trigger starts a preview, and releasing it requests a capture.
 * Update then advances one stage per call: it draws the preview frustum, installs a capture
 * receiver, collects the raster, and finally flashes while the prompt waits for an answer. The
 * stage lives in a few flags that the button handlers, Update and the prompt's answers all change,
 * so they have to stay consistent. Encoding, writing and uploading run as tasks, which reach the
 * tool only through a weak handle or not at all.
 */
#include "Toolchain/Components/CameraTool/CameraToolLogic.h"

#include <algorithm>
#include <chrono>
#include <mutex>
#include <thread>
#include <utility>

#include <boost/filesystem.hpp>
#include <epoxy/gl.h>
#include <glm/gtc/matrix_transform.hpp>

#include "Toolchain/ToolServices.h"
#include "Capture/CaptureManager.h"
#include "Capture/CaptureReceivers.h"
#include "SceneObjects/InteractiveObject/RasterTexture.h"
#include "Capture/SaveImage.h"
#include "DataLibraries/Cards/CardManager.h"
#include "Framework/ConfigSettings/ConfigManager.h"
#include "Annotations/ROIManager/ROIManager.h"
#include "SceneObjects/GeometryRenderer/IGeometryRenderer.h"
#include "Interface/MenuStates/MenuStateMachine.h"
#include "Multiplayer/MultiplayerClient.h"
#include "Scene/Projects/BaseProject.h"
#include "Scene/Projects/VoxelProject.h"
#include "Framework/FileSystem/QVFileSystem.h"
#include "Render/GUI/GUILoader.h"
#include "Framework/QVFileHandle.h"
#include "Render/Texture/QVTextureManager.h"
#include "Framework/VRWorldTransform.h"
#include "Scene/Room/RoomManager.h"
#include "Framework/TaskManager/FunctionTask.h"
#include "Framework/TaskManager/TaskManager.h"
#include "SceneObjects/Notices/IToolNotices.h"
#include "Toolchain/Tool.h"
#include "Toolchain/Toolchain.h"
#include "Interface/VirtualDisplay/ConfirmationPrompt.h"

// Shared by all instances. PromptPhase sets it on each call while a decision is open, and
// OnUnpress refuses to start a capture while it is set, so one hand's release cannot begin a photo
// while the other's is undecided.
bool CameraToolLogic::s_photoPending = false;

namespace
{
using Button = QV::VR::IController::Button;

// Guards CameraUploadServices(). Being a function-local static, it is constructed on first use,
// whatever the initialisation order of other globals.
std::mutex& CameraUploadMutex()
{
    static std::mutex mutex;
    return mutex;
}

// Hold CameraUploadMutex() while touching this. Users copy the struct out under the lock and call
// its functions afterwards, so a slow query or upload never blocks SetUploadServices.
CameraToolLogic::UploadServices& CameraUploadServices()
{
    static CameraToolLogic::UploadServices services;
    return services;
}

// A query that was never set answers with a default value: false for the login and class checks,
// an empty string for the codes. Unset services therefore turn uploading off instead of throwing
// std::bad_function_call.
template <class T>
T CameraAsk(const std::function<T()>& query)
{
    return query ? query() : T();
}

// The photo height for a width: 16:9, truncated.
int CameraPhotoHeight(int width) { return width * 9 / 16; }

// On a worker: waits (bounded) for the saved file that another task writes, then hands it to the uploader.
void CameraUploadPhoto(const std::string& path, bool classUpload, bool adminUpload,
                       const CameraToolLogic::UploadServices& services)
{
    // The prefix is asked before the wait, the class code and the admin id only after it. A change
    // of those two while the file is being written still affects the keys.
    const std::string prefix = CameraAsk(services.userKeyPrefix);
    const std::string source = QV::FileSystem::GetAbsolutePath(path, QV::Location::UserPictures).string();
    int waited = 0;
    // Polls every 100 ms until the file exists with content. The limit counts the requested
    // sleeps, and reaching it gives the upload up silently.
    while (!QV::FileSystem::IsNonEmptyFile(path, QV::Location::UserPictures))
    {
        if (waited >= CameraToolLogic::k_uploadWaitMs)
            return;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        waited += 100;
    }
    if (!services.upload)
        return;
    for (const std::string& key :
         CameraToolLogic::UploadKeys(path, classUpload, adminUpload, CameraAsk(services.classCode), prefix,
                                     CameraAsk(services.adminId)))
        services.upload(source, key);
}

constexpr const char* k_photoNotSaved = "The photo could not be saved.";

} // namespace

void CameraToolLogic::SetUploadServices(UploadServices services)
{
    std::lock_guard<std::mutex> lock(CameraUploadMutex());
    CameraUploadServices() = std::move(services);
}

// Builds up to two destination keys, the class one first. For path "Proj/a.png", prefix "u", class
// code "c" and admin id "m", the keys are "c/u/Proj_a.png" and "m/u/Proj_a.png". With an empty
// admin id the second becomes "u/Proj_a.png", so no key starts with a slash on that account.
std::vector<std::string> CameraToolLogic::UploadKeys(const std::string& path, bool classUpload, bool adminUpload,
                                                     const std::string& classCode, const std::string& prefix,
                                                     const std::string& adminId)
{
    std::string name = path;
    // One flat name: a card's picture lies in its project's folder.
    std::replace(name.begin(), name.end(), '\\', '_');
    std::replace(name.begin(), name.end(), '/', '_');
    std::vector<std::string> keys;
    if (classUpload)
        keys.push_back(classCode + "/" + prefix + "/" + name);
    if (adminUpload)
        keys.push_back(adminId.empty() ? prefix + "/" + name : adminId + "/" + prefix + "/" + name);
    return keys;
}

// m_self is a shared cell holding this tool's address. Save callbacks keep a weak_ptr to it, and
// the destructor nulls it, so a late answer can tell that the tool is gone.
CameraToolLogic::CameraToolLogic(Tool* owner) : ToolComponent(owner), m_self(std::make_shared<CameraToolLogic*>(this)) {}

CameraToolLogic::~CameraToolLogic()
{
    *m_self = nullptr;
    // The prompt's answers point at this tool: a prompt still showing them must not outlive it.
    if (!m_promptClosed)
    {
        if (ConfirmationPrompt* prompt = GetCore() ? GetCore()->GetConfirmationPrompt() : nullptr)
            prompt->Reset();
        // The flag is static and would outlive this tool, making the other instances refuse a
        // trigger release for a photo nobody can answer any more.
        s_photoPending = false;
    }
}

ToolServices* CameraToolLogic::GetCore() const { return GetOwner() ? GetOwner()->GetCore() : nullptr; }

QV::VR::IControllerPtr CameraToolLogic::GetController() const
{
    return GetOwner() ? GetOwner()->GetController() : nullptr;
}

// Puts the state machine at rest and builds what later stages rely on. It has to run before the
// first capture, because PromptPhase calls m_saveAction directly and an empty std::function would
// throw.
void CameraToolLogic::LoadParameters(const pugi::xml_node&)
{
    m_captureRequested = false;
    m_previewing = false;
    m_receiverPending = false;
    m_photoTaken = false;
    m_promptClosed = true;
    m_flashTimer = 0.0f;
    m_flashTexture = QV::TextureManager::GetInstance().GetTexture("cameraFlash.pvr", false);
    // Corner k has x in bit 0, y in bit 1 and z in bit 2, a set bit meaning +1. Corner 3 is (1, 1,
    // -1) and corner 4 is (-1, -1, 1). The index lists in DrawPreviewFrustum depend on this order.
    int k = 0;
    for (float z : {-1.0f, 1.0f})
        for (float y : {-1.0f, 1.0f})
        {
            m_frustumCorners[size_t(k++)] = {-1.0f, y, z};
            m_frustumCorners[size_t(k++)] = {1.0f, y, z};
        }
    // Inverted once here so that each preview frame only has to multiply the clip-space corners
    // back into view space.
    m_inversePreviewProjection = glm::inverse(glm::perspective(glm::radians(60.0f), 1.6f, 0.07f, 100.0f));
    m_saveAction = [this] { SavePhoto(); };
    m_cancelAction = [this] { CancelPhoto(); };
    m_showOnTVAction = [this] { ShowPhotoOnTV(); };
}

bool CameraToolLogic::OnPress(QV::VR::IControllerPtr, QV::VR::IControllerPtr, QV::VR::IController::Button button)
{
    ToolServices* core = GetCore();
    // Any press discards a photo awaiting a decision (of either hand): the prompt's answers would be stale.
    if (ConfirmationPrompt* prompt = core ? core->GetConfirmationPrompt() : nullptr)
        prompt->Reset();
    // Runs for every button, not just the trigger, so pressing any other button also drops an
    // undecided photo.
    CancelPhoto();
    if (button != Button::Trigger)
        return false;
    m_previewing = true;
    m_captureRequested = false;
    m_photoTaken = false;
    if (ConfigManager::GetBoolVariable("highResCameraCapture"))
    {
        const std::shared_ptr<Toolchain> chain = GetOwner() ? GetOwner()->GetOwner() : nullptr;
        if (IToolNotices* notices = chain ? chain->GetNotices() : nullptr)
            notices->ShowMessage(k_highResMessage, 1500, false);
    }
    return true;
}

// Ends the preview and arms the capture. Nothing is captured here: the next Update sees
// m_receiverPending and installs the receiver.
void CameraToolLogic::RequestCapture(const QV::VR::IControllerPtr& controller)
{
    if (controller)
        controller->SetAxisPulse(2.0f, 0);
    m_captureRequested = true;
    m_previewing = false;
    m_receiverPending = true;
}

bool CameraToolLogic::OnUnpress(QV::VR::IControllerPtr controller, QV::VR::IControllerPtr,
                                QV::VR::IController::Button button)
{
    ToolServices* core = GetCore();
    ConfirmationPrompt* prompt = core ? core->GetConfirmationPrompt() : nullptr;
    const bool promptShown = prompt && prompt->IsShown();
    if (button == Button::Trigger && !promptShown && !s_photoPending)
    {
        RequestCapture(controller);
        m_promptClosed = false;
        // The region boxes stay hidden from here until TakePhoto has its frame, which keeps them
        // out of the picture.
        SetROIBoxes(false);
        return true;
    }
    if (button == Button::Grip && promptShown)
    {
        prompt->SetVisible(false);
        return true;
    }
    return false;
}

// The bound project and the attached one are handled separately, since either may be absent or
// lack a region manager.
void CameraToolLogic::SetROIBoxes(bool draw) const
{
    ToolServices* core = GetCore();
    if (!core)
        return;
    if (VoxelProject* bound = BaseProject::ToVoxelProject(core->GetProject()))
        if (ROIManager* roi = bound->GetROIManager())
            roi->SetDrawBoundingBox(draw);
    if (VoxelProject* attached = core->GetAttachedProject())
        if (ROIManager* roi = attached->GetROIManager())
            roi->SetDrawBoundingBox(draw);
}

// The order of the tests is the order of the stages, and each early return leaves the next stage
// to a later call. Installing the receiver and reading the frame must not share a call, because
// the capture happens in between.
void CameraToolLogic::Update(float dt)
{
    ToolServices* core = GetCore();
    // A release the device never reported (the headset lost the controller): take the photo all the same.
    const QV::VR::IControllerPtr controller = GetController();
    if (m_previewing && controller && core && VoxelProject::ShouldUseVirtualDisplay(core->AsSceneServices()))
    {
        const std::vector<int32_t>& buttons = controller->GetButtons();
        // The size test protects against a device that reports fewer buttons. A trigger value
        // below 2 counts as released.
        if (size_t(Button::Trigger) < buttons.size() && buttons[size_t(Button::Trigger)] < 2)
            RequestCapture(controller);
    }
    if (m_previewing)
    {
        // Zeroed throughout the preview so that the flash starts from the beginning for the photo
        // that follows.
        m_flashTimer = 0.0f;
        DrawPreviewFrustum();
        return;
    }
    if (m_receiverPending && !m_photoTaken)
    {
        InstallReceiver();
        return;
    }
    if (m_captureRequested && !m_receiverPending && !m_photoTaken)
    {
        TakePhoto();
        return;
    }
    if (m_captureRequested && !m_promptClosed)
        PromptPhase(dt);
}

void CameraToolLogic::InstallReceiver()
{
    ToolServices* core = GetCore();
    // Decides how SavePhoto will store the picture: as a card when a project and a card manager
    // exist now, otherwise as a separate PNG.
    m_hasCard = false;
    if (core && core->GetProject() && core->GetCardManager())
    {
        m_card = core->GetCardManager()->CreateCard();
        m_hasCard = true;
    }
    // Both sides are kept at 1 or more. A width of 1920 gives 1080, while a width of 1 gives 9 /
    // 16 = 0, which is raised to 1.
    const int width = std::max(1, ConfigManager::GetIntVariable("cameraHorizontalRes"));
    const glm::tvec2<int> size(width, std::max(1, CameraPhotoHeight(width)));
    // The photo is read from the manager's last frame, so the receiver keeps nothing (nor this tool, which it
    // may outlive).
    m_receiver = std::make_shared<CallbackCaptureReceiver>(size, false, [](Raster) {});
    if (CaptureManager* capture = core ? core->GetCaptureManager() : nullptr)
        capture->SetReciever(m_receiver);
    else
        m_receiver.reset();
    // Cleared even when there is no capture manager. TakePhoto then has nothing to wait for and
    // ends up with an empty raster, which SavePhoto declines to store.
    m_receiverPending = false;
}

// Called on successive Updates until the frame has arrived. Setting m_photoTaken is what stops the
// polling and lets PromptPhase begin.
void CameraToolLogic::TakePhoto()
{
    ToolServices* core = GetCore();
    CaptureManager* capture = core ? core->GetCaptureManager() : nullptr;
    // The frame is still to come while our receiver is installed and not yet handed it; a receiver that
    // replaced ours ends the wait with whatever frame came last.
    if (capture && m_receiver && !m_receiver->IsDone() && capture->GetCaptureReceiver() == m_receiver)
        return;
    m_receiver.reset();
    m_photoTaken = true;
    m_photo = capture ? capture->GetLastRaster() : Raster();
    if (m_photo.Valid() && m_photo.GetDataType() == Raster::RGB8)
    {
        m_photoTexture = QV::Texture::Create();
        FillSRGBTexture(*m_photoTexture, m_photo, false);
    }
    // Undoes the hiding done at the trigger release, whether or not a valid frame came.
    SetROIBoxes(true);
}

// Runs on each Update until an answer sets m_promptClosed, so the prompt is filled in and shown
// again every time.
void CameraToolLogic::PromptPhase(float dt)
{
    ToolServices* core = GetCore();
    s_photoPending = true;
    const bool skip = ConfigManager::GetBoolVariable("cameraToolSkipConfirmation");
    ConfirmationPrompt* prompt = core ? core->GetConfirmationPrompt() : nullptr;
    if (!skip && prompt)
    {
        SetUpSavePrompt();
        prompt->Show();
    }
    m_flashTimer += dt;
    // At a steady frame time the timer reads 1, 2, 3, 4 times dt, so the flash lasts about four
    // calls. With confirmation skipped, the save follows on the next one and closes the phase, so
    // it happens once. A dt of zero skips the flash.
    if (m_flashTimer < 5.0f * dt)
        DrawFlash();
    else if (skip)
    {
        m_saveAction();
        if (prompt)
            prompt->SetVisible(false);
    }
}

void CameraToolLogic::SetUpSavePrompt()
{
    ToolServices* core = GetCore();
    ConfirmationPrompt* prompt = core ? core->GetConfirmationPrompt() : nullptr;
    if (!prompt)
        return;
    prompt->SetText("", k_promptTitle);
    prompt->SetOption1Text("Cancel");
    prompt->SetOption1Callback(m_cancelAction);
    prompt->SetOption2Text("Show on TV");
    prompt->SetOption2Callback(m_showOnTVAction);
    prompt->SetOption3Text("Save");
    prompt->SetOption3Callback(m_saveAction);
    prompt->SetImage(m_photoTexture);
}

// Draws a textured plane 0.525 in front of the head, facing along the view's negative third axis.
void CameraToolLogic::DrawFlash() const
{
    ToolServices* core = GetCore();
    IGeometryRenderer* geometry = core ? core->GetGeometryRenderer() : nullptr;
    QV::VRWorldTransform* world = core ? core->GetVRWorldTransform() : nullptr;
    if (!geometry || !world)
        return;
    const glm::vec3 head = world->TransformStoredPoint();
    const glm::mat4 turn = world->GetMatrix();
    const glm::vec3 right(turn[0]), up(turn[1]), forward(turn[2]);
    const glm::vec3 base = head - 0.525f * forward;
    // c and s are the cosine and sine of the diagonal of a 16:9 rectangle (c / s is about 1.778).
    // Scaled by 0.25 they give half sides of about 0.218 and 0.123, so the flash has the photo's
    // shape.
    constexpr float c = 0.87157583f, s = 0.49026078f;
    for (const glm::vec3& point : {base + 0.25f * (-c * right - s * up), base + 0.25f * (c * right - s * up),
                                   base + 0.25f * (-c * right + s * up)})
        geometry->AddVertex(point, 0.001f, 255, 255, 255, 255);
    geometry->SetLabelTexture(m_flashTexture, 16, 16, 8, 8);
    geometry->EndPlanes();
}

void CameraToolLogic::DrawPreviewFrustum() const
{
    ToolServices* core = GetCore();
    IGeometryRenderer* geometry = core ? core->GetGeometryRenderer() : nullptr;
    QV::VRWorldTransform* world = core ? core->GetVRWorldTransform() : nullptr;
    if (!geometry || !world)
        return;
    glm::vec4 accent(1.0f);
    if (QV::GUILoader* loader = QV::GUILoader::GetInstance())
        accent = loader->GetColorVariable("AccentSolid");
    const glm::ivec4 colour(accent * 255.0f);
    const glm::mat4 frame = glm::translate(glm::mat4(1.0f), world->TransformStoredPoint()) * world->GetMatrix();
    std::array<glm::vec3, 8> v{};
    for (size_t k = 0; k < 8; ++k)
    {
        // Unprojection leaves a homogeneous point, so it must be divided by w before the head's
        // frame is applied. Without the division the corners would not form the frustum.
        const glm::vec4 p = m_inversePreviewProjection * glm::vec4(m_frustumCorners[k], 1.0f);
        v[k] = glm::vec3(frame * glm::vec4(glm::vec3(p) / p.w, 1.0f));
    }
    auto line = [&](std::initializer_list<size_t> corners)
    {
        for (size_t k : corners)
            geometry->AddVertex(v[k], 0.001f, colour.r, colour.g, colour.b, colour.a);
        geometry->EndLines();
    };
    // The near face is walked as 0, 1, 3, 2 because corners 1 and 2 are diagonal to each other.
    // The four other lines run from near to far corners, and the far face is left without an
    // outline.
    line({0, 1, 3, 2, 0});
    line({0, 4});
    line({1, 5});
    line({3, 7});
    line({2, 6});
}

// Closes the decision before looking at the photo, so an invalid raster still ends the prompt
// phase, though without a notice.
void CameraToolLogic::SavePhoto()
{
    m_photoTaken = false;
    s_photoPending = false;
    m_promptClosed = true;
    ToolServices* core = GetCore();
    if (!m_photo.Valid())
        return;
    // The notice and the upload wait for the file: a full disk or a refusing store says so instead.
    const std::weak_ptr<CameraToolLogic*> self = m_self;
    // Makes the completion callback for either way of saving. The path is shared and read only
    // when the callback runs, since SaveCard returns the name after the callback has been built.
    const auto answer = [self, core](std::shared_ptr<const std::string> path)
    {
        return [self, core, path](bool ok)
        {
            if (const std::shared_ptr<CameraToolLogic*> alive = self.lock(); alive && *alive)
                (*alive)->OnPhotoSaved(core, *path, ok);
        };
    };
    auto path = std::make_shared<std::string>();
    if (core && core->GetCurrentProject() && core->GetCardManager() && m_hasCard)
        // The answer comes on the frame thread, after the name is known here.
        *path = core->GetCardManager()->SaveCard(m_card, m_photo, answer(path));
    else
    {
        *path = QV::FileSystem::GenDateTimeSecStr() + ".png";
        // The task captures its own raster and name instead of this, because the tool may be
        // destroyed while the PNG is being encoded.
        const Raster photo = m_photo;
        auto done = answer(path);
        const std::string name = *path;
        TaskManager::GetInstance()->AddTaskFront(new TaskManager::Task(
            [photo, name, done](std::function<void()>& completion)
            {
                const std::vector<uint8_t> png = Raster2PNG(photo);
                const bool ok = !png.empty() && WriteUserPicture(name, png);
                // The result is handed back as the task's completion and not reported from the
                // encoding step, because it leads to the tool and its menus.
                completion = [done, ok] { done(ok); };
            }));
    }
    // Recorded before the write has finished, so it names the latest attempt and is no proof that
    // the file exists.
    m_lastSavedPath = *path;
    // A card the store refused at once (its project's name cannot name a folder) queued nothing.
    if (path->empty())
        OnPhotoSaved(core, *path, false);
}

// Reports the result and, only on success, considers uploading. Either upload needs a login as
// well as its own condition: a joined class, or autoBind for the admin one.
void CameraToolLogic::OnPhotoSaved(ToolServices* core, const std::string& path, bool ok)
{
    MenuStateMachine* menus = core ? core->GetMenuStateMachine() : nullptr;
    if (!ok)
    {
        if (menus)
            menus->ShowPrompt(k_photoNotSaved, 1.5f);
        return;
    }
    if (menus)
        menus->ShowPrompt("Saved to " + QV::FileSystem::GetAbsolutePath("", QV::Location::UserPictures).string(),
                          1.5f);
    UploadServices services;
    {
        std::lock_guard<std::mutex> lock(CameraUploadMutex());
        services = CameraUploadServices();
    }
    const bool loggedIn = CameraAsk(services.isLoggedIn);
    const bool classUpload = loggedIn && CameraAsk(services.hasJoinedClass);
    const bool adminUpload = loggedIn && CameraAsk(services.autoBind);
    if (!(classUpload || adminUpload))
        return;
    // Everything the upload needs is captured by value, so the task can wait for the file without
    // keeping or touching the tool.
    TaskManager::GetInstance()->AddTask(new TaskManager::Task(
        [path, classUpload, adminUpload, services](std::function<void()>&)
        { CameraUploadPhoto(path, classUpload, adminUpload, services); }));
}

// Leaves m_captureRequested and m_photo as they are. It is m_promptClosed that keeps Update out of
// PromptPhase afterwards.
void CameraToolLogic::CancelPhoto()
{
    s_photoPending = false;
    m_photoTaken = false;
    m_promptClosed = true;
}

// Leaves the decision open: no stage flag changes, so the photo can still be saved or cancelled
// after being shown.
void CameraToolLogic::ShowPhotoOnTV()
{
    ToolServices* core = GetCore();
    if (!core || !m_photo.Valid())
        return;
    if (RoomManager* room = core->GetRoom())
        room->DisplayRaster(m_photo, false);
    const std::vector<uint8_t> png = Raster2PNG(m_photo);
    // The room gets the raster itself, while the multiplayer client gets PNG bytes. If encoding
    // yields nothing, only the local display changes.
    if (MultiplayerClient* client = core->GetMultiplayerClient(); client && !png.empty())
    {
        auto* file = new MemoryFileAppenable();
        file->Write(reinterpret_cast<const char*>(png.data()), png.size());
        client->UpdateSupplementalImage(k_tvImageName, QV::FileHandle(file, ""));
    }
}
