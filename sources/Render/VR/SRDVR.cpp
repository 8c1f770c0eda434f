/*
 * Drives a stereo panel through two runtimes: one supplies the display session, eye poses and
 * projections, the other tracks a right stylus, a left stylus and a camera. Init starts both, and
 * only the display side decides its result. Each frame, Update refreshes poses and tracking,
 * PollEvents passes stylus poses and trigger changes on, GetEyeDescription turns the current poses
 * into room-space view data, and Submit copies the picture to the window. Both eyes share one
 * render target. While the camera task runs, its position replaces the runtime's eye positions and
 * projections.
 */
#include "Render/VR/SRDVR.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <thread>

#include <epoxy/gl.h>
#include <glm/gtc/matrix_transform.hpp>
#include <glm/gtc/quaternion.hpp>

#include "Framework/ConfigSettings/ConfigManager.h"
#include "Platform/Clock.h"
#include "Framework/QVAssert.h"

namespace QV
{
namespace
{
namespace SR = Platform::SpatialReality;
namespace Trk = Platform::Tracking;

constexpr float k_srdHalfPi = 1.57079632679f;
constexpr float k_srdPi = 3.14159265359f;

// Start-up and shut-down failures of the panel's runtime go to the standard output stream.
void SrdConsoleLine(const char* text)
{
    std::fputs(text, stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

// Takes the components in x, y, z, w order, as the runtimes' arrays are read here, while the glm
// constructor wants w first. The quaternion should have unit length, since the cast does not
// normalise it.
glm::mat4 SrdQuaternionMatrix(float x, float y, float z, float w)
{
    return glm::mat4_cast(glm::quat(w, x, y, z));
}

// A half turn about y: columns (-1,0,0,0), (0,1,0,0), (0,0,-1,0), (0,0,0,1).
const glm::mat4 k_srdG(glm::vec4(-1, 0, 0, 0), glm::vec4(0, 1, 0, 0), glm::vec4(0, 0, -1, 0), glm::vec4(0, 0, 0, 1));

// One pair of axes serves both styluses. It lives in a function-local static, so it exists from
// the first call on and outlasts any single controller; the SRDVR constructor zeroes it so that a
// new device does not start with old values.
std::vector<glm::vec2>& SrdSharedAxes()
{
    static std::vector<glm::vec2> s_axes(2, glm::vec2(0.0f));
    return s_axes;
}
} // namespace

// ---------------------------------------------------------------------------------------------------------------

SRDStylusController::SRDStylusController(const std::string& name, Platform::Tracking::Node node)
{
    // The name is also the key by which UpdateStylus finds and replaces an earlier controller of
    // the same hand, so it has to be exactly "right" or "left".
    m_name = name;
    m_index = int32_t(node);
    m_secondary = name == "right";
}

void SRDStylusController::ResetSharedAxes()
{
    SrdSharedAxes().assign(2, glm::vec2(0.0f));
}

// Turns the rotation mode set by SetButtonState into a point on the unit circle in axis 0. An
// angle of 0 gives (0, 1) and a quarter turn gives (1, 0). Because the axes are shared, the stylus
// updated last in a frame decides the value, and UpdateTracking updates the left one after the
// right one.
void SRDStylusController::Update(float dt)
{
    if (m_rotationMode == Increasing)
        m_axisAngle += k_axisSpeed * dt;
    else if (m_rotationMode == Decreasing)
        m_axisAngle -= k_axisSpeed * dt;
    // Only the angle handed to sine and cosine is wrapped to one turn; an accumulated 7.0 is used
    // as about 0.717.
    const float a = std::fmod(m_axisAngle, 6.2831855f);
    SrdSharedAxes()[0] = glm::vec2(std::sin(a), std::cos(a));
}

const std::vector<glm::vec2>& SRDStylusController::GetAxes()
{
    return SrdSharedAxes();
}

// Reads the pin on every call, so the result is live rather than a snapshot of the last Update.
// The returned reference is to the member itself; callers that compare two moments must copy it,
// as PollStylus does.
const std::vector<int32_t>& SRDStylusController::GetButtons()
{
    if (m_pinActive && m_inputPin)
    {
        try
        {
            // The input is active low: state 0 means the trigger is held and is stored as 2, the
            // pressed bit of the button format. Any other state stores 0.
            m_buttons[Trigger] = m_inputPin->GetState() == 0 ? 2 : 0;
        }
        catch (const std::exception&)
        {
            // A pin that cannot be read leaves the buttons as they were.
        }
    }
    return m_buttons;
}

// The touchpad is not stored as given but selects the rotation: 1 turns the angle down, 2 turns it
// up, anything else stops it. Its element then holds 1 while turning and 0 at rest. For the other
// buttons the value is stored as it comes, and an index out of range is ignored.
void SRDStylusController::SetButtonState(int32_t button, int32_t value)
{
    if (button == Touchpad)
    {
        m_rotationMode = value == 1 ? Decreasing : value == 2 ? Increasing : Still;
        m_buttons[Touchpad] = m_rotationMode == Still ? 0 : 1;
        return;
    }
    if (button >= 0 && button < k_buttonCount)
        m_buttons[size_t(button)] = value;
}

// A null pin is accepted: GetButtons tests the pointer as well as the flag and then returns the
// stored buttons.
void SRDStylusController::SetInputPin(std::shared_ptr<Platform::Tracking::IInputPin> pin)
{
    m_inputPin = std::move(pin);
    m_pinActive = true;
}

// ---------------------------------------------------------------------------------------------------------------

glm::mat4 SRDVR::EyeOrientation(const std::array<float, 4>& q)
{
    const glm::mat4 x = glm::rotate(glm::mat4(1.0f), k_srdHalfPi, glm::vec3(-1.0f, 0.0f, 0.0f));
    // This product sends x to -x, y to z and z to y, the same change of axes that
    // GetEyeDescription applies to the runtime's eye positions. The two must stay in step, or the
    // view would turn differently from how it moves.
    const glm::mat4 a = k_srdG * x;
    // The half turn on the right acts in the eye's own space. For the identity quaternion (0, 0,
    // 0, 1) the whole product is a turn of +90 degrees about x, which carries the y-up axis to
    // z-up.
    return a * SrdQuaternionMatrix(q[0], q[1], q[2], q[3]) * k_srdG;
}

glm::mat4 SRDVR::StylusRotation(const std::array<float, 4>& q)
{
    // The components are reordered on the way in, with q[1] ending up as w. A sample of (0, 0, 0,
    // 1) therefore becomes a half turn about z, and with the two fixed turns that follow the
    // result is +90 degrees about x, just as EyeOrientation gives for the identity.
    const glm::mat4 r = SrdQuaternionMatrix(-q[2], q[0], q[3], q[1]);
    return r * glm::rotate(glm::mat4(1.0f), k_srdHalfPi, glm::vec3(-1.0f, 0.0f, 0.0f)) *
           glm::rotate(glm::mat4(1.0f), k_srdPi, glm::vec3(0.0f, 0.0f, 1.0f));
}

SRDVR::SRDVR(std::unique_ptr<Platform::ISpatialRealityRuntime> runtime,
             std::unique_ptr<Platform::IStylusTracking> tracking, SRDWindowHooks window)
    : m_runtime(std::move(runtime)), m_tracking(std::move(tracking)), m_window(std::move(window))
{
    SRDStylusController::ResetSharedAxes();
}

// Teardown runs from the users to what they use: stereo goes off before the session ends, the
// session is destroyed before its runtime stops, and the tracking tasks are dropped before the
// tracking library that made them is stopped. An EndSession error is only printed, so
// DestroySession still runs.
SRDVR::~SRDVR()
{
    if (m_window.getFullscreen && m_window.getFullscreen() && m_window.setFullscreen)
        m_window.setFullscreen(false);
    if (m_session && m_runtime)
    {
        m_runtime->EnableStereo(m_session, false);
        if (m_runtime->EndSession(m_session) != SR::k_ok)
            SrdConsoleLine("EndSession Error.");
        if (m_runtime->DestroySession(m_session) != SR::k_ok)
            SrdConsoleLine("DestroySession Error.");
        m_session = 0;
    }
    Print(0, "Exiting SRDVR");
    ReleaseTracking();
    if (m_tracking)
        m_tracking->Stop();
    if (m_runtime)
        m_runtime->Stop();
    m_target.Release();
}

// Clears both the tasks and the flags that guard them. With m_networkCreated false, UpdateTracking
// returns at once, so no later frame can start a task again. The list given to the listener is
// emptied too, although the list object itself stays in place.
void SRDVR::ReleaseTracking()
{
    m_cameraTask.reset();
    for (StylusSide* side : {&m_right, &m_left})
    {
        side->trackingTask.reset();
        side->buttonTask.reset();
        side->inputPin.reset();
        side->stylus.reset();
    }
    m_reportedControllers.clear();
    m_environment = false;
    m_environmentTask.reset();
    m_networkCreated = false;
    m_hardwareConstructor = false;
}

// The requested size is ignored, because the panel's own rectangle sets the resolution. Tracking
// is started even when the runtime failed, and its result is dropped: a missing tracker leaves a
// working display without styluses.
bool SRDVR::Init(int32_t, int32_t)
{
    const bool started = InitRuntime();
    InitTracking();
    return started;
}

// Each step needs the one before it, and the first failure of a required step prints a line and
// returns false. The performance priority and wall mount calls are optional and only logged when
// they fail.
bool SRDVR::InitRuntime()
{
    // The runtime is loaded, its devices listed and its session made for the platform "Spatial Reality Display";
    // the runtime layer stands in for those calls and names no platform.
    std::string error;
    if (!m_runtime || !m_runtime->Start(error))
    {
        SrdConsoleLine("Runtime is not found.");
        return false;
    }
    std::vector<SR::DeviceRecord> devices;
    if (m_runtime->EnumerateDevices(k_maxDevices, devices) != SR::k_ok || devices.empty())
    {
        SrdConsoleLine("There are no devices.");
        return false;
    }
    // Only the first listed device is considered; a matching panel further down the list is not
    // looked for.
    const SR::DeviceRecord device = devices.front();
    if (device.productId != k_productId)
    {
        SrdConsoleLine("There are no SR2 devices.");
        return false;
    }
    SR::Session session = 0;
    if (m_runtime->CreateSession(device, true, false, session) != SR::k_ok || !session)
    {
        SrdConsoleLine("CreateSession Error.");
        return false;
    }
    // Stored before the session is begun, so that after a failure in any later step the destructor
    // still ends and destroys it.
    m_session = session;
    if (m_runtime->BeginSession(m_session) != SR::k_ok)
    {
        SrdConsoleLine("BeginSession Error.");
        return false;
    }
    // Poll with short pauses rather than spinning the frame thread. The deadline is read on the platform's clock,
    // so a hand-driven clock decides when the wait ends.
    const double deadline = Platform::MonotonicSeconds() + k_runningTimeoutSeconds;
    bool running = false;
    // The state is read at least once before the deadline is tested, so a session that is already
    // running passes without a pause. A failed state query ends the wait early, and it is reported
    // in the same way as a timeout.
    while (true)
    {
        int32_t state = 0;
        if (m_runtime->GetSessionState(m_session, state) != SR::k_ok)
            break;
        if (state == SR::k_runningState)
        {
            running = true;
            break;
        }
        if (Platform::MonotonicSeconds() >= deadline)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    if (!running)
    {
        SrdConsoleLine("WaitUntilRunningState Error.");
        return false;
    }
    if (m_runtime->GetDisplaySpec(m_session, m_spec) != SR::k_ok)
    {
        SrdConsoleLine("GetDisplaySpec Error.");
        return false;
    }
    m_panelWidth = m_spec.widthMetres;
    m_panelHeight = m_spec.heightMetres;
    // The tilted panel is split into its upright and its horizontal extent. A height of 0.2 m
    // tilted by 45 degrees gives about 0.141 m for each; at 90 degrees the depth is 0 and the
    // whole height is vertical. The off-axis projection and the tracker offsets rely on these
    // values.
    m_panelVertical = m_panelHeight * std::sin(m_spec.tiltRadians);
    m_panelDepth = m_panelHeight * std::cos(m_spec.tiltRadians);
    m_renderWidth = float(device.right - device.left);
    m_renderHeight = float(device.bottom - device.top);
    m_displayResolution = glm::ivec2(device.right - device.left, device.bottom - device.top);
    if (m_runtime->SetLensShiftEnabled(m_session, true) != SR::k_ok)
    {
        SrdConsoleLine("SetHighImageQuality Error.");
        return false;
    }
    bool priority = false;
    if (m_runtime->GetPerformancePriorityEnabled(m_session, priority) != SR::k_ok)
        Print(0, "Could not assess performance priority mode.");
    else
        m_performancePriority = priority;
    // Halves only the rendered height, not m_displayResolution. A 3840 x 2160 panel is then drawn
    // as 3840 x 1080, and Submit places that picture in the window.
    if (m_performancePriority)
        m_renderHeight *= 0.5f;
    if (m_runtime->SetForce90Degree(m_session, ConfigManager::GetBoolVariable("srdWallMountMode")) != SR::k_ok)
        Print(0, "Could not set wall mount mode.");
    m_runtime->EnableStereo(m_session, true);
    // Must follow the performance priority step, since the target is sized from m_renderWidth and
    // m_renderHeight as they stand at this call.
    CreateEyeBuffers();
    if (m_window.setFullscreen)
        m_window.setFullscreen(true);
    if (m_window.moveWindow)
        m_window.moveWindow(device.left, device.top, device.right - device.left, device.bottom - device.top);
    return true;
}

bool SRDVR::IsReady()
{
    int32_t state = 0;
    return m_runtime && m_session && m_runtime->GetSessionState(m_session, state) == SR::k_ok &&
           state == SR::k_runningState;
}

bool SRDVR::IsMultisampled()
{
    return ConfigManager::GetBoolVariable("MSAA");
}

// Allocates the one target for both eyes, so its width is the full render width while each eye is
// told half of it. The MSAA setting is read here, and the kind of target follows it from this call
// on.
int32_t SRDVR::CreateEyeBuffers()
{
    const int32_t width = int32_t(m_renderWidth);
    const int32_t height = int32_t(m_renderHeight);
    return ConfigManager::GetBoolVariable("MSAA") ? m_target.InitMultisample(width, height, true, true, true, true)
                                                  : m_target.Init(width, height, true, true, true, true);
}

// The eye number does not matter because the target is shared. If no depth texture exists yet the
// target is created on demand, and 0 is returned if that still yields none.
uint32_t SRDVR::GetEyeDepthTexture(int32_t)
{
    if (!m_target.GetDepthTexture())
        CreateEyeBuffers();
    const TexturePtr depth = m_target.GetDepthTexture();
    return depth ? depth->GetName() : 0u;
}

// In wall mount mode the height along the panel is reported; otherwise it is the upright part of
// the tilted panel.
float SRDVR::GetDisplayPanelHeight()
{
    return ConfigManager::GetBoolVariable("srdWallMountMode") ? m_panelHeight : m_panelVertical;
}

// Averages the positions that GetEyeDescription stored. Since the frame asks for the head position
// in its update phase, before the eyes are described, the answer belongs to the previous frame.
glm::vec3 SRDVR::GetHeadPosition()
{
    return (m_eyePositions[0] + m_eyePositions[1]) * 0.5f;
}

// Chooses the source of the eye data in both Update and GetEyeDescription. A task that has
// finished or whose state cannot be read counts as not tracked, so the display falls back to the
// runtime's own poses.
bool SRDVR::IsCameraTracked()
{
    if (!m_cameraTask)
        return false;
    try
    {
        return !m_cameraTask->IsFinished();
    }
    catch (const std::exception&)
    {
        return false;
    }
}

void SRDVR::GetEyeDescription(int32_t eye, VREyeDescription& out)
{
    // Any eye number other than 1 is treated as eye 0, which keeps the array index in range.
    const size_t e = eye == 1 ? 1 : 0;
    out.width = int32_t(m_renderWidth * 0.5f);
    out.height = int32_t(m_renderHeight);
    out.orientation = EyeOrientation(m_eyePoses[e].orientation);
    if (IsCameraTracked())
    {
        const auto& c = m_cameraState.position;
        // Changes tracker axes to room axes, with z up and y along the panel's depth. The origin
        // is the middle of the panel's bottom edge, hence the half depth and the tracker height.
        // PollStylus uses the same mapping, so stylus and eye share one space. The position does
        // not depend on the eye number: both eyes get the same point.
        const glm::vec3 eyePosition(c[0], c[2] + 0.5f * m_panelDepth, k_trackerHeight + c[1]);
        const float dy = m_panelDepth, dz = m_panelVertical;
        const float lengthSquared = dy * dy + dz * dz;
        // A panel without height has no line to project on: the eye then faces its bottom edge.
        float t = 0.0f;
        glm::vec2 foot(0.0f);
        if (lengthSquared > 1e-5f)
        {
            // Drops a perpendicular from the eye onto the panel's line in the y-z plane. t is 0 at
            // the bottom edge and 1 at the top edge, and lies outside that range when the eye is
            // beyond an edge.
            t = (eyePosition.y * dy + eyePosition.z * dz) / lengthSquared;
            foot = glm::vec2(t * dy, t * dz);
        }
        // An eye in the panel's plane would give infinite tangents.
        const float d = std::max(glm::length(foot - glm::vec2(eyePosition.y, eyePosition.z)), 1e-6f);
        // The signs keep the frustum right when the foot lies beyond an edge. With depth 0.3 and
        // height 0.4, an eye at y = -0.25, z = 0.5 gives t = 0.5, foot (0.15, 0.2) and distance
        // 0.5, so tanDown is -0.5 and tanUp 0.5. Above the top edge (t > 1) both are negative;
        // below the bottom edge both are positive.
        const float s0 = t > 0.0f ? -1.0f : 1.0f;
        const float s1 = t > 1.0f ? -1.0f : 1.0f;
        out.tanLeft = std::tan(std::atan2(-m_panelWidth * 0.5f - eyePosition.x, d));
        out.tanRight = std::tan(std::atan2(m_panelWidth * 0.5f - eyePosition.x, d));
        out.tanDown = std::tan(std::atan2(s0 * glm::length(foot), d));
        out.tanUp = std::tan(std::atan2(s1 * glm::length(foot - glm::vec2(dy, dz)), d));
        out.position = eyePosition;
    }
    else
    {
        const auto& p = m_eyePoses[e].position;
        out.position = glm::vec3(-p[0], p[2], p[1]);
        const auto& angles = m_eyeProjections[e];
        // The runtime gives signed angles in the order left, right, up, down, while the caller
        // expects tangents.
        out.tanLeft = std::tan(angles[0]);
        out.tanRight = std::tan(angles[1]);
        out.tanUp = std::tan(angles[2]);
        out.tanDown = std::tan(angles[3]);
    }
    m_eyePositions[e] = out.position;
    // Leaves the shared target bound for drawing, which is where VR::BoundDrawFramebuffer finds
    // the eye's frame buffer.
    m_target.Bind();
}

void SRDVR::Update(float dt)
{
    if (m_runtime && m_session)
    {
        // Comes before the GetCachedPose calls below, which read from this cache.
        m_runtime->UpdateTrackingResultCache(m_session);
        if (!IsCameraTracked())
        {
            bool leftValid = false, rightValid = false;
            m_runtime->GetCachedPose(m_session, SR::k_poseLeftEye, m_eyePoses[0], leftValid);
            m_runtime->GetCachedPose(m_session, SR::k_poseRightEye, m_eyePoses[1], rightValid);
            if (!leftValid || !rightValid)
                TS_PRINT_LOCATED(2, "SRD got invalid eye pose");
            if (ConfigManager::GetBoolVariable("srdWallMountMode"))
                for (SR::Pose& pose : m_eyePoses)
                {
                    // Turns the position by 45 degrees about x to match the wall-mounted panel.
                    // Both old values are copied first because each new one needs both: y = 0.3, z
                    // = 0.3 becomes about y = 0.424, z = 0.
                    const float y = pose.position[1], z = pose.position[2];
                    pose.position[1] = y * 0.70710689f + z * 0.70710665f;
                    pose.position[2] = z * 0.70710689f - y * 0.70710665f;
                    pose.orientation[0] = 0.0f;
                }
            m_runtime->GetProjection(m_session, SR::k_poseHead, m_eyeProjections[0]);
            const int32_t l = m_runtime->GetProjection(m_session, SR::k_poseLeftEye, m_eyeProjections[0]);
            const int32_t r = m_runtime->GetProjection(m_session, SR::k_poseRightEye, m_eyeProjections[1]);
            if (l != 0 || r != 0)
                TS_PRINT_LOCATED(2, "SRD got invalid eye projection; left = %d, right = %d", int(l), int(r));
        }
    }
    // Stands outside the session test, so the styluses are tracked even when the display has no
    // session.
    UpdateTracking(dt);
}

void SRDVR::Submit(const ScreenBufferSizes&)
{
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
    m_target.BindForRead();
    const int32_t w = int32_t(m_renderWidth);
    const int32_t h = int32_t(m_renderHeight);
    // The half-height picture is copied unscaled into the middle of the window. With a 2160-pixel
    // panel h is 1080, so the rows go to 540 up to 1620.
    if (m_performancePriority)
        glBlitFramebuffer(0, 0, w, h, 0, int32_t(float(h) * 0.5f), w, int32_t(float(h) * 1.5f), GL_COLOR_BUFFER_BIT,
                          GL_LINEAR);
    else
        glBlitFramebuffer(0, 0, w, h, 0, 0, w, h, GL_COLOR_BUFFER_BIT, GL_NEAREST);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
}

// ---------------------------------------------------------------------------------------------------------------
// Tracking.

bool SRDVR::InitTracking()
{
    using Trk::Library;
    if (!m_tracking)
        return false;
    try
    {
        std::string error;
        if (!m_tracking->Start(error) || !m_tracking->LoadLibrary(Library::DeviceNetwork))
        {
            TS_PRINT_LOCATED(2, "Failed to get Antilatency Device Network Library");
            return false;
        }
        if (!m_tracking->LoadLibrary(Library::PoseTracking))
        {
            TS_PRINT_LOCATED(2, "Failed to get Antilatency Alt Tracking Library");
            return false;
        }
        if (!m_tracking->LoadLibrary(Library::EnvironmentSelector))
        {
            SrdConsoleLine("Failed to get Antilatency Alt Environment Selector Library");
            return true;
        }
        if (!m_tracking->LoadLibrary(Library::ConfigurableEnvironment))
        {
            SrdConsoleLine("Failed to get Antilatency Physical Configurable Environment Selector library");
            return true;
        }
        if (!m_tracking->HasTaskConstructor(Trk::TaskKind::Environment))
        {
            TS_PRINT_LOCATED(2, "Failed to create Antilatency Physical Configurable Environment Cotask Constructor");
            return false;
        }
        if (!m_tracking->LoadLibrary(Library::HardwareExtension))
        {
            TS_PRINT_LOCATED(2, "Failed to get Antilatency Hardware Extension Interface Library");
            return false;
        }
        if (!m_tracking->CreateDeviceNetwork(Trk::k_vendorId, 0, Trk::k_productMask))
        {
            TS_PRINT_LOCATED(2, "Failed to create Antilatency Device Network");
            return false;
        }
        m_networkCreated = true;
        Print(0, "Antilatency Device Network created");
        if (!m_tracking->HasTaskConstructor(Trk::TaskKind::PoseTracking))
        {
            TS_PRINT_LOCATED(2, "Failed to create Antilatency Alt Tracking Cotask Constructor");
            // Without a tracking constructor the network has nothing to start.
            m_networkCreated = false;
            return false;
        }
        // From here on a failure leaves m_networkCreated set, so poses are still tracked and only
        // the stylus buttons are given up.
        if (!m_tracking->HasTaskConstructor(Trk::TaskKind::HardwareExtension))
        {
            Print(0, "Failed to create Illumetry Hardware Extension Cotask Constructor");
            return false;
        }
        m_hardwareConstructor = true;
    }
    catch (const Trk::TrackingError& error)
    {
        TS_PRINT_LOCATED(2, "Tracking start-up failed: error %d: %s", int(error.GetCode()), error.what());
        return false;
    }
    m_cameraTask.reset();
    m_left.trackingTask.reset();
    m_right.trackingTask.reset();
    // Any network id other than 0 now counts as a change, which makes the first UpdateTracking
    // look for nodes.
    m_lastUpdateId = 0;
    return true;
}

// An unreadable property is reported through ok rather than thrown. Callers must test ok after the
// call, as the finders do by putting it on the right of the &&.
std::string SRDVR::NodeProperty(Node node, const std::string& key, bool& ok)
{
    try
    {
        ok = true;
        return m_tracking->GetStringProperty(node, key);
    }
    catch (const std::exception&)
    {
        ok = false;
        return std::string();
    }
}

// Returns the first idle node, in the library's order, that skip does not reject, or 0 if there is
// none. A node whose status cannot be read is passed over, so one failing device does not stop the
// search.
SRDVR::Node SRDVR::FindNode(Trk::TaskKind kind, const char* finder, const std::function<bool(Node)>& skip)
{
    std::vector<Node> nodes;
    try
    {
        nodes = m_tracking->GetSupportedNodes(kind);
    }
    catch (const std::exception& error)
    {
        TS_PRINT_LOCATED(1, "%s: %s", finder, error.what());
        return 0;
    }
    if (nodes.empty())
    {
        TS_PRINT_LOCATED(1, "%s: no nodes with Alt Tracking Task support found", finder);
        return 0;
    }
    for (Node node : nodes)
    {
        if (skip(node))
            continue;
        try
        {
            if (m_tracking->GetNodeStatus(node) == Trk::k_statusIdle)
                return node;
        }
        catch (const std::exception&)
        {
        }
    }
    TS_PRINT_LOCATED(1, "%s: no idle nodes with Alt Tracking Task support found", finder);
    return 0;
}

SRDVR::Node SRDVR::getStylusTrackingNode()
{
    return FindNode(Trk::TaskKind::PoseTracking, "getStylusTrackingNode",
                    [this](Node node)
                    {
                        // Rejects a node that is a radio socket or whose parent is one. If the
                        // hardware name or the parent cannot be read, that test does not reject
                        // the node.
                        bool ok = false;
                        if (NodeProperty(node, "sys/HardwareName", ok) == k_radioSocket && ok)
                            return true;
                        Node parent = 0;
                        try
                        {
                            parent = m_tracking->GetParent(node);
                        }
                        catch (const std::exception&)
                        {
                            return false;
                        }
                        return NodeProperty(parent, "sys/HardwareName", ok) == k_radioSocket && ok;
                    });
}

SRDVR::Node SRDVR::getStylusButtonNode()
{
    return FindNode(Trk::TaskKind::HardwareExtension, "getStylusButtonNode",
                    [this](Node node)
                    {
                        bool ok = false;
                        if (NodeProperty(node, "sys/HardwareName", ok) == k_radioSocket && ok)
                            return true;
                        Node parent = 0;
                        try
                        {
                            parent = m_tracking->GetParent(node);
                        }
                        catch (const std::exception&)
                        {
                            return false;
                        }
                        // Unlike the tracking search, this tests the parent's "Tag" property, so
                        // extension nodes under a parent with the mono rendering tag are not taken
                        // for stylus buttons.
                        return NodeProperty(parent, "Tag", ok) == k_monoRenderingTag && ok;
                    });
}

SRDVR::Node SRDVR::getCameraTrackingNode()
{
    return FindNode(Trk::TaskKind::PoseTracking, "getCameraTrackingNode",
                    [this](Node node)
                    {
                        bool ok = false;
                        // The mirror image of the stylus search: here stylus hardware is rejected,
                        // on the node itself or its parent, so that a stylus is not taken for the
                        // camera.
                        if (NodeProperty(node, "sys/HardwareName", ok) == k_stylusHardware && ok)
                            return true;
                        Node parent = 0;
                        try
                        {
                            parent = m_tracking->GetParent(node);
                        }
                        catch (const std::exception&)
                        {
                            return false;
                        }
                        return NodeProperty(parent, "sys/HardwareName", ok) == k_stylusHardware && ok;
                    });
}

// Keeps a running environment task and otherwise starts one on the first supported node.
// UpdateTracking goes no further when this returns false. Errors thrown by the library pass
// through to the handlers there.
bool SRDVR::UpdateEnvironment()
{
    if (m_environmentTask && !m_environmentTask->IsFinished())
        return true;
    const std::vector<Node> nodes = m_tracking->GetSupportedNodes(Trk::TaskKind::Environment);
    if (nodes.empty())
    {
        Print(0, "Couldn't find device node");
        return false;
    }
    m_environmentTask = m_tracking->StartEnvironmentTask(nodes.front());
    if (!m_environmentTask)
    {
        TS_PRINT_LOCATED(2, "main: failed to start environment task");
        return false;
    }
    const int32_t index = m_environmentTask->GetIndex();
    m_environment = m_tracking->CreateEnvironment(m_environmentTask->GetEnvironmentCode(index));
    return true;
}

// Does nothing while the side's task runs. When a new task starts, a new controller replaces the
// old one of that name; until then the old controller stays in the list.
void SRDVR::UpdateStylus(StylusSide& side, bool right)
{
    if (side.trackingTask && !side.trackingTask->IsFinished())
        return;
    const Node node = getStylusTrackingNode();
    if (!node)
        return;
    Print(0, "main: stylus tracking node found");
    side.trackingTask = m_tracking->StartPoseTask(node);
    if (!side.trackingTask)
    {
        TS_PRINT_LOCATED(2, "main: failed to start stylus tracking task");
        return;
    }
    m_controllersChanged = true;
    const char* name = right ? "right" : "left";
    side.stylus = std::make_shared<SRDStylusController>(name, node);
    // Takes the new controller's buttons as the baseline, so PollStylus compares like with like
    // from its first call.
    side.previousButtons = side.stylus->GetButtons();
    m_reportedControllers.remove_if([name](const IControllerPtr& c) { return c && c->m_name == name; });
    if (right)
        m_reportedControllers.push_front(side.stylus);
    else
        m_reportedControllers.push_back(side.stylus);
    // The button task may outlive the tracking task. UpdateStylusButton returns early while it
    // runs, so the new controller has to receive the existing pin here.
    if (side.buttonTask)
        side.stylus->SetInputPin(side.inputPin);
    Print(0, "main: stylus tracking task started");
}

// Needs side.stylus to attach the pin to, which is why UpdateTracking calls it after UpdateStylus
// for the same side.
void SRDVR::UpdateStylusButton(StylusSide& side)
{
    if (!m_hardwareConstructor)
        return;
    if (side.buttonTask && !side.buttonTask->IsFinished())
        return;
    side.buttonTask.reset();
    const Node node = getStylusButtonNode();
    if (!node || !side.stylus)
        return;
    Print(0, "main: stylus button node found");
    side.buttonTask = m_tracking->StartHardwareExtensionTask(node);
    if (!side.buttonTask)
    {
        TS_PRINT_LOCATED(2, "main: failed to start stylus button task");
        return;
    }
    // The pin is created and handed to the controller before Run starts the task.
    side.inputPin = side.buttonTask->CreateInputPin(0);
    side.stylus->SetInputPin(side.inputPin);
    side.buttonTask->Run();
}

bool SRDVR::UpdateCamera()
{
    if (m_cameraTask && !m_cameraTask->IsFinished())
        return true;
    const Node node = getCameraTrackingNode();
    if (!node)
        return false;
    Print(0, "main: camera tracking node found");
    m_cameraTask = m_tracking->StartPoseTask(node);
    if (!m_cameraTask)
    {
        TS_PRINT_LOCATED(2, "main: failed to start camera tracking task");
        return false;
    }
    return true;
}

void SRDVR::UpdateTracking(float dt)
{
    // Nothing to track when the start-up stopped before the network existed.
    if (!m_tracking || !m_networkCreated)
        return;
    try
    {
        const uint32_t id = m_tracking->GetUpdateId();
        if (id != m_lastUpdateId)
        {
            // Stored before the work below, so a step that fails is tried again at the next
            // network change, not on every frame.
            m_lastUpdateId = id;
            Print(0, "--- Device network changed, update id: %u ---", unsigned(id));
            if (!UpdateEnvironment())
                return;
            UpdateStylus(m_right, true);
            for (const IControllerPtr& controller : m_reportedControllers)
                Print(0, "%s", controller ? controller->m_name.c_str() : "");
            UpdateStylusButton(m_right);
            UpdateStylus(m_left, false);
            UpdateStylusButton(m_left);
            if (!UpdateCamera())
                return;
        }
        if (m_right.stylus)
            m_right.stylus->Update(dt);
        if (m_left.stylus)
            m_left.stylus->Update(dt);
        // The states are refreshed every frame, not just on a network change, and are predicted
        // k_extrapolationSeconds ahead. PollStylus and GetEyeDescription use them later. If a call
        // throws, the states not yet read keep their previous values.
        if (m_right.trackingTask)
            m_right.state = m_right.trackingTask->GetExtrapolatedState(m_placement, k_extrapolationSeconds);
        if (m_left.trackingTask)
            m_left.state = m_left.trackingTask->GetExtrapolatedState(m_placement, k_extrapolationSeconds);
        if (m_cameraTask)
            m_cameraState = m_cameraTask->GetExtrapolatedState(m_placement, k_extrapolationSeconds);
    }
    catch (const Trk::TrackingError& error)
    {
        TS_PRINT_LOCATED(2, "Tracking update failed: error %d: %s", int(error.GetCode()), error.what());
    }
    catch (const std::exception& error)
    {
        TS_PRINT_LOCATED(2, "Tracking update failed: %s", error.what());
    }
}

void SRDVR::PollStylus(StylusSide& side, StylusSide& other, VRControllerListener* listener)
{
    if (!side.stylus)
        return;
    const Trk::TrackerState& s = side.state;
    // Both setters go through the smoothing filter, so the stored pose may trail the sample,
    // depending on the configuration.
    side.stylus->SetPosition(glm::vec3(s.position[0], s.position[2] + 0.5f * m_panelDepth,
                                       k_trackerHeight + s.position[1]));
    side.stylus->SetTransform(StylusRotation(s.rotation));
    const std::vector<int32_t> current = side.stylus->GetButtons();
    // Element 4 is the trigger and bit 1 its pressed state. A change from 0 to 2 gives one
    // OnPress, 2 to 0 one OnUnpress, and an unchanged value nothing.
    const bool was = side.previousButtons.size() > 4 && (side.previousButtons[4] & 2);
    const bool now = current.size() > 4 && (current[4] & 2);
    const IControllerPtr self = side.stylus;
    const IControllerPtr peer = other.stylus;
    if (listener && was && !now)
        listener->OnUnpress(self, peer, IController::Trigger);
    else if (listener && !was && now)
        listener->OnPress(self, peer, IController::Trigger);
    // Updated without a listener too, so a change that happens while none is attached is not
    // reported later.
    side.previousButtons = current;
}

void SRDVR::PollEvents(VRControllerListener* listener)
{
    // The flag stays set until a listener is there to receive the list, so controllers found
    // earlier are still announced. This comes before the polling, so the listener knows a
    // controller before its first event. The listener gets a pointer to the device's own list, not
    // a copy.
    if (m_controllersChanged && listener)
    {
        listener->SetControllers(&m_reportedControllers, m_left.stylus, m_right.stylus);
        m_controllersChanged = false;
    }
    PollStylus(m_right, m_left, listener);
    PollStylus(m_left, m_right, listener);
}

} // namespace QV
