/*
 * Runs a headset session through IOculusRuntime. After Init and CreateEyeBuffers, a frame is
 * Update (poses, controllers, input), PollEvents (button events), then GetEyeDescription, drawing
 * and BlitEyeToWindow for each eye, and Submit, which paces, hands the layer to the runtime and
 * copies the mirror to the window. m_eyePoses links the steps: the poses the eyes are drawn with
 * are the ones submitted, so Update must not run between drawing and Submit. Runtime poses stay in
 * its y-up space until ToRoom converts them.
 */
#include "Render/VR/OculusVR.h"

#include <chrono>
#include <cmath>
#include <thread>

#include <epoxy/gl.h>
#include <glm/gtc/quaternion.hpp>

#include "Framework/QVAssert.h"

namespace QV
{
namespace
{
namespace OC = Platform::Oculus;

// The runtime's y-up space to the room's z-up space: +90 degrees about x.
const glm::mat4 k_oculusAxisChange(glm::vec4(1, 0, 0, 0), glm::vec4(0, 0, 1, 0), glm::vec4(0, -1, 0, 0),
                                   glm::vec4(0, 0, 0, 1));

// The constructor of glm::quat takes w first, while the runtime's struct is read by field name
// here; passing x first would give a different rotation.
glm::quat OculusQuat(const OC::Quat& q)
{
    return glm::quat(q.w, q.x, q.y, q.z);
}

// The offset is given in the head's own frame, so the head's rotation turns it before it is added.
// With the head turned 180 degrees about y, an offset of x = 0.03 moves the eye by -0.03. The
// factors of the orientation product must keep this order for the same reason.
OC::Pose OculusCompose(const OC::Pose& head, const OC::Pose& offset)
{
    const glm::quat h = OculusQuat(head.orientation);
    const glm::quat o = h * OculusQuat(offset.orientation);
    const glm::vec3 p = glm::vec3(head.position.x, head.position.y, head.position.z) +
                        h * glm::vec3(offset.position.x, offset.position.y, offset.position.z);
    OC::Pose pose;
    pose.orientation = {o.x, o.y, o.z, o.w};
    pose.position = {p.x, p.y, p.z};
    return pose;
}

// Turns two samples of button bits into events, one for each bit that changed: bit 0 is touch, bit
// 1 is press. Going from 1 to 3 reports a press alone; going from 0 to 3 reports the touch first,
// then the press. Samples that do not hold six buttons are ignored, which keeps the indexing in
// range.
void OculusTouchEvents(VRControllerListener* listener, const VR::IControllerPtr& controller,
                       const VR::IControllerPtr& other, const std::vector<int32_t>& current,
                       const std::vector<int32_t>& previous)
{
    if (!controller || current.size() != 6 || previous.size() != 6)
        return;
    for (int32_t j = 0; j < 6; ++j)
    {
        const auto button = VR::IController::Button(j);
        const int32_t now = current[size_t(j)], before = previous[size_t(j)];
        if ((now & 1) != (before & 1))
        {
            Print(0, (now & 1) ? "VREvent: ButtonTouch" : "VREvent: ButtonUntouch");
            if (listener && (now & 1))
                listener->OnTouch(controller, other, button);
            else if (listener)
                listener->OnUntouch(controller, other, button);
        }
        if ((now & 2) != (before & 2))
        {
            Print(0, (now & 2) ? "VREvent: ButtonPress" : "VREvent: ButtonUnpress");
            if (listener && (now & 2))
                listener->OnPress(controller, other, button);
            else if (listener)
                listener->OnUnpress(controller, other, button);
        }
    }
}
} // namespace

// ---------------------------------------------------------------------------------------------------------------

QVTextureBuffer::QVTextureBuffer(Platform::IOculusRuntime* session, int32_t width, int32_t height)
    : m_session(session), m_width(width), m_height(height)
{
    TSASSERT(m_session, "m_session");
    int32_t n = 0;
    // A negative result means failure. n stays 0 then, and a chain that reports no images ends the
    // same way: the buffer falls back to a single colour texture of its own.
    if (m_session && m_session->CreateTextureSwapChainGL(width, height, m_chain) >= 0 && m_chain)
        n = m_session->GetTextureSwapChainLength(m_chain);
    else
        Print(1, "Eye swap chain of %d x %d not created: the eye is drawn into a target of its own", int(width),
              int(height));
    const bool own = n <= 0;
    if (own)
        n = 1;
    // Every image of the chain gets its own framebuffer and depth texture, so the current index
    // selects a matching set. There is at least one entry, which CurrentIndex relies on.
    m_framebuffers.resize(size_t(n));
    m_depthTextures.resize(size_t(n));
    glGenFramebuffers(n, m_framebuffers.data());
    glGenTextures(n, m_depthTextures.data());
    for (int32_t k = 0; k < n; ++k)
    {
        GLuint t = 0;
        if (own)
        {
            // Runs once at most, because n is 1 in this case; m_ownColor therefore never loses an
            // earlier name.
            glGenTextures(1, &m_ownColor);
            glBindTexture(GL_TEXTURE_2D, m_ownColor);
            // An sRGB format, so that with GL_FRAMEBUFFER_SRGB enabled GL encodes linear shader
            // output as it is written.
            glTexImage2D(GL_TEXTURE_2D, 0, GL_SRGB8_ALPHA8, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
            t = m_ownColor;
        }
        else
            t = m_session->GetTextureSwapChainBufferGL(m_chain, k);
        glBindTexture(GL_TEXTURE_2D, t);
        if (const GLenum error = glGetError(); error != GL_NO_ERROR)
            Print(0, "GL Error: %d\n", int(error));
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_REPEAT);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_REPEAT);
        glBindTexture(GL_TEXTURE_2D, m_depthTextures[size_t(k)]);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_DEPTH24_STENCIL8, width, height, 0, GL_DEPTH_STENCIL,
                     GL_UNSIGNED_INT_24_8, nullptr);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
        glBindFramebuffer(GL_FRAMEBUFFER, m_framebuffers[size_t(k)]);
        glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, t, 0);
        glFramebufferTexture2D(GL_FRAMEBUFFER, GL_DEPTH_STENCIL_ATTACHMENT, GL_TEXTURE_2D,
                               m_depthTextures[size_t(k)], 0);
    }
    glBindTexture(GL_TEXTURE_2D, 0);
}

QVTextureBuffer::~QVTextureBuffer()
{
    // The colour textures of the chain belong to the runtime and go with the chain; the
    // framebuffers, the depth textures and a colour texture made here are deleted below. The
    // session must still be open at this point.
    if (m_chain && m_session)
        m_session->DestroyTextureSwapChain(m_chain);
    glDeleteFramebuffers(GLsizei(m_framebuffers.size()), m_framebuffers.data());
    glDeleteTextures(GLsizei(m_depthTextures.size()), m_depthTextures.data());
    if (m_ownColor)
        glDeleteTextures(1, &m_ownColor);
}

int32_t QVTextureBuffer::CurrentIndex() const
{
    // An index out of range, such as a negative error code, falls back to entry 0, which exists
    // even without a chain.
    const int32_t k = m_chain && m_session ? m_session->GetTextureSwapChainCurrentIndex(m_chain) : 0;
    return k >= 0 && size_t(k) < m_framebuffers.size() ? k : 0;
}

void QVTextureBuffer::SetAndClearRenderSurface()
{
    // The index is asked anew on each call, because the runtime moves on to another image after
    // Commit. Drawing and GetDepthTexture should therefore both come before Commit to refer to the
    // same image.
    glBindFramebuffer(GL_FRAMEBUFFER, m_framebuffers[size_t(CurrentIndex())]);
    glViewport(0, 0, m_width, m_height);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
}

void QVTextureBuffer::Commit()
{
    if (m_chain && m_session)
        m_session->CommitTextureSwapChain(m_chain);
}

uint32_t QVTextureBuffer::GetDepthTexture() const
{
    return m_depthTextures[size_t(CurrentIndex())];
}

// ---------------------------------------------------------------------------------------------------------------

OculusController::OculusController(const char* name, int32_t index, Platform::IOculusRuntime* session)
    : m_session(session)
{
    m_name = name;
    m_index = index;
}

// Plays the pulse held in m_haptics[0] and counts it down by the elapsed time; the other entries
// are stored but not played here. Once the count is zero or less, each update sends zero
// vibration, which ends the pulse.
void OculusController::Update(float dt)
{
    const OC::ControllerType type = m_secondary ? OC::k_rightTouch : OC::k_leftTouch;
    if (m_haptics[0] > 0)
    {
        if (m_session)
            m_session->SetControllerVibration(type, 0.0f, 255.0f);
        m_haptics[0] += int32_t(dt * float(-k_hapticUnitsPerSecond));
    }
    else if (m_session)
        m_session->SetControllerVibration(type, 0.0f, 0.0f);
}

// Rebuilds three entries from the last input state: the thumbstick as x and y, then the index
// trigger and the hand trigger in x with y zero. The returned reference is to a member that the
// next call refills.
const std::vector<glm::vec2>& OculusController::GetAxes()
{
    const int hand = Hand();
    m_axes.clear();
    m_axes.emplace_back(m_input.thumbstick[hand][0], m_input.thumbstick[hand][1]);
    m_axes.emplace_back(m_input.indexTrigger[hand], 0.0f);
    m_axes.emplace_back(m_input.handTrigger[hand], 0.0f);
    return m_axes;
}

const std::vector<int32_t>& OculusController::GetButtons()
{
    const bool right = m_secondary;
    const int hand = Hand();
    const uint32_t buttons = m_input.buttons, touches = m_input.touches;
    // Packs the two states the way OculusTouchEvents reads them: pressed and touched gives 3,
    // pressed alone 2, touched alone 1.
    auto bits = [](bool pressed, bool touched) { return (pressed ? 2 : 0) | (touched ? 1 : 0); };
    m_buttons[0] =
        bits(buttons & (right ? OC::k_buttonB : OC::k_buttonY), touches & (right ? OC::k_touchB : OC::k_touchY));
    m_buttons[1] = bits(buttons & (right ? OC::k_buttonA : OC::k_buttonX), false);
    m_buttons[2] = bits(m_input.handTrigger[hand] > k_gripThreshold, false);
    // The grip is analogue, so a threshold turns it into a press; no touch is reported for it, and
    // bit 0 stays clear.
    m_buttons[3] = bits(buttons & (right ? OC::k_buttonRThumb : OC::k_buttonLThumb),
                        touches & (right ? OC::k_touchRThumb : OC::k_touchLThumb));
    m_buttons[4] = bits(m_input.indexTrigger[hand] > k_triggerThreshold,
                        touches & (right ? OC::k_touchRIndexTrigger : OC::k_touchLIndexTrigger));
    m_buttons[5] = bits(buttons & OC::k_buttonEnter, false);
    return m_buttons;
}

void OculusController::SetAxisPulse(float value, int32_t axis)
{
    if (axis < 0 || axis >= int32_t(m_haptics.size()))
    {
        Print(1, "Haptic pulse on axis %d of %s refused: axes are 0 to 4", int(axis), m_name.c_str());
        return;
    }
    // Replaces whatever is left of an earlier pulse: 0.5 stores 500, which Update then counts
    // down.
    m_haptics[size_t(axis)] = int32_t(value * 1000.0f);
}

// Moves the controller towards the new sample by the fraction a: from x = 1 to a sample at x = 2,
// a = 0.25 gives 1.25. A step of exactly 1 takes the sample as it is.
void OculusController::SetPose(const OC::Pose& pose)
{
    const float a = SmoothingStep();
    const glm::vec3 p = OculusVR::ToRoom(pose.position);
    if (a != 1.0f)
    {
        // A position of exactly zero counts as no sample yet. Starting at the sample keeps a new
        // controller from gliding in from the origin; the blend below then changes nothing.
        if (m_position == glm::vec3(0.0f))
            m_position = p;
        m_position = m_position + (p - m_position) * a;
    }
    else
        m_position = p;
    // The orientation is passed on without the blending used for the position.
    SetTransform(OculusVR::ToRoom(pose.orientation));
}

// ---------------------------------------------------------------------------------------------------------------

glm::vec3 OculusVR::ToRoom(const OC::Vec3& p)
{
    // Same mapping as k_oculusAxisChange: the runtime's forward (0, 0, -1) becomes (0, 1, 0) and
    // its up (0, 1, 0) becomes (0, 0, 1). Change the two together, or positions and orientations
    // no longer agree.
    return glm::vec3(p.x, -p.z, p.y);
}

glm::mat4 OculusVR::ToRoom(const OC::Quat& q)
{
    // The change is applied on the left alone, so the local axes keep the runtime's convention:
    // with no rotation, local -z points along the room's +y.
    return k_oculusAxisChange * glm::mat4_cast(OculusQuat(q));
}

OculusVR::OculusVR(std::unique_ptr<Platform::IOculusRuntime> runtime) : m_runtime(std::move(runtime))
{
    Print(0, "Creating OculusVR");
}

OculusVR::~OculusVR()
{
    Print(0, "Exiting OculusVR");
    // The mirror and the eye buffers call into the runtime when they are released, so they go
    // before Stop ends the session.
    DestroyMirrorTexture();
    if (m_mirrorFramebuffer)
        glDeleteFramebuffers(1, &m_mirrorFramebuffer);
    m_eyeBuffers[0].reset();
    m_eyeBuffers[1].reset();
    if (m_runtime && m_session)
        m_runtime->Stop();
    // Others may hold controllers through shared pointers and outlive this device, while the
    // runtime pointer inside them is a raw one. A controller found both in the list and in m_left
    // or m_right is detached twice.
    for (const IControllerPtr& controller : m_devices)
        if (auto* oculus = dynamic_cast<OculusController*>(controller.get()))
            oculus->Detach();
    if (m_left)
        m_left->Detach();
    if (m_right)
        m_right->Detach();
}

bool OculusVR::Init(int32_t width, int32_t height)
{
    std::string error;
    return InitWithError(width, height, error);
}

bool OculusVR::InitWithError(int32_t width, int32_t height, std::string& error)
{
    error.clear();
    if (!m_runtime || !m_runtime->Start(error))
    {
        // With this flag false, CreateEyeBuffers returns -1, and Update and Submit return at once,
        // so a failed start needs no further handling there.
        m_session = false;
        Print(1, "Oculus session not opened: %s", error.c_str());
        return false;
    }
    m_session = true;
    // CreateEyeBuffers, GetEyeDescription and Submit take the fields of view from this copy, which
    // is why Init has to come first.
    m_hmd = m_runtime->GetHmdDesc();
    Print(0, "VR Product name: %s", m_hmd.productName.c_str());
    Print(0, "VR Manufacturer: %s", m_hmd.manufacturer.c_str());
    m_mirrorWidth = width;
    m_mirrorHeight = height;
    m_splitEye = true;
    return true;
}

bool OculusVR::IsReady()
{
    // Asks for the description that needs no session, so this can be called before Init.
    return m_runtime && m_runtime->GetHmdDescWithoutSession().type != 0;
}

int32_t OculusVR::CreateEyeBuffers()
{
    if (!m_runtime || !m_session)
        return -1;
    for (int i = 0; i < 2; ++i)
    {
        int32_t w = 0, h = 0;
        // Each side is doubled below, so the eye is drawn with four times the suggested pixels: a
        // suggestion of 1000 x 1100 becomes 2000 x 2200.
        m_runtime->GetFovTextureSize(i, m_hmd.defaultEyeFov[i], 1.0f, w, h);
        // Frees the old chain before the new one is created; the assignment alone would keep both
        // alive for a moment.
        m_eyeBuffers[i].reset();
        m_eyeBuffers[i] = std::make_unique<QVTextureBuffer>(m_runtime.get(), w * 2, h * 2);
    }
    for (int i = 0; i < 2; ++i)
        m_renderDesc[i] = m_runtime->GetRenderDesc(i, m_hmd.defaultEyeFov[i]);
    DestroyMirrorTexture();
    if (!m_mirrorFramebuffer)
        glGenFramebuffers(1, &m_mirrorFramebuffer);
    CreateMirrorTexture();
    glEnable(GL_FRAMEBUFFER_SRGB);
    return 0;
}

// Asks the runtime for a mirror of the stored size and attaches it to the mirror framebuffer,
// which must exist by now. On failure texture 0 is attached, which leaves the framebuffer empty,
// and m_mirrorAttached stays false so that Submit skips the copy.
void OculusVR::CreateMirrorTexture()
{
    m_mirrorAttached = false;
    if (m_runtime->CreateMirrorTextureGL(m_mirrorWidth, m_mirrorHeight, !m_splitEye, m_mirror) < 0)
    {
        m_mirror = 0;
        Print(0, "ERROR: Failed to create mirror texture: %s", m_runtime->GetLastErrorInfo().c_str());
    }
    const uint32_t texture = m_mirror ? m_runtime->GetMirrorTextureBufferGL(m_mirror) : 0;
    glBindFramebuffer(GL_FRAMEBUFFER, m_mirrorFramebuffer);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, 0);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    m_mirrorAttached = texture != 0;
}

void OculusVR::DestroyMirrorTexture()
{
    if (!m_mirror)
        return;
    // Detached first, so that the framebuffer does not keep referring to a texture the runtime is
    // about to destroy.
    glBindFramebuffer(GL_FRAMEBUFFER, m_mirrorFramebuffer);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, 0, 0);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    m_runtime->DestroyMirrorTexture(m_mirror);
    m_mirror = 0;
    m_mirrorAttached = false;
}

void OculusVR::SetSplitEyeDisplay(bool split)
{
    // The mode is fixed when the mirror is created. A width of -1 matches no window, so the next
    // Submit to a window with a size rebuilds the mirror in the new mode.
    if (m_mirror && split != m_splitEye)
        m_mirrorWidth = -1;
    m_splitEye = split;
}

void OculusVR::GetEyeDescription(int32_t eye, VREyeDescription& out)
{
    // Any value other than 1 means eye 0. When the eye has no buffer, the description is left as
    // the caller passed it.
    eye = eye == 1 ? 1 : 0;
    QVTextureBuffer* buffer = m_eyeBuffers[eye].get();
    if (!buffer)
        return;
    buffer->SetAndClearRenderSurface();
    out.width = buffer->GetSize().x;
    out.height = buffer->GetSize().y;
    out.orientation = ToRoom(m_eyePoses[eye].orientation);
    out.position = ToRoom(m_eyePoses[eye].position);
    const OC::Fov& fov = m_hmd.defaultEyeFov[eye];
    out.tanLeft = fov.leftTan;
    out.tanRight = fov.rightTan;
    out.tanUp = fov.upTan;
    out.tanDown = fov.downTan;
}

// Copies nothing to the window: it hands the finished image to the swap chain. The window gets its
// picture from the mirror in Submit.
void OculusVR::BlitEyeToWindow(int32_t eye)
{
    if (QVTextureBuffer* buffer = m_eyeBuffers[eye == 1 ? 1 : 0].get())
        buffer->Commit();
}

uint32_t OculusVR::GetEyeDepthTexture(int32_t eye)
{
    QVTextureBuffer* buffer = m_eyeBuffers[eye == 1 ? 1 : 0].get();
    return buffer ? buffer->GetDepthTexture() : 0;
}

glm::vec3 OculusVR::GetHeadPosition()
{
    // The midpoint between the eyes stands for the head: eyes at x = 0.97 and x = 1.03 give x = 1.
    return (ToRoom(m_eyePoses[0].position) + ToRoom(m_eyePoses[1].position)) / 2.0f;
}

void OculusVR::Update(float dt)
{
    if (!m_runtime || !m_session)
        return;
    for (int i = 0; i < 2; ++i)
        m_eyeOffsets[i] = m_renderDesc[i].hmdToEyePose;
    // Poses are asked for the moment the frame is expected to be shown, not for now, so that the
    // picture fits the head's position at that time.
    const double t = m_runtime->GetPredictedDisplayTime(0);
    m_sensorSampleTime = m_runtime->GetTimeInSeconds();
    const OC::TrackingState state = m_runtime->GetTrackingState(t, true);
    for (int i = 0; i < 2; ++i)
        m_eyePoses[i] = OculusCompose(state.head, m_eyeOffsets[i]);
    // Comes before the loop below so that a controller made in this update gets its pose and input
    // in the same frame.
    UpdateControllers(state.handStatus[0], state.handStatus[1]);

    // Holds references, so the loop writes straight into the members of the hand it handles.
    struct Hand
    {
        std::shared_ptr<OculusController>& controller;
        int index;
        OC::ControllerType type;
        std::vector<int32_t>& buttons;
        std::vector<int32_t>& previous;
    };
    Hand hands[2] = {{m_left, 0, OC::k_leftTouch, m_leftButtons, m_previousLeftButtons},
                     {m_right, 1, OC::k_rightTouch, m_rightButtons, m_previousRightButtons}};
    for (Hand& hand : hands)
    {
        if (!hand.controller)
            continue;
        hand.controller->SetPose(state.hands[hand.index]);
        OC::InputState input;
        m_runtime->GetInputState(hand.type, input);
        hand.controller->SetInputState(input);
        // The old sample has to be kept before it is overwritten; PollEvents finds its events in
        // the difference between the two.
        hand.previous = hand.buttons;
        hand.buttons = hand.controller->GetButtons();
        hand.controller->Update(dt);
    }
}

// Matches the controller list to the hands whose orientation is tracked. m_controllersChanged is
// cleared on each call and describes the latest update alone, so PollEvents has to run after every
// Update or a change goes unannounced.
void OculusVR::UpdateControllers(uint32_t leftStatus, uint32_t rightStatus)
{
    m_controllersChanged = false;
    const bool l = (leftStatus & OC::k_orientationTracked) != 0;
    const bool r = (rightStatus & OC::k_orientationTracked) != 0;
    if ((l && r && m_devices.size() == 2) || (!l && !r && m_devices.empty()))
        return;
    bool rightPresent = false, leftPresent = false;
    // Iterates over a copy, because the loop removes entries from m_devices; the reference passed
    // to remove also stays valid this way.
    for (const IControllerPtr& device : std::list<IControllerPtr>(m_devices))
    {
        if (!device || device->GetKind() != 2)
            continue;
        // The hand is told by m_secondary and not by the index, which is 1 for both controllers.
        const bool isRight = device->m_secondary;
        const bool tracked = isRight ? r : l;
        std::shared_ptr<OculusController>& slot = isRight ? m_right : m_left;
        if (!tracked)
        {
            m_devices.remove(device);
            slot.reset();
            m_controllersChanged = true;
        }
        (isRight ? rightPresent : leftPresent) = true;
    }
    // A controller removed above also counts as present, but its hand is untracked, so nothing is
    // created for it in this call.
    if (!rightPresent && r)
    {
        m_right = std::make_shared<OculusController>("right_controller", 1, m_runtime.get());
        m_devices.push_back(m_right);
        m_controllersChanged = true;
    }
    if (!leftPresent && l)
    {
        // The left controller carries index 1 as the right one does (what the tool chain has always been given).
        m_left = std::make_shared<OculusController>("left_controller", 1, m_runtime.get());
        m_devices.push_back(m_left);
        m_controllersChanged = true;
    }
    TSASSERT(m_devices.size() < 3, "Something went very wrong, more than 2 devices present for Oculus");
}

void OculusVR::Submit(const ScreenBufferSizes& window)
{
    if (!m_runtime || !m_session)
        return;
    // A window of no size (the studio camera's view is shown there) keeps the mirror it has and gets no copy.
    const bool mirrored = window.m_windowWidth > 0 && window.m_windowHeight > 0;
    if (mirrored && (m_mirrorWidth != window.m_windowWidth || m_mirrorHeight != window.m_windowHeight))
    {
        DestroyMirrorTexture();
        m_mirrorWidth = window.m_windowWidth;
        m_mirrorHeight = window.m_windowHeight;
        // Before CreateEyeBuffers there is no framebuffer to attach to; the new size is kept, and
        // the mirror is made there.
        if (m_mirrorFramebuffer)
            CreateMirrorTexture();
    }

    OC::LayerEyeFov layer;
    layer.type = 1;
    layer.flags = OC::k_layerHighQuality | OC::k_layerTextureOriginAtBottomLeft;
    for (int i = 0; i < 2; ++i)
    {
        if (QVTextureBuffer* buffer = m_eyeBuffers[i].get())
        {
            layer.colorTexture[i] = buffer->GetSwapChain();
            layer.viewport[i] = {0, 0, buffer->GetSize().x, buffer->GetSize().y};
        }
        layer.fov[i] = m_hmd.defaultEyeFov[i];
        layer.renderPose[i] = m_eyePoses[i];
    }
    layer.sensorSampleTime = m_sensorSampleTime;
    OC::ViewScaleDesc viewScale;
    viewScale.hmdToEyePose[0] = m_eyeOffsets[0];
    viewScale.hmdToEyePose[1] = m_eyeOffsets[1];
    viewScale.hmdSpaceToWorldScaleInMeters = 500.0f;

    // At most one frame per refresh period. A rate of zero (or not a number) would make the period infinite and
    // the wait endless: such a rate does not pace. The wait sleeps most of the period and never lasts longer than
    // k_maxPacingSeconds of real time, whatever the runtime's clock does.
    double t = m_runtime->GetTimeInSeconds();
    const float rate = m_hmd.displayRefreshRate;
    if (std::isfinite(rate) && rate > 0.0f)
    {
        // At 90 Hz the period is about 11.1 ms. If the last frame went out 4 ms ago, 7.1 ms
        // remain: the thread sleeps about 6.1 ms and yields through the last one, since a sleep
        // can overrun.
        const double period = double(1.0f / rate);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(k_maxPacingSeconds);
        while (t - m_lastSubmitTime < period && std::chrono::steady_clock::now() < deadline)
        {
            const double remaining = period - (t - m_lastSubmitTime);
            if (remaining > 0.002)
                std::this_thread::sleep_for(std::chrono::duration<double>(remaining - 0.001));
            else
                std::this_thread::yield();
            t = m_runtime->GetTimeInSeconds();
        }
    }
    m_lastSubmitTime = t;
    m_runtime->SubmitFrame(0, viewScale, layer);

    // The runtime's mirror runs top to bottom: flipped into the window. Without a mirror nothing is copied.
    if (m_mirrorAttached && mirrored)
    {
        glBindFramebuffer(GL_READ_FRAMEBUFFER, m_mirrorFramebuffer);
        glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
        // Mirror and window have the same size here, because a difference was settled by the
        // rebuild above; the swapped source y does the flip.
        glBlitFramebuffer(0, m_mirrorHeight, m_mirrorWidth, 0, 0, 0, window.m_windowWidth, window.m_windowHeight,
                          GL_COLOR_BUFFER_BIT, GL_NEAREST);
    }
    glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
}

void OculusVR::PollEvents(VRControllerListener* listener)
{
    // New controllers are announced before their events, so the listener knows them when the first
    // touch or press arrives.
    if (m_controllersChanged && listener)
        listener->SetControllers(&m_devices, m_left, m_right);
    // The samples change in Update alone, so a second poll without an Update in between reports
    // the same events again.
    OculusTouchEvents(listener, m_left, m_right, m_leftButtons, m_previousLeftButtons);
    OculusTouchEvents(listener, m_right, m_left, m_rightButtons, m_previousRightButtons);
}

bool OculusVR::IsHeadsetWorn()
{
    return m_runtime && m_session && m_runtime->GetSessionStatus().hmdMounted;
}

float OculusVR::GetEyeSeparation()
{
    // Taken along the runtime's x axis from the offsets of the last Update: -0.032 and 0.032 give
    // 0.064.
    return m_eyeOffsets[1].position.x - m_eyeOffsets[0].position.x;
}

} // namespace QV
