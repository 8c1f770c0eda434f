/*
 * Passes the director's camera commands and queries on to the studio camera of one core. The
 * camera is looked up again on each call, so it may appear or go away between calls. While there
 * is none, setters do nothing and getters return fixed defaults.
 */
#include "Studio/StudioControlsOfCore.h"

#include "Studio/StudioServices.h"
#include "Toolchain/ToolServices.h"
#include "Studio/DroneCamera.h"
#include "Toolchain/Components/DroneDirectorTool/DroneDirectorToolLogic.h"

namespace
{
// Null when either the core or its camera is missing, so callers need a single check.
DroneCamera* StudioCameraOf(StudioServices* core) { return core ? core->GetDroneCamera() : nullptr; }
} // namespace

void StudioControlsOfCore::InstallForDirector()
{
    // The lambda captures nothing and resolves the controls from the tool services it is given, so
    // one installed function can serve several cores.
    DroneDirectorToolLogic::SetStudioControls([](ToolServices* tools) -> IStudioCameraControls*
    {
        return tools ? tools->GetStudioControls() : nullptr;
    });
}

int StudioControlsOfCore::GetFocusMode() const
{
    const DroneCamera* camera = StudioCameraOf(m_core);
    return camera ? camera->GetFocusMode() : 0;
}

void StudioControlsOfCore::SetFocusMode(int mode)
{
    if (DroneCamera* camera = StudioCameraOf(m_core))
        camera->SetFocusMode(mode);
}

bool StudioControlsOfCore::GetIsDroneEnabled() const
{
    const DroneCamera* camera = StudioCameraOf(m_core);
    return camera && camera->GetIsDroneEnabled();
}

void StudioControlsOfCore::SetDroneEnabled(bool enabled)
{
    if (DroneCamera* camera = StudioCameraOf(m_core))
        camera->SetDroneEnabled(enabled);
}

void StudioControlsOfCore::SetShouldEnableDrone()
{
    if (DroneCamera* camera = StudioCameraOf(m_core))
        camera->SetShouldEnableDrone();
}

void StudioControlsOfCore::SetDronePosition(const glm::vec3& position)
{
    if (DroneCamera* camera = StudioCameraOf(m_core))
        camera->SetDronePosition(position);
}

glm::mat4 StudioControlsOfCore::GetTransform() const
{
    const DroneCamera* camera = StudioCameraOf(m_core);
    // Identity stands in for a missing camera, so callers get a usable matrix.
    return camera ? camera->GetTransform() : glm::mat4(1.0f);
}

void StudioControlsOfCore::SetAreMenusDirty(bool primary, bool secondary)
{
    // The two flags travel as one pair, primary first, in the same order GetAreMenusDirty returns
    // them.
    if (DroneCamera* camera = StudioCameraOf(m_core))
        camera->SetAreMenusDirty({primary, secondary});
}

std::pair<bool, bool> StudioControlsOfCore::GetAreMenusDirty() const
{
    const DroneCamera* camera = StudioCameraOf(m_core);
    return camera ? camera->GetAreMenusDirty() : std::pair<bool, bool>(false, false);
}
