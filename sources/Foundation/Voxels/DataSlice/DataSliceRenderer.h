#pragma once

// Stand-in for the renderer of the 2-D data slices that tools place inside a volume, until the slice tools
// bring it (issue "Slices and the slice tool"): it keeps its calls' count and draws nothing. The slice renderer
// queues textured planes during the frame, draws them with the identity model matrix and is emptied after the
// frame (Reset).

#include "TsApi.h"

namespace QV
{
class Camera;
}
class VoxelProject;

class TS_API DataSliceRenderer
{
public:
    DataSliceRenderer() = default;

    // Loads the slice program.
    void Init() { m_initialised = true; }
    void Draw(QV::Camera* camera, VoxelProject* project);
    // Clears the queued slice vertices and their committed textures.
    void Reset() { ++m_resetCount; }

    bool IsInitialised() const { return m_initialised; }
    int GetDrawCount() const { return m_drawCount; }
    int GetResetCount() const { return m_resetCount; }

private:
    bool m_initialised = false;
    int m_drawCount = 0;
    int m_resetCount = 0;
};
