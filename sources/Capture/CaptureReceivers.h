#pragma once

// The two receivers that need rendered frames but write no file: the studio camera's (renders its view every
// frame and throws the frame away: the camera shows the manager's last frame) and the one-shot callback
// receiver (renders one frame, hands it to a function object, and is done).

#include <functional>

#include "Capture/CaptureReciever.h"

class TS_API DroneCameraCaptureReceiver : public CaptureReciever
{
public:
    explicit DroneCameraCaptureReceiver(glm::tvec2<int> size) : m_size(size) {}

    void Update(float) override {}
    void PushFrame(Raster) override {}
    bool IsFrameNeeded() override { return true; }
    bool IsDone() override { return m_done; }
    bool IsOffscreen() override { return true; }
    glm::tvec2<int> GetSize() override { return m_size; }
    bool IsAlphaNeeded() override { return false; }
    float GetNextFrameTime() override { return -1.0f; }
    float GetFOV() override { return 75.0f; }

    void SetSize(glm::tvec2<int> size) { m_size = size; }
    void Restart() { m_done = false; }
    void Finish() { m_done = true; }

private:
    glm::tvec2<int> m_size;
    bool m_done = false;
};

class TS_API CallbackCaptureReceiver : public CaptureReciever
{
public:
    using Callback = std::function<void(Raster)>;

    // An empty callback is refused when the frame arrives (a log line; the receiver is done all the same).
    CallbackCaptureReceiver(glm::tvec2<int> size, bool alphaNeeded, Callback callback);

    void Update(float) override {}
    // Hands a copy of the frame to the callback, then is done.
    void PushFrame(Raster frame) override;
    bool IsFrameNeeded() override { return true; }
    bool IsDone() override { return m_done; }
    bool IsOffscreen() override { return true; }
    glm::tvec2<int> GetSize() override { return m_size; }
    bool IsAlphaNeeded() override { return m_alphaNeeded; }
    float GetNextFrameTime() override { return -1.0f; }
    // The scene at full resolution for the render, and back after it (ICaptureScene::SetCaptureFullResolution).
    void PreRender(ICaptureScene* scene) override;
    void PostRender(ICaptureScene* scene) override;

private:
    bool m_done = false;
    glm::tvec2<int> m_size;
    bool m_alphaNeeded;
    Callback m_callback;
};
