#pragma once

// The layer under the Oculus-style headset device: session, headset description, GL swap chains and mirror
// texture, timing, tracking, input, vibration and frame submission, in types of our own that carry only what
// the device reads. Production has no such runtime here and answers "not available"; SimulatedOculusRuntime
// plays scripted tracking and input, makes real GL textures in the current context and composes the mirror
// from the committed eye images, so what the device blits can be read back.

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "Platform/VRRuntimes.h"

namespace Platform
{
namespace Oculus
{
struct Quat
{
    float x = 0, y = 0, z = 0, w = 1;
};
struct Vec3
{
    float x = 0, y = 0, z = 0;
};
// Metres in the runtime's y-up tracking space.
struct Pose
{
    Quat orientation;
    Vec3 position;
};
// Tangents of the half angles at unit distance, all positive.
struct Fov
{
    float upTan = 1, downTan = 1, leftTan = 1, rightTan = 1;
};
struct HmdDesc
{
    int32_t type = 0; // 0: no headset
    std::string productName;
    std::string manufacturer;
    Fov defaultEyeFov[2];
    float displayRefreshRate = 90.0f;
};
struct EyeRenderDesc
{
    Pose hmdToEyePose;
};
constexpr uint32_t k_orientationTracked = 0x1;
struct TrackingState
{
    Pose head;
    Pose hands[2]; // 0 left, 1 right
    uint32_t handStatus[2] = {0, 0};
};
enum ControllerType : int32_t { k_leftTouch = 1, k_rightTouch = 2 };
// The words and analogue values of both hands; index 0 left, 1 right.
struct InputState
{
    uint32_t buttons = 0;
    uint32_t touches = 0;
    float indexTrigger[2] = {0, 0};
    float handTrigger[2] = {0, 0};
    float thumbstick[2][2] = {{0, 0}, {0, 0}};
};
constexpr uint32_t k_buttonA = 0x1, k_buttonB = 0x2, k_buttonRThumb = 0x4, k_buttonX = 0x100, k_buttonY = 0x200,
                   k_buttonLThumb = 0x400, k_buttonEnter = 0x100000;
constexpr uint32_t k_touchA = 0x1, k_touchB = 0x2, k_touchRThumb = 0x4, k_touchRIndexTrigger = 0x10,
                   k_touchX = 0x100, k_touchY = 0x200, k_touchLThumb = 0x400, k_touchLIndexTrigger = 0x1000;
struct SessionStatus
{
    bool hmdMounted = false;
};
// Handles of the runtime's objects; 0 is none.
using SwapChain = uint32_t;
using MirrorTexture = uint32_t;
struct Recti
{
    int32_t x = 0, y = 0, width = 0, height = 0;
};
constexpr uint32_t k_layerHighQuality = 0x1, k_layerTextureOriginAtBottomLeft = 0x2;
struct LayerEyeFov
{
    int32_t type = 1;
    uint32_t flags = 0;
    SwapChain colorTexture[2] = {0, 0};
    Recti viewport[2];
    Fov fov[2];
    Pose renderPose[2];
    double sensorSampleTime = 0.0;
};
struct ViewScaleDesc
{
    Pose hmdToEyePose[2];
    float hmdSpaceToWorldScaleInMeters = 1.0f;
};
} // namespace Oculus

class TS_API IOculusRuntime : public IVRRuntime
{
public:
    // Start initialises the runtime and opens the session; on failure it has shut the runtime down again.
    // The description of the headset attached, asked without a session (type 0 when there is none).
    virtual Oculus::HmdDesc GetHmdDescWithoutSession() = 0;
    virtual Oculus::HmdDesc GetHmdDesc() = 0;
    virtual void GetFovTextureSize(int32_t eye, const Oculus::Fov& fov, float pixelsPerDisplayPixel, int32_t& width,
                                   int32_t& height) = 0;
    virtual Oculus::EyeRenderDesc GetRenderDesc(int32_t eye, const Oculus::Fov& fov) = 0;
    // sRGB RGBA8 images of that size; a negative result leaves `chain` 0.
    virtual int32_t CreateTextureSwapChainGL(int32_t width, int32_t height, Oculus::SwapChain& chain) = 0;
    virtual int32_t GetTextureSwapChainLength(Oculus::SwapChain chain) = 0;
    virtual uint32_t GetTextureSwapChainBufferGL(Oculus::SwapChain chain, int32_t index) = 0;
    virtual int32_t GetTextureSwapChainCurrentIndex(Oculus::SwapChain chain) = 0;
    virtual void CommitTextureSwapChain(Oculus::SwapChain chain) = 0;
    virtual void DestroyTextureSwapChain(Oculus::SwapChain chain) = 0;
    // The mirror holds both eyes side by side, or the left eye alone; its rows run top to bottom.
    virtual int32_t CreateMirrorTextureGL(int32_t width, int32_t height, bool leftEyeOnly,
                                          Oculus::MirrorTexture& mirror) = 0;
    virtual uint32_t GetMirrorTextureBufferGL(Oculus::MirrorTexture mirror) = 0;
    virtual void DestroyMirrorTexture(Oculus::MirrorTexture mirror) = 0;
    virtual std::string GetLastErrorInfo() = 0;
    virtual double GetPredictedDisplayTime(int64_t frameIndex) = 0;
    virtual double GetTimeInSeconds() = 0;
    virtual Oculus::TrackingState GetTrackingState(double absoluteTime, bool latencyMarker) = 0;
    virtual int32_t GetInputState(Oculus::ControllerType type, Oculus::InputState& state) = 0;
    virtual int32_t SetControllerVibration(Oculus::ControllerType type, float frequency, float amplitude) = 0;
    virtual int32_t SubmitFrame(int64_t frameIndex, const Oculus::ViewScaleDesc& viewScale,
                                const Oculus::LayerEyeFov& layer) = 0;
    virtual Oculus::SessionStatus GetSessionStatus() = 0;
};

class TS_API NotAvailableOculusRuntime final : public IOculusRuntime
{
public:
    const char* GetName() const override { return "Oculus"; }
    bool Start(std::string& error) override;
    void Stop() override {}
    bool IsRunning() const override { return false; }
    Oculus::HmdDesc GetHmdDescWithoutSession() override { return {}; }
    Oculus::HmdDesc GetHmdDesc() override { return {}; }
    void GetFovTextureSize(int32_t, const Oculus::Fov&, float, int32_t& w, int32_t& h) override { w = h = 0; }
    Oculus::EyeRenderDesc GetRenderDesc(int32_t, const Oculus::Fov&) override { return {}; }
    int32_t CreateTextureSwapChainGL(int32_t, int32_t, Oculus::SwapChain& chain) override
    {
        chain = 0;
        return -1;
    }
    int32_t GetTextureSwapChainLength(Oculus::SwapChain) override { return 0; }
    uint32_t GetTextureSwapChainBufferGL(Oculus::SwapChain, int32_t) override { return 0; }
    int32_t GetTextureSwapChainCurrentIndex(Oculus::SwapChain) override { return 0; }
    void CommitTextureSwapChain(Oculus::SwapChain) override {}
    void DestroyTextureSwapChain(Oculus::SwapChain) override {}
    int32_t CreateMirrorTextureGL(int32_t, int32_t, bool, Oculus::MirrorTexture& mirror) override
    {
        mirror = 0;
        return -1;
    }
    uint32_t GetMirrorTextureBufferGL(Oculus::MirrorTexture) override { return 0; }
    void DestroyMirrorTexture(Oculus::MirrorTexture) override {}
    std::string GetLastErrorInfo() override { return RuntimeNotAvailableText("Oculus"); }
    double GetPredictedDisplayTime(int64_t) override { return 0.0; }
    double GetTimeInSeconds() override { return 0.0; }
    Oculus::TrackingState GetTrackingState(double, bool) override { return {}; }
    int32_t GetInputState(Oculus::ControllerType, Oculus::InputState& state) override
    {
        state = {};
        return -1;
    }
    int32_t SetControllerVibration(Oculus::ControllerType, float, float) override { return -1; }
    int32_t SubmitFrame(int64_t, const Oculus::ViewScaleDesc&, const Oculus::LayerEyeFov&) override { return -1; }
    Oculus::SessionStatus GetSessionStatus() override { return {}; }
};

// The scripted runtime. Its swap chains hold three images; a commit advances the current index, and a submitted
// frame draws the committed images of its layer into the mirror (flipped to rows top to bottom, both eyes side
// by side or the left eye over the whole width). Its clock starts at 1000 s and follows the steady clock unless
// a test sets `clock`.
class TS_API SimulatedOculusRuntime final : public IOculusRuntime
{
public:
    struct Vibration
    {
        Oculus::ControllerType type;
        float frequency;
        float amplitude;
    };
    struct MirrorCreation
    {
        int32_t width, height;
        bool leftEyeOnly;
    };

    SimulatedOculusRuntime();
    ~SimulatedOculusRuntime() override;

    const char* GetName() const override { return "Oculus"; }
    bool Start(std::string& error) override;
    void Stop() override { m_running = false; }
    bool IsRunning() const override { return m_running; }
    Oculus::HmdDesc GetHmdDescWithoutSession() override { return present ? hmd : Oculus::HmdDesc{}; }
    Oculus::HmdDesc GetHmdDesc() override { return hmd; }
    void GetFovTextureSize(int32_t eye, const Oculus::Fov& fov, float pixelsPerDisplayPixel, int32_t& width,
                           int32_t& height) override;
    Oculus::EyeRenderDesc GetRenderDesc(int32_t eye, const Oculus::Fov& fov) override;
    int32_t CreateTextureSwapChainGL(int32_t width, int32_t height, Oculus::SwapChain& chain) override;
    int32_t GetTextureSwapChainLength(Oculus::SwapChain chain) override;
    uint32_t GetTextureSwapChainBufferGL(Oculus::SwapChain chain, int32_t index) override;
    int32_t GetTextureSwapChainCurrentIndex(Oculus::SwapChain chain) override;
    void CommitTextureSwapChain(Oculus::SwapChain chain) override;
    void DestroyTextureSwapChain(Oculus::SwapChain chain) override;
    int32_t CreateMirrorTextureGL(int32_t width, int32_t height, bool leftEyeOnly,
                                  Oculus::MirrorTexture& mirror) override;
    uint32_t GetMirrorTextureBufferGL(Oculus::MirrorTexture mirror) override;
    void DestroyMirrorTexture(Oculus::MirrorTexture mirror) override;
    std::string GetLastErrorInfo() override { return lastError; }
    double GetPredictedDisplayTime(int64_t) override { return GetTimeInSeconds(); }
    double GetTimeInSeconds() override;
    Oculus::TrackingState GetTrackingState(double, bool) override { return tracking; }
    int32_t GetInputState(Oculus::ControllerType type, Oculus::InputState& state) override;
    int32_t SetControllerVibration(Oculus::ControllerType type, float frequency, float amplitude) override;
    int32_t SubmitFrame(int64_t frameIndex, const Oculus::ViewScaleDesc& viewScale,
                        const Oculus::LayerEyeFov& layer) override;
    Oculus::SessionStatus GetSessionStatus() override { return status; }

    // The GL texture of the image last committed to a chain (0 when none was).
    uint32_t GetCommittedTexture(Oculus::SwapChain chain) const;
    size_t GetLiveSwapChainCount() const { return m_chains.size(); }
    size_t GetLiveMirrorCount() const { return m_mirrors.size(); }

    // The script. By default a headset "Simulated headset" of "Tessaly" at 90 Hz, eye fields of 1 (45 degrees),
    // eyes -0.032 and +0.032 m from the head, 32 x 32 pixels per eye before the device's doubling, 1.6 m above
    // the floor, both hands tracked.
    bool present = true;
    std::string startError;
    Oculus::HmdDesc hmd;
    Oculus::Pose eyeOffsets[2];
    int32_t fovTextureWidth = 32;
    int32_t fovTextureHeight = 32;
    bool failSwapChains = false;
    bool failMirror = false;
    std::string lastError;
    Oculus::TrackingState tracking;
    Oculus::InputState input;
    Oculus::SessionStatus status;
    // Replaces the steady clock; each read may advance it (a scripted clock).
    std::function<double()> clock;

    // The record.
    std::vector<Vibration> vibrations;
    std::vector<Oculus::LayerEyeFov> layers;
    std::vector<Oculus::ViewScaleDesc> viewScales;
    // The clock's last answer when each frame was submitted.
    std::vector<double> submitTimes;
    std::vector<MirrorCreation> mirrorCreations;
    int clockReads = 0;

private:
    struct Chain
    {
        std::vector<uint32_t> textures;
        int32_t width = 0, height = 0;
        int32_t current = 0;
        int32_t committed = -1;
    };
    struct Mirror
    {
        uint32_t texture = 0;
        int32_t width = 0, height = 0;
        bool leftEyeOnly = false;
    };
    void ComposeMirrors(const Oculus::LayerEyeFov& layer);

    bool m_running = false;
    double m_lastClock = 0.0;
    uint32_t m_nextHandle = 1;
    std::map<Oculus::SwapChain, Chain> m_chains;
    std::map<Oculus::MirrorTexture, Mirror> m_mirrors;
};
} // namespace Platform
