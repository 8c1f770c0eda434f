/*
 * Supplies the do-nothing defaults of the receiver base class and the one-shot receiver's work
 * around its single render. PreRender and PostRender must come as a pair: the first raises the
 * scene to full resolution, and without the second it would stay there.
 */
#include "Capture/CaptureReceivers.h"

#include "Capture/CaptureScene.h"
#include "Framework/QVAssert.h"

void CaptureReciever::PushAudioBuffer(const uint8_t*, int) {}
void CaptureReciever::SetEndTime(int) {}
float CaptureReciever::GetFOV()
{
    return 60.0f;
}
bool CaptureReciever::NeedsWhisper()
{
    return false;
}
void CaptureReciever::SetNeedsWhisper(bool) {}
std::string CaptureReciever::GetFilePath()
{
    return std::string();
}
void CaptureReciever::PreRender(ICaptureScene*) {}
void CaptureReciever::PostRender(ICaptureScene*) {}

CallbackCaptureReceiver::CallbackCaptureReceiver(glm::tvec2<int> size, bool alphaNeeded, Callback callback)
    : m_size(size), m_alphaNeeded(alphaNeeded), m_callback(std::move(callback))
{
}

void CallbackCaptureReceiver::PushFrame(Raster frame)
{
    // Set before the callback is tested or run, so IsDone is true with an empty callback and
    // already while the callback executes.
    m_done = true;
    if (!m_callback)
    {
        Print(2, "A captured frame has no receiver: the capture was requested without a callback");
        return;
    }
    m_callback(frame);
}

void CallbackCaptureReceiver::PreRender(ICaptureScene* scene)
{
    if (scene)
        scene->SetCaptureFullResolution(true);
}

void CallbackCaptureReceiver::PostRender(ICaptureScene* scene)
{
    if (scene)
        scene->SetCaptureFullResolution(false);
}
