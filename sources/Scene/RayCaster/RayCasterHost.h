#pragma once

// What a ray caster asks of the application above the scene: a message on the head-up display, and one picture
// of the current view for its report. The application's host shows and captures through its display and its
// capture manager (App/CoreSceneHosts.h); the base class is the host of a scene without them: nothing is shown
// and no picture comes, so the report is the CSV alone.

#include <functional>
#include <string>

#include <glm/glm.hpp>

#include "Volumes/Raster.h"
#include "TsApi.h"

class TS_API RayCasterHost
{
public:
    virtual ~RayCasterHost() = default;

    virtual void ShowMessage(const std::string& /*text*/, int /*durationMs*/) {}
    // One picture of the next frame, `size` pixels, handed to `deliver` on the frame thread; true when the
    // picture will come.
    virtual bool CaptureView(glm::ivec2 /*size*/, std::function<void(Raster)> /*deliver*/) { return false; }
};
