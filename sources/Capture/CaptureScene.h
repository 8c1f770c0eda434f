#pragma once

// What the receivers of a capture ask of the scene they capture. The scene stands above the captures: the
// application implements this over its projects, and its capture manager hands it to the receivers it drives
// (CaptureManager::GetScene). Frame thread only.

#include "TsApi.h"

class TS_API ICaptureScene
{
public:
    // Whether a video's next frame may be taken: not while a project still loads its meshes, so that they show
    // from the video's first frame.
    virtual bool IsReadyForVideoFrame() const = 0;
    // The volumes at full resolution for a one-shot picture's render (true) and back as they were (false),
    // where the settings and the capture call for it.
    virtual void SetCaptureFullResolution(bool on) = 0;

protected:
    ~ICaptureScene() = default;
};
