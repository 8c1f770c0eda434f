/*
 * Bridges an OpenVR runtime to the renderer: poses become room-space transforms, each eye is drawn
 * multisampled and resolved, and button events reach a listener. Update fetches the poses that the
 * eye descriptions, the head position and the device table read until the next Update. For a
 * frame, GetEyeDescription binds an eye's target for drawing, BlitEyeToWindow resolves it, and
 * Submit hands both resolved pictures to the compositor and mirrors them. PollEvents rebuilds the
 * device table when devices or roles change and decides which controller is primary. Controllers
 * are shared with outside holders but borrow the runtime, so they are frozen before it goes away.
 */
#include "Render/VR/ViveVR.h"

#include <cmath>

#include <epoxy/gl.h>

#include "Framework/QVAssert.h"

namespace QV
{
namespace
{
namespace OVR = Platform::OpenVR;

// The runtime's y-up tracking space to the room's z-up space: -90 degrees about x.
const glm::mat4 k_viveAxisChange(glm::vec4(1, 0, 0, 0), glm::vec4(0, 0, 1, 0), glm::vec4(0, -1, 0, 0),
                                 glm::vec4(0, 0, 0, 1));

glm::mat4 ViveConverted(const OVR::Pose& pose)
{
    // The runtime's matrix is indexed row first and has three rows, while glm is indexed column
    // first, so each pass gathers one column. The missing fourth row is filled in as 0, 0, 0, 1,
    // which leaves the translation in m[3].
    glm::mat4 m(1.0f);
    for (int j = 0; j < 4; ++j)
        m[j] = glm::vec4(pose.matrix[0][j], pose.matrix[1][j], pose.matrix[2][j], j < 3 ? 0.0f : 1.0f);
    return m;
}

int32_t ViveButtonBits(const OVR::ControllerState& state, uint32_t id)
{
    // Pressed is bit 2 and touched is bit 1, so a button both touched and pressed gives 3 and one
    // merely touched gives 1.
    const uint64_t mask = OVR::ButtonMask(id);
    return ((state.pressed & mask) ? 2 : 0) | ((state.touched & mask) ? 1 : 0);
}

// Fills the slot of a device that is not a hand controller: it is smoothed and placed like the
// others, but it is no IController, so ObjectAt returns null for it.
class ViveTrackedObject final : public ControllerSmoother
{
public:
    explicit ViveTrackedObject(int32_t kind) : m_kind(kind) {}
    int32_t GetKind() override { return m_kind; }

private:
    int32_t m_kind;
};
} // namespace

// ---------------------------------------------------------------------------------------------------------------

bool ViveController::IsMixedRealityModel(const std::string& model)
{
    return model == "WindowsMR: 0x045E/0x066A/0/1" || model == "WindowsMR: 0x045E/0x066A/0/2";
}

ViveController::ViveController(Platform::IOpenVRRuntime* runtime, uint32_t device, const std::string& name,
                               bool mixedReality)
    : m_runtime(runtime), m_mixedReality(mixedReality)
{
    m_index = int32_t(device);
    m_name = name;
}

void ViveController::Update(float)
{
    for (int32_t axis = 0; axis < int32_t(m_pulses.size()); ++axis)
    {
        // A long pulse is spread over several updates: 10 ms is 10000 microseconds, sent as 3999,
        // 3999 and 2002. The cap also keeps the value within the 16 bits passed on.
        int32_t& pending = m_pulses[size_t(axis)];
        if (pending <= 0)
            continue;
        const int32_t now = std::min(pending, ViveVR::k_maxPulseMicroseconds);
        if (m_runtime && !m_frozen)
            m_runtime->TriggerHapticPulse(uint32_t(m_index), axis, uint16_t(now));
        // The count runs down even when nothing could be sent, so a pulse expires instead of
        // waiting for a runtime.
        pending -= now;
    }
}

const std::vector<glm::vec2>& ViveController::GetAxes()
{
    // A controller frozen before its first read has no axes yet and returns an empty list, so
    // callers must check the size.
    if (m_frozen || !m_runtime)
        return m_axes;
    OVR::ControllerState state;
    m_runtime->GetControllerState(uint32_t(m_index), state);
    m_axes.clear();
    auto axis = [&state](int i) { return glm::vec2(state.axes[size_t(i)][0], state.axes[size_t(i)][1]); };
    // The mixed-reality layout gives three entries, the runtime's axes 2, 1 and 3 in that order;
    // the other layout gives all axes in the runtime's order.
    if (m_mixedReality)
        m_axes = {axis(2), axis(1), axis(3)};
    else
        for (int i = 0; i < OVR::k_axisCount; ++i)
            m_axes.push_back(axis(i));
    return m_axes;
}

const std::vector<int32_t>& ViveController::GetButtons()
{
    // The returned reference is to the member itself, so its contents change with the next call
    // that reaches the runtime.
    if (m_frozen || !m_runtime)
        return m_buttons;
    OVR::ControllerState state;
    m_runtime->GetControllerState(uint32_t(m_index), state);
    if (m_mixedReality)
    {
        // Here the A bits fill slot 0 and the axis 0 bits slot 1. Bits already reported for A are
        // taken out of slot 1: with A at 2 and axis 0 at 3, slot 1 becomes 1.
        const int32_t a = ViveButtonBits(state, OVR::k_buttonA);
        m_buttons[0] = a;
        m_buttons[1] = ViveButtonBits(state, OVR::k_buttonAxis0) & ~a;
        m_buttons[2] = ViveButtonBits(state, OVR::k_buttonGrip);
        m_buttons[3] = ViveButtonBits(state, OVR::k_buttonAxis2);
        m_buttons[4] = ViveButtonBits(state, OVR::k_buttonAxis1);
    }
    else
    {
        // The slots mean the same in both layouts and agree with MapButton: menu, AX, grip,
        // touchpad, trigger. Slot 5 is not written and stays 0.
        m_buttons[0] = ViveButtonBits(state, OVR::k_buttonMenu);
        m_buttons[1] = ViveButtonBits(state, OVR::k_buttonA);
        m_buttons[2] = ViveButtonBits(state, OVR::k_buttonGrip);
        m_buttons[3] = ViveButtonBits(state, OVR::k_buttonAxis0);
        m_buttons[4] = ViveButtonBits(state, OVR::k_buttonAxis1);
    }
    return m_buttons;
}

void ViveController::SetAxisPulse(float milliseconds, int32_t axis)
{
    const bool known = axis >= 0 && axis < OVR::k_axisCount;
    TSASSERT_TEXT("(axis >= 0) && (axis < vr::k_unControllerStateAxisCount)", known,
                  "Haptic pulse on axis %d of %s refused: axes are 0 to %d", int(axis), m_name.c_str(),
                  int(OVR::k_axisCount - 1));
    // The check is needed besides the assertion, because the axis indexes m_pulses directly.
    if (!known)
        return;
    // Kept in whole microseconds, so 2.5 ms becomes 2500. A new pulse replaces what was pending on
    // the axis, and zero or a negative value cancels it.
    m_pulses[size_t(axis)] = int32_t(milliseconds * 1000.0f);
}

void ViveController::Freeze()
{
    // Whoever still holds this controller may outlive the runtime's owner, so the borrowed pointer
    // is dropped as well as the flag set. Freezing twice does no harm.
    m_frozen = true;
    m_runtime = nullptr;
}

// ---------------------------------------------------------------------------------------------------------------

glm::mat4 ViveVR::ToRoom(const OVR::Pose& pose)
{
    // The axis change stands on the left, so it turns the tracking space and not the device's own
    // axes. A position (1, 2, 3) becomes (1, -3, 2): the runtime's height y ends up in z.
    return k_viveAxisChange * ViveConverted(pose);
}

VR::IController::Button ViveVR::MapButton(uint32_t id, bool mixedReality)
{
    // These pairs must stay in step with the slots GetButtons fills, or an event and the polled
    // state would disagree about which button moved. An id without a pair gives Unmapped.
    if (mixedReality)
        switch (id)
        {
        case OVR::k_buttonA: return IController::Menu;
        case OVR::k_buttonAxis0: return IController::AX;
        case OVR::k_buttonGrip: return IController::Grip;
        case OVR::k_buttonAxis2: return IController::Touchpad;
        case OVR::k_buttonAxis1: return IController::Trigger;
        default: return IController::Unmapped;
        }
    switch (id)
    {
    case OVR::k_buttonMenu: return IController::Menu;
    case OVR::k_buttonA: return IController::AX;
    case OVR::k_buttonGrip: return IController::Grip;
    case OVR::k_buttonAxis0: return IController::Touchpad;
    case OVR::k_buttonAxis1: return IController::Trigger;
    default: return IController::Unmapped;
    }
}

ViveVR::ViveVR(std::unique_ptr<Platform::IOpenVRRuntime> runtime) : m_runtime(std::move(runtime))
{
    Print(0, "Creating ViveVR");
}

ViveVR::~ViveVR()
{
    Print(0, "Exiting ViveVR");
    // GL is touched only when targets were made, so an object that never created eye buffers can
    // be destroyed without a GL context.
    if (m_eyes[0].renderFramebuffer || m_eyes[1].renderFramebuffer)
    {
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        DeleteEyeTargets();
    }
    // m_started is also true when only the compositor was missing, so the runtime is stopped after
    // that failure too.
    if (m_runtime && m_started)
        m_runtime->Stop();
    // This must come before the members are destroyed: the controllers hold a plain pointer to the
    // runtime that m_runtime owns, and outside holders can keep them alive longer.
    for (const IControllerPtr& controller : m_controllers)
        if (auto* vive = dynamic_cast<ViveController*>(controller.get()))
            vive->Freeze();
    for (const auto& object : m_tracked)
        if (auto* vive = dynamic_cast<ViveController*>(object.get()))
            vive->Freeze();
}

bool ViveVR::Init(int32_t, int32_t)
{
    std::string error;
    return InitWithError(error);
}

bool ViveVR::InitWithError(std::string& error)
{
    error.clear();
    // Cleared first so that a repeated initialisation that fails does not leave IsReady relying on
    // the earlier success.
    m_compositor = false;
    if (!m_runtime || !m_runtime->Start(error))
    {
        m_started = false;
        TS_PRINT_LOCATED(1, "Unable to init VR runtime: %s", error.c_str());
        return false;
    }
    // From here on the destructor has to stop the runtime, even if the compositor check below
    // fails.
    m_started = true;
    if (!m_runtime->HasCompositor())
    {
        TS_PRINT_LOCATED(1, "Compositor initialization failed. See log file for details\n");
        error = "Compositor initialization failed";
        return false;
    }
    m_compositor = true;
    // The device table is not filled here because it depends on the connected flags in the poses,
    // which Update fetches. The first event handled does the scan.
    m_rescanPending = true;

    const std::string manufacturer = m_runtime->GetStringProperty(0, OVR::StringProperty::ManufacturerName);
    if (manufacturer == "HTC")
        m_deviceType = k_deviceHtc;
    else if (manufacturer == "Oculus")
        m_deviceType = k_deviceOculus;
    else if (manufacturer == "WindowsMR")
        m_deviceType = ViveController::IsMixedRealityModel(GetControllerModel(m_secondaryIndex >= 0))
                           ? k_deviceWindowsMRSamsung
                           : k_deviceWindowsMR;
    else
        m_deviceType = k_deviceOtherOpenVR;

    // The distance is the difference of the two eyes' x offsets from the head, right minus left:
    // 0.032 - (-0.032) gives 0.064.
    m_eyeSeparation =
        m_runtime->GetEyeToHeadTransform(1).matrix[0][3] - m_runtime->GetEyeToHeadTransform(0).matrix[0][3];
    return true;
}

bool ViveVR::IsReady()
{
    return m_runtime && m_runtime->IsRunning() && m_compositor;
}

void ViveVR::DeleteEyeTargets()
{
    for (EyeTarget& eye : m_eyes)
    {
        // GL ignores the name 0 when deleting, so this also works for an eye that was never
        // created or only partly filled.
        const GLuint framebuffers[2] = {eye.renderFramebuffer, eye.resolveFramebuffer};
        const GLuint textures[3] = {eye.depth, eye.render, eye.resolve};
        glDeleteFramebuffers(2, framebuffers);
        glDeleteTextures(3, textures);
        // Zeroing the names keeps a second call from deleting names GL may have given out again.
        eye = EyeTarget();
    }
}

int32_t ViveVR::CreateEyeBuffers()
{
    if (!m_runtime)
        return -1;
    // Old targets go first, so the function can be called again, for example when the recommended
    // size has changed.
    DeleteEyeTargets();
    m_runtime->GetRecommendedRenderTargetSize(m_width, m_height);
    const GLsizei w = GLsizei(m_width), h = GLsizei(m_height);
    int32_t status = 0;
    for (EyeTarget& eye : m_eyes)
    {
        glGenFramebuffers(1, &eye.renderFramebuffer);
        glBindFramebuffer(GL_FRAMEBUFFER, eye.renderFramebuffer);
        glGenTextures(1, &eye.depth);
        glBindTexture(GL_TEXTURE_2D_MULTISAMPLE, eye.depth);
        // Depth and colour need the same sample count and fixed sample locations, otherwise the
        // framebuffer is incomplete. A change of the 4 here has to be made for the colour texture
        // too.
        glTexImage2DMultisample(GL_TEXTURE_2D_MULTISAMPLE, 4, GL_DEPTH24_STENCIL8, w, h, GL_TRUE);
        glFramebufferTexture2D(GL_FRAMEBUFFER, GL_DEPTH_STENCIL_ATTACHMENT, GL_TEXTURE_2D_MULTISAMPLE, eye.depth, 0);
        glGenTextures(1, &eye.render);
        glBindTexture(GL_TEXTURE_2D_MULTISAMPLE, eye.render);
        glTexImage2DMultisample(GL_TEXTURE_2D_MULTISAMPLE, 4, GL_SRGB8_ALPHA8, w, h, GL_TRUE);
        glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D_MULTISAMPLE, eye.render, 0);
        glBindTexture(GL_TEXTURE_2D_MULTISAMPLE, 0);

        glGenFramebuffers(1, &eye.resolveFramebuffer);
        glBindFramebuffer(GL_FRAMEBUFFER, eye.resolveFramebuffer);
        glGenTextures(1, &eye.resolve);
        glBindTexture(GL_TEXTURE_2D, eye.resolve);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 0);
        // The resolve target has one sample and plain RGBA8 storage. It is what the compositor
        // receives and what the window mirror reads.
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, w, h, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
        glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, eye.resolve, 0);
        glBindTexture(GL_TEXTURE_2D, 0);
        const GLenum complete = glCheckFramebufferStatus(GL_FRAMEBUFFER);
        TSASSERT(complete == GL_FRAMEBUFFER_COMPLETE, "status == GL_FRAMEBUFFER_COMPLETE");
        // A failing eye does not end the loop: both eyes are built, the default framebuffer is
        // bound again, and the caller learns of the failure through -1.
        if (complete != GL_FRAMEBUFFER_COMPLETE)
            status = -1;
    }
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    return status;
}

void ViveVR::GetEyeDescription(int32_t eye, VREyeDescription& out)
{
    // Any index other than 1 means the left eye, here and in the other per-eye calls, so the array
    // is not overrun.
    eye = eye == 1 ? 1 : 0;
    // More than a query: it leaves the eye's framebuffer bound and the viewport set, so the eye is
    // to be drawn right after it. sRGB encoding is on because the colour target is an sRGB
    // texture.
    glEnable(GL_FRAMEBUFFER_SRGB);
    glEnable(GL_MULTISAMPLE);
    glBindFramebuffer(GL_FRAMEBUFFER, m_eyes[eye].renderFramebuffer);
    glViewport(0, 0, GLsizei(m_width), GLsizei(m_height));
    out.width = int32_t(m_width);
    out.height = int32_t(m_height);
    if (!m_runtime)
        return;

    // On Windows Mixed Reality devices the eye is just moved sideways by half the separation:
    // 0.064 gives -0.032 for the left and 0.032 for the right. Others use the runtime's full eye
    // transform, including any rotation.
    glm::mat4 offset(1.0f);
    if (m_deviceType == k_deviceWindowsMR || m_deviceType == k_deviceWindowsMRSamsung)
        offset[3] = glm::vec4((eye == 0 ? -0.5f : 0.5f) * m_eyeSeparation, 0.0f, 0.0f, 1.0f);
    else
        offset = ViveConverted(m_runtime->GetEyeToHeadTransform(eye));
    // The offset is given in head space, so it stands to the right of the head pose and turns with
    // the head.
    const glm::mat4 m = ToRoom(m_poses[0]) * offset;
    out.orientation = m;
    // The orientation must be a pure rotation, since the position is handed out separately from m.
    out.orientation[3] = glm::vec4(0.0f, 0.0f, 0.0f, 1.0f);
    out.position = glm::vec3(m[3]);

    float left = 0, right = 0, top = 0, bottom = 0;
    m_runtime->GetProjectionRaw(eye, left, right, top, bottom);
    // The description holds magnitudes, so the signs are dropped: a left tangent of -1.3 becomes
    // 1.3.
    out.tanLeft = std::fabs(left);
    out.tanRight = std::fabs(right);
    out.tanUp = std::fabs(top);
    out.tanDown = std::fabs(bottom);
}

// Resolves the 4-sample picture into the eye's own resolve texture; the window is written later,
// in Submit. It has to run for each eye after drawing and before Submit, or the compositor gets
// the previous picture.
void ViveVR::BlitEyeToWindow(int32_t eye)
{
    eye = eye == 1 ? 1 : 0;
    // With the conversion off, the sRGB-encoded values are not converted on their way into the
    // plain RGBA8 texture.
    glDisable(GL_FRAMEBUFFER_SRGB);
    glDisable(GL_MULTISAMPLE);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, m_eyes[eye].renderFramebuffer);
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, m_eyes[eye].resolveFramebuffer);
    const GLint w = GLint(m_width), h = GLint(m_height);
    // Both rectangles have the same size because GL does not allow a multisampled blit to scale.
    glBlitFramebuffer(0, 0, w, h, 0, 0, w, h, GL_COLOR_BUFFER_BIT, GL_LINEAR);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
    // GL_FRAMEBUFFER_SRGB stays off here until the next GetEyeDescription turns it on.
    glEnable(GL_MULTISAMPLE);
}

uint32_t ViveVR::GetEyeDepthTexture(int32_t eye)
{
    return m_eyes[eye == 1 ? 1 : 0].depth;
}

uint32_t ViveVR::GetResolveTexture(int32_t eye) const
{
    return m_eyes[eye == 1 ? 1 : 0].resolve;
}

glm::vec3 ViveVR::GetHeadPosition()
{
    // Slot 0 of the poses is the head, and the fourth column of its room transform is the
    // position.
    return glm::vec3(ToRoom(m_poses[0])[3]);
}

void ViveVR::Update(float dt)
{
    if (!m_runtime)
        return;
    // The old value is saved before the new one is read, so that callers can compare both and see
    // the change for one update.
    m_previousHeadsetFlag = m_headsetFlag;
    m_headsetFlag = m_runtime->GetInt32Property(0, k_headsetProperty) == 3;
    // Counts the seconds since the last accepted release of a debounced button and stops growing
    // once the limit is reached. HandleEvent sets it back to 0.
    if (m_debounce < k_debounceSeconds)
        m_debounce += dt;
    if (!m_compositor)
        return;
    m_runtime->WaitGetPoses(m_poses);
    for (uint32_t index = 0; index < OVR::k_maxDevices; ++index)
    {
        const std::shared_ptr<ControllerSmoother>& object = m_tracked[index];
        if (!object)
            continue;
        // A pose the runtime marks invalid (a controller out of sight) would snap the object to garbage: the
        // object keeps its last pose until a valid one comes.
        if (m_poses[index].valid)
        {
            // The position has to be read before the fourth column is cleared, because
            // SetTransform is given the rotation alone.
            glm::mat4 m = ToRoom(m_poses[index]);
            object->SetPosition(glm::vec3(m[3]));
            m[3] = glm::vec4(0.0f, 0.0f, 0.0f, 1.0f);
            object->SetTransform(m);
        }
        // Runs without a valid pose too, so a controller out of sight goes on with its pending
        // haptic pulses.
        object->Update(dt);
    }
}

void ViveVR::Submit(const ScreenBufferSizes& window)
{
    if (m_runtime && m_compositor)
    {
        // The compositor gets the resolved textures, so both eyes must have been through
        // BlitEyeToWindow by now.
        m_runtime->SubmitEye(0, m_eyes[0].resolve);
        m_runtime->SubmitEye(1, m_eyes[1].resolve);
    }
    const int32_t fbW = window.m_framebufferWidth, fbH = window.m_framebufferHeight;
    const GLint w = GLint(m_width), h = GLint(m_height);
    glDisable(GL_MULTISAMPLE);
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
    if (m_splitEye)
    {
        // Each eye gets half of the window: at 1280 by 720 the left fills x 0 to 640 and the right
        // 640 to 1280.
        m_lastMirror[0] = glm::ivec4(0, 0, fbW / 2, fbH);
        m_lastMirror[1] = glm::ivec4(fbW / 2, 0, fbW, fbH);
    }
    else
    {
        // One eye alone is stretched to twice the window's height and centred: a height of 1000
        // gives y from -500 to 1500. GL clips what lies outside, so the middle half of the picture
        // shows.
        m_lastMirror[0] = glm::ivec4(0, int32_t(-0.5 * fbH), fbW, int32_t(1.5 * fbH));
        m_lastMirror[1] = glm::ivec4(0);
    }
    for (int eye = 0; eye < (m_splitEye ? 2 : 1); ++eye)
    {
        const glm::ivec4& to = m_lastMirror[size_t(eye)];
        glBindFramebuffer(GL_READ_FRAMEBUFFER, m_eyes[eye].resolveFramebuffer);
        glBlitFramebuffer(0, 0, w, h, to.x, to.y, to.z, to.w, GL_COLOR_BUFFER_BIT, GL_NEAREST);
    }
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glEnable(GL_MULTISAMPLE);
}

const std::shared_ptr<ControllerSmoother>& ViveVR::GetTrackedObject(uint32_t device) const
{
    // A lasting empty pointer, so that an index out of range can still be answered by reference.
    static const std::shared_ptr<ControllerSmoother> s_none;
    return device < OVR::k_maxDevices ? m_tracked[device] : s_none;
}

VR::IControllerPtr ViveVR::ObjectAt(int32_t index) const
{
    if (index < 0 || index >= int32_t(OVR::k_maxDevices))
        return nullptr;
    // The cast gives null for an empty slot and also for the head and tracking references, which
    // are not controllers.
    return std::dynamic_pointer_cast<IController>(m_tracked[size_t(index)]);
}

void ViveVR::RunDeviceTable()
{
    // Compares the connected flags of the last fetched poses with the slots: a slot without a
    // device is emptied, a device without a slot gets an object. Unchanged devices keep their
    // object and so its state.
    for (uint32_t index = 0; index < OVR::k_maxDevices; ++index)
    {
        std::shared_ptr<ControllerSmoother>& slot = m_tracked[index];
        const bool connected = m_poses[index].connected;
        if (!connected && slot)
        {
            // The list entry is found by the slot's pointer, so it must go before the slot is
            // reset.
            m_controllers.remove_if([&slot](const IControllerPtr& c) { return c.get() == slot.get(); });
            Print(0, "Removed OpenVR device: %s", slot->m_name.c_str());
            // m_primary, m_secondary or the listener may still hold the controller, which from now
            // on answers with its last values.
            if (auto* vive = dynamic_cast<ViveController*>(slot.get()))
                vive->Freeze();
            slot.reset();
        }
        else if (connected && !slot)
        {
            const std::string name = m_runtime->GetStringProperty(index, OVR::StringProperty::RenderModelName);
            switch (m_runtime->GetTrackedDeviceClass(index))
            {
            case OVR::DeviceClass::HeadMounted: slot = std::make_shared<ViveTrackedObject>(1); break;
            case OVR::DeviceClass::TrackingReference: slot = std::make_shared<ViveTrackedObject>(3); break;
            case OVR::DeviceClass::Controller:
            {
                // The layout is decided by the model number, not by the render model name that is
                // stored as the object's name.
                const bool mixed = ViveController::IsMixedRealityModel(
                    m_runtime->GetStringProperty(index, OVR::StringProperty::ModelNumber));
                auto controller = std::make_shared<ViveController>(m_runtime.get(), index, name, mixed);
                m_controllers.push_back(controller);
                slot = controller;
                break;
            }
            // Other device classes leave the slot empty, so they are asked about again at each
            // rescan.
            default: break;
            }
            if (slot)
            {
                slot->m_name = name;
                slot->m_index = int32_t(index);
                Print(0, "Added OpenVR device: %s", name.c_str());
            }
        }
    }
}

void ViveVR::Rescan(VRControllerListener* listener)
{
    RunDeviceTable();
    const int32_t left = m_runtime->GetTrackedDeviceIndexForControllerRole(OVR::Role::LeftHand);
    const int32_t right = m_runtime->GetTrackedDeviceIndexForControllerRole(OVR::Role::RightHand);
    // A hand that already has a place keeps it when the runtime swaps roles. With primary 3 and
    // secondary 4, a swap reports left 4 and right 3: left matches the secondary, so primary
    // becomes 3 and nothing moves. Without a match, left becomes primary and right secondary. The
    // invalid index is excluded so that a missing hand does not count as a match.
    if (left != OVR::k_invalidDevice && left == m_secondaryIndex)
        m_primaryIndex = right;
    else if (right != OVR::k_invalidDevice && right == m_primaryIndex)
        m_secondaryIndex = left;
    else
    {
        m_primaryIndex = left;
        m_secondaryIndex = right;
    }
    // Looked up after the table has run, so these point to current objects, or are null for a hand
    // without a device.
    m_primary = ObjectAt(m_primaryIndex);
    m_secondary = ObjectAt(m_secondaryIndex);
    // The listener receives the address of the member list, which is valid only as long as this
    // object lives.
    if (listener)
        listener->SetControllers(&m_controllers, m_primary, m_secondary);
}

void ViveVR::PollEvents(VRControllerListener* listener)
{
    if (!m_runtime)
        return;
    OVR::Event event;
    // Empties the whole queue, so several events may reach the listener in one call, in the
    // runtime's order.
    while (m_runtime->PollNextEvent(event))
        HandleEvent(event, listener);
}

void ViveVR::HandleEvent(const OVR::Event& event, VRControllerListener* listener)
{
    // The scan comes before the event's device is looked up, since the slots are still empty
    // before it and the event could not be matched to its controller.
    if (m_rescanPending)
    {
        m_rescanPending = false;
        Rescan(listener);
    }
    const IControllerPtr object = ObjectAt(event.device);
    // Everything that is not the secondary controller counts as the primary, including events from
    // the head or an empty slot. Either pointer given to the listener may be null.
    const bool isSecondary = object && object == m_secondary;
    const IControllerPtr controller = isSecondary ? m_secondary : m_primary;
    const IControllerPtr other = isSecondary ? m_primary : m_secondary;

    auto* vive = dynamic_cast<ViveController*>(object.get());
    const bool mixed = vive && vive->IsMixedReality();
    IController::Button button = MapButton(event.button, mixed);
    const bool release = event.type == OVR::k_buttonUnpress;
    if (mixed && button == IController::AX)
    {
        OVR::ControllerState state;
        m_runtime->GetControllerState(uint32_t(event.device), state);
        // On these controllers AX counts only while the finger is off both zero axes. A press at
        // (0.3, -0.5) passes and is remembered, so its release at (0, 0) passes too and clears the
        // memory. A press at (0, 0) becomes Unmapped, which the listener still receives.
        if (state.axes[0][0] != 0.0f && state.axes[0][1] != 0.0f)
            m_touchpadPressed = true;
        else if (m_touchpadPressed && release)
            m_touchpadPressed = false;
        else
            button = IController::Unmapped;
    }
    const bool debounced = (m_deviceType == k_deviceOculus && button == IController::Grip) ||
                           (mixed && button == IController::Touchpad);
    // Only releases are filtered. After one accepted at 0 s, another at 0.1 s is dropped and one
    // at 0.25 s passes and restarts the clock. The clock is shared by both hands and starts at 0,
    // so a release in the first 0.2 s is dropped too.
    if (release && debounced)
    {
        if (m_debounce < k_debounceSeconds)
            return;
        m_debounce = 0.0f;
    }

    switch (event.type)
    {
    case OVR::k_deviceActivated:
    case OVR::k_deviceDeactivated:
    case OVR::k_deviceRoleChanged:
        Print(0, "VREvent: Tracked device activated/deactivated/RoleChanged");
        // Roles can change without any device coming or going, so the hands are assigned anew in
        // all three cases.
        Rescan(listener);
        break;
    case OVR::k_deviceUpdated: Print(0, "VREvent: TrackedDeviceUpdated"); break;
    case OVR::k_buttonPress:
        Print(0, "VREvent: ButtonPress");
        if (listener)
            listener->OnPress(controller, other, button);
        break;
    case OVR::k_buttonUnpress:
        Print(0, "VREvent: ButtonUnpress");
        if (listener)
            listener->OnUnpress(controller, other, button);
        break;
    case OVR::k_buttonTouch:
        Print(0, "VREvent: ButtonTouch");
        if (listener)
            listener->OnTouch(controller, other, button);
        break;
    case OVR::k_buttonUntouch:
        Print(0, "VREvent: ButtonUntouch");
        if (listener)
            listener->OnUntouch(controller, other, button);
        break;
    default: break;
    }
}

int32_t ViveVR::GetTrackingSpace()
{
    // Gives the same answer as for any space other than standing or raw.
    if (!m_runtime || !m_compositor)
        return 1;
    switch (m_runtime->GetTrackingSpace())
    {
    case OVR::Universe::Standing: return 0;
    case OVR::Universe::Raw: return 2;
    default: return 1;
    }
}

std::string ViveVR::GetControllerModel(bool second)
{
    const int32_t index = second ? m_secondaryIndex : m_primaryIndex;
    // An index below 0 means no device holds that hand; the check also keeps it from turning into
    // a huge unsigned index.
    if (!m_runtime || index < 0)
        return std::string();
    return m_runtime->GetStringProperty(uint32_t(index), OVR::StringProperty::ModelNumber);
}

std::string ViveVR::GetDeviceModel(uint32_t device)
{
    return m_runtime ? m_runtime->GetStringProperty(device, OVR::StringProperty::ModelNumber) : std::string();
}

bool ViveVR::IsHeadsetWorn()
{
    if (!m_runtime)
        return false;
    OVR::ControllerState state;
    m_runtime->GetControllerState(0, state);
    // The wear sensor is reported as a button of device 0, the head.
    return (state.pressed & OVR::ButtonMask(OVR::k_buttonProximity)) != 0;
}

bool ViveVR::HasButtonA()
{
    // The primary hand decides; the secondary is asked only when there is no primary.
    const int32_t index = m_primaryIndex >= 0 ? m_primaryIndex : m_secondaryIndex;
    if (!m_runtime || index < 0)
        return false;
    // Tests which buttons the device has, not whether A is pressed at the moment.
    return (m_runtime->GetUint64Property(uint32_t(index), OVR::Uint64Property::SupportedButtons) &
            OVR::ButtonMask(OVR::k_buttonA)) != 0;
}

} // namespace QV
