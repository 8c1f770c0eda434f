#pragma once

// What receives the frames and the sound of a capture: a video file being written, a one-shot picture, the
// studio camera's live view. The capture manager holds at most one receiver and drives it every frame (see
// CaptureManager.h). The name keeps the spelling the front end's entry points are generated from, and the
// order of the virtual operations is fixed for the same reason.

#include <cstdint>
#include <string>

#include <glm/glm.hpp>

#include "Volumes/Raster.h"
#include "TsApi.h"

class ICaptureScene;

class TS_API CaptureReciever
{
public:
    // A receiver that writes a file finishes it here.
    virtual ~CaptureReciever() = default;
    // Per-frame tick, dt in seconds.
    virtual void Update(float dt) = 0;
    // One captured frame; an empty (invalid) raster marks a skipped frame.
    virtual void PushFrame(Raster frame) = 0;
    // A block of signed 16-bit mono PCM samples; the base ignores it.
    virtual void PushAudioBuffer(const uint8_t* data, int byteCount);
    // Whether a frame should be rendered and pushed now.
    virtual bool IsFrameNeeded() = 0;
    // The capture has finished: the manager drops the receiver.
    virtual bool IsDone() = 0;
    // True: frames are rendered off screen for this receiver; false: the on-screen frame is grabbed.
    virtual bool IsOffscreen() = 0;
    virtual glm::tvec2<int> GetSize() = 0;
    virtual bool IsAlphaNeeded() = 0;
    // Capture-clock time in seconds of the next frame; negative for a receiver without a clock.
    virtual float GetNextFrameTime() = 0;
    // When the capture ends (the video receiver takes seconds); the base does nothing.
    virtual void SetEndTime(int endTime);
    // Field of view in degrees of ordinary off-screen renders; 60 in the base.
    virtual float GetFOV();
    virtual bool NeedsWhisper();
    virtual void SetNeedsWhisper(bool needsWhisper);
    // The file the receiver writes; empty in the base.
    virtual std::string GetFilePath();
    // Around each off-screen render for this receiver, with the scene being captured (null without one);
    // nothing in the base.
    virtual void PreRender(ICaptureScene* scene);
    virtual void PostRender(ICaptureScene* scene);
};
