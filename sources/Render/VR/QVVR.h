#pragma once

// The display device interface: every picture goes through one device (the plain desktop window NullVR, the
// red/cyan window AnaglyphVR, or a headset or stereo display). The device selector owns the one device and hands
// it out shared.
//
// The frame drives a device in a fixed order and devices rely on it:
//   update phase  Update(dt), PollEvents(tool chain), GetHeadPosition, GetTrackingSpace;
//   draw phase    SetScreenBufferSizes(window), then for each eye (GetEyeCount asked before every eye)
//                 GetEyeDescription, ApplyMSAASetting, GetEyeDepthTexture, BindEyeFramebuffer, the scene,
//                 BlitEyeToWindowMultisample(eye, 16) with "MSAA" set or else BlitEyeToWindow(eye);
//   last          Submit(window sizes), all zero while the drone view is shown and no capture runs.
//
// The shell's frame drawing once knew these operations under other names. The one table of what each became:
//
//   shell name               device operation (slot)
//   GetEyeInfo               GetEyeDescription (4)
//   SubmitEye                BlitEyeToWindow (5)
//   SubmitEyeMultisampled    BlitEyeToWindowMultisample (6)
//   SetWindowSize            SetScreenBufferSizes (8)
//   UpdateMSAA               ApplyMSAASetting (9)
//   DrawMirror               Submit (13)
//   IsMirrorSideBySide       GetSplitEyeDisplay (19)
//   BindEyeTarget            BindEyeFramebuffer (20)
//   GetHardwareType          GetDeviceType (21)
//   GetDisplaySize           GetDisplayResolution (33)
//   GetEyeFramebuffer        no device operation: the frame buffer that GetEyeDescription or
//                            BindEyeFramebuffer left bound for drawing (VR::BoundDrawFramebuffer)

#include <cstdint>
#include <list>
#include <memory>
#include <string>
#include <vector>

#include <glm/glm.hpp>

#include "Render/GL/QVGLUtils.h"
#include "TsApi.h"

namespace QV
{

// What a device reports for one eye. The caller sets the orientation to the identity and the position to zero
// before asking, so a device without tracking leaves those two alone; it always fills the size and tangents.
struct VREyeDescription
{
    int32_t width = 0;
    int32_t height = 0;
    glm::mat4 orientation{1.0f};
    glm::vec3 position{0.0f};
    float tanLeft = 0.0f;
    float tanRight = 0.0f;
    float tanUp = 0.0f;
    float tanDown = 0.0f;
};

// GetDeviceType's values; 6 is never produced.
enum VRDeviceType : int32_t
{
    k_deviceHtc = 0,
    k_deviceOculus = 1,
    k_deviceWindowsMR = 2,
    k_deviceWindowsMRSamsung = 3,
    k_deviceOtherOpenVR = 4,
    k_deviceDesktop = 5,
    k_deviceSpatialReality = 7,
};

// The pose filter shared by hand controllers, tracked heads and tracking references.
class TS_API ControllerSmoother
{
public:
    virtual ~ControllerSmoother();
    // 0 plain, 1 head-mounted display, 2 hand controller, 3 tracking reference.
    virtual int32_t GetKind() { return 0; }
    virtual void Update(float) {}
    // Each sample moves the stored pose by a = 1 / config "controllerSmoothing" of the way (1 stores it
    // unchanged; read on every call). The first sample after creation is taken as it comes. The transform keeps
    // the rotation only; the position lives in its own field.
    virtual void SetPosition(const glm::vec3& position);
    virtual void SetTransform(const glm::mat4& transform);

    const glm::mat4& GetTransform() const { return m_transform; }
    const glm::vec3& GetPosition() const { return m_position; }

    // The step a of the current configuration: values below 1 or not finite count as 1 (logged once per value).
    static float SmoothingStep();

    glm::mat4 m_transform{1.0f};
    glm::vec3 m_position{0.0f};
    std::string m_name;
    int32_t m_index = 0;
    bool m_secondary = false;
};

class VRControllerListener;

class TS_API VR
{
public:
    class TS_API IController : public ControllerSmoother
    {
    public:
        enum Button : int32_t
        {
            Menu = 0,
            AX = 1,
            Grip = 2,
            Touchpad = 3,
            Trigger = 4,
            Unmapped = 6,
        };

        int32_t GetKind() override { return 2; }
        virtual const std::vector<glm::vec2>& GetAxes() = 0;
        // Element i: bit 1 pressed, bit 0 touched.
        virtual const std::vector<int32_t>& GetButtons() = 0;
        virtual void SetButtonState(int32_t, int32_t) {}
        virtual void SetAxisPulse(float, int32_t) {}
        // The stored rotation tilted by -30 degrees about x; the fourth column is all zero.
        virtual glm::mat4 GetPointerTransform();
        // The position plus the tilted rotation applied to (0, -0.03804136, 0.07037652) metres.
        virtual glm::vec3 GetPointerOrigin();
    };
    using IControllerPtr = std::shared_ptr<IController>;

    virtual ~VR();
    virtual bool Init(int32_t width, int32_t height) = 0;
    virtual bool IsReady() = 0;
    virtual int32_t CreateEyeBuffers() = 0;
    virtual void GetEyeDescription(int32_t eye, VREyeDescription& out) = 0;
    virtual void BlitEyeToWindow(int32_t eye) = 0;
    // Forwards to BlitEyeToWindow with the factor dropped.
    virtual void BlitEyeToWindowMultisample(int32_t eye, int32_t factor);
    virtual uint32_t GetEyeDepthTexture(int32_t eye) = 0;
    virtual void SetScreenBufferSizes(const ScreenBufferSizes& sizes) = 0;
    virtual void ApplyMSAASetting() {}
    virtual int32_t GetEyeCount() = 0;
    virtual glm::vec3 GetHeadPosition() = 0;
    virtual void Update(float dt) = 0;
    virtual void Submit(const ScreenBufferSizes& window) = 0;
    virtual void PollEvents(VRControllerListener* listener) = 0;
    virtual std::list<IControllerPtr>& GetControllers() = 0;
    // 0 standing, 1 seated, 2 raw.
    virtual int32_t GetTrackingSpace() { return 1; }
    virtual bool IsMultisampled() { return false; }
    virtual void SetSplitEyeDisplay(bool) {}
    virtual bool GetSplitEyeDisplay() { return false; }
    virtual void BindEyeFramebuffer() {}
    virtual int32_t GetDeviceType() = 0;
    virtual std::string GetControllerModel(bool) { return std::string(); }
    virtual bool IsHeadsetWorn() { return false; }
    virtual bool GetHeadsetFlag() { return false; }
    virtual bool GetPreviousHeadsetFlag() { return false; }
    virtual bool HasButtonA() { return true; }
    virtual float GetEyeSeparation() { return 0.032f; }
    virtual int32_t GetCurrentEye() { return m_currentEye; }
    virtual void SetCurrentEye(int32_t eye) { m_currentEye = eye; }
    virtual float GetDisplayPanelHeight() { return 0.0f; }
    virtual float GetDisplayPanelDepth() { return 0.0f; }
    virtual float GetDisplayPanelWidth() { return 0.0f; }
    virtual glm::ivec2 GetDisplayResolution() { return glm::ivec2(0); }

    // The GL frame buffer bound for drawing: the eye's target once the device made it current.
    static uint32_t BoundDrawFramebuffer();

private:
    int32_t m_currentEye = 0;
};

class TS_API VRControllerListener
{
public:
    virtual ~VRControllerListener() = default;
    virtual void OnPress(const VR::IControllerPtr& controller, const VR::IControllerPtr& other,
                         VR::IController::Button button) = 0;
    virtual void OnUnpress(const VR::IControllerPtr& controller, const VR::IControllerPtr& other,
                           VR::IController::Button button) = 0;
    virtual void OnTouch(const VR::IControllerPtr& controller, const VR::IControllerPtr& other,
                         VR::IController::Button button) = 0;
    virtual void OnUntouch(const VR::IControllerPtr& controller, const VR::IControllerPtr& other,
                           VR::IController::Button button) = 0;
    // The device's whole list and the two hand controllers ("other" and either hand may be empty).
    virtual void SetControllers(std::list<VR::IControllerPtr>* controllers, const VR::IControllerPtr& primary,
                                const VR::IControllerPtr& secondary) = 0;
};

} // namespace QV
