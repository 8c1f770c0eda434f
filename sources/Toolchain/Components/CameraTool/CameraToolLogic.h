#pragma once

// The hand-held camera. While the trigger is held a wire frustum stands in front of the viewer; the release
// asks the capture manager for one frame of the view at "cameraHorizontalRes" x (width * 9 / 16) pixels,
// keeps it as the photo (with an sRGB texture for the prompt), flashes and asks what to do with it: Cancel,
// Show on TV (the room's screen and the room's peers) or Save. A saved photo becomes a view card of the open
// project, or a dated PNG file in the user's pictures folder without one; with skip-confirmation it is saved
// after five frame times of flash without asking. The ROI box of the projects is hidden for the frame.
//
// Both hands may carry a camera: s_photoPending says that one of them awaits a decision. Frame thread only,
// except the upload task, which holds its own copies.

#include <array>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <glm/glm.hpp>

#include "DataLibraries/Cards/CardRecord.h"
#include "Volumes/Raster.h"
#include "Render/Texture/QVTexture.h"
#include "Toolchain/ToolComponent.h"

class CallbackCaptureReceiver;
class ToolServices;

class TS_API CameraToolLogic : public ToolComponent
{
public:
    static constexpr const char* k_promptTitle = "Save the photo?";
    static constexpr const char* k_highResMessage = "<b>High-Res Capture:</b>\nThis may take a while!";
    static constexpr const char* k_tvImageName = "TVImage.png";
    // How long an upload waits for the saved file before it gives up.
    static constexpr int k_uploadWaitMs = 30000;

    // Where photos go beyond the pictures folder. The engine has no cloud storage of its own: a host installs
    // these; without them nothing is uploaded.
    struct UploadServices
    {
        std::function<bool()> isLoggedIn;
        std::function<bool()> hasJoinedClass;
        std::function<bool()> autoBind;
        std::function<std::string()> classCode;
        std::function<std::string()> userKeyPrefix;
        std::function<std::string()> adminId;
        // (absolute source file, storage key); called on a worker.
        std::function<void(const std::string&, const std::string&)> upload;
    };
    static void SetUploadServices(UploadServices services);

    // The storage keys of a saved photo (path relative to the pictures root): one under the class code when
    // `classUpload`, one under the administrator (or the prefix alone) when `adminUpload`.
    static std::vector<std::string> UploadKeys(const std::string& path, bool classUpload, bool adminUpload,
                                               const std::string& classCode, const std::string& prefix,
                                               const std::string& adminId);

    // A photo of either hand awaits a decision.
    static bool s_photoPending;

    explicit CameraToolLogic(Tool* owner);
    ~CameraToolLogic() override;

    bool OnPress(QV::VR::IControllerPtr controller, QV::VR::IControllerPtr other,
                 QV::VR::IController::Button button) override;
    bool OnUnpress(QV::VR::IControllerPtr controller, QV::VR::IControllerPtr other,
                   QV::VR::IController::Button button) override;
    void LoadParameters(const pugi::xml_node& node) override;
    void Update(float dt) override;
    bool IsInert() const override { return false; }

    // The prompt's answers.
    void SavePhoto();
    void CancelPhoto();
    void ShowPhotoOnTV();

    const Raster& GetPhoto() const { return m_photo; }
    const QV::TexturePtr& GetPhotoTexture() const { return m_photoTexture; }
    bool IsPreviewing() const { return m_previewing; }
    bool IsPhotoTaken() const { return m_photoTaken; }
    // The relative path of the last saved photo under the pictures root ("" before the first).
    const std::string& GetLastSavedPath() const { return m_lastSavedPath; }

private:
    // The saved photo's notice and upload, or the failure's notice.
    void OnPhotoSaved(ToolServices* core, const std::string& path, bool ok);
    ToolServices* GetCore() const;
    QV::VR::IControllerPtr GetController() const;
    void RequestCapture(const QV::VR::IControllerPtr& controller);
    void InstallReceiver();
    void TakePhoto();
    void PromptPhase(float dt);
    void SetUpSavePrompt();
    void DrawFlash() const;
    void DrawPreviewFrustum() const;
    void SetROIBoxes(bool draw) const;

    std::array<glm::vec3, 8> m_frustumCorners{};
    glm::mat4 m_inversePreviewProjection{1.0f};
    bool m_captureRequested = false;
    bool m_previewing = false;
    bool m_receiverPending = false;
    bool m_photoTaken = false;
    bool m_promptClosed = true;
    float m_flashTimer = 0.0f;
    Raster m_photo;
    CardRecord m_card;
    bool m_hasCard = false;
    std::shared_ptr<CallbackCaptureReceiver> m_receiver;
    QV::TexturePtr m_photoTexture;
    QV::TexturePtr m_flashTexture;
    std::function<void()> m_saveAction;
    std::function<void()> m_cancelAction;
    std::function<void()> m_showOnTVAction;
    std::string m_lastSavedPath;
    // Lets a save finishing on the frame thread find out that the tool is gone.
    std::shared_ptr<CameraToolLogic*> m_self;
};
