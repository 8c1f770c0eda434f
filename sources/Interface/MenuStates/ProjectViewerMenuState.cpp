/*
 * Provides the main project while the viewer state is active and lets keys step its frames and
 * turn it. OnEnter creates the project and registers the key callbacks. The rotation callbacks
 * only set and clear bits in m_rotationKeys, and OnTick turns the bits that are set into a
 * rotation scaled by the elapsed time. OnExit closes the projects again.
 */
#include "Interface/MenuStates/ProjectViewerMenuState.h"

#include <glm/gtc/matrix_transform.hpp>

#include "Interface/MenuStates/InterfaceServices.h"
#include "SceneObjects/Input/InputManager.h"
#include "Scene/KeyFrames/KeyFrameManager.h"
#include "Interface/MenuStates/MenuStateMachine.h"
#include "Media/Narration/NarrationPlayer.h"
#include "VolumeRender/Placement/ITransformation.h"
#include "Scene/Projects/VoxelProject.h"
#include "Interface/ScreenSaver/ScreenSaver.h"

namespace
{
constexpr int k_viewerPressPhase = 1;
constexpr int k_viewerReleasePhase = 2;
}  // namespace

// When another state is on top this returns before the key callbacks are registered, so the keys
// do nothing for such an entry either.
void ProjectViewerMenuState::OnEnter()
{
    // Entered under another top (a state pushed beneath by a test or a narration): nothing to provide.
    if (!m_owner->IsProjectViewerState())
        return;
    InterfaceServices* core = GetServices();
    // A project draws through GL from Init on: a core without graphics gets none.
    if (core && core->HasGraphics())
    {
        auto* project = new VoxelProject(core->AsSceneServices(), false);
        // Init comes before SetProject, so the rest of the program first meets the project through
        // core in its initialised form.
        project->Init();
        core->SetProject(project);
        project->ResetFrameHz();
    }
    if (core)
    {
        const ScreenSaver* saver = core->GetScreenSaver();
        const NarrationPlayer* narration = core->GetNarrationPlayer();
        const bool saverOn = saver && saver->GetIsScreenSaverOn();
        // The player's state 1 is recording.
        const bool narrationBusy = narration && (narration->GetState() == 1 ||
                                                 narration->GetState() == NarrationPlayer::Playing ||
                                                 narration->GetIsRestoringState());
        // The camera is left alone while the screen saver runs or a narration is recording,
        // playing or restoring its state.
        if (!saverOn && !narrationBusy && core->GetKeyFrameManager())
            core->GetKeyFrameManager()->ResetCameraTransformation();
    }

    InputManager* input = GetInputManager();
    if (!input)
        return;
    // The project is looked up at each key release, not captured, because the current project can
    // change or be gone by then.
    input->AddActionCallback(k_previousFrameAction, k_viewerReleasePhase, this, [this] {
        if (VoxelProject* project = GetCurrentProject())
            project->LoadPreviousFrame();
    });
    input->AddActionCallback(k_nextFrameAction, k_viewerReleasePhase, this, [this] {
        if (VoxelProject* project = GetCurrentProject())
            project->LoadNextFrame();
    });
    for (int axis = 0; axis < 3; ++axis)
        RegisterRotationPair(axis);
}

void ProjectViewerMenuState::RegisterRotationPair(int axis)
{
    InputManager* input = GetInputManager();
    // The callbacks outlive this call. They refer to the member array element, which lives as long
    // as the state, and take their own copy of the loop's bit.
    uint32_t& word = m_rotationKeys[axis];
    for (int direction = 0; direction < 2; ++direction)
    {
        const uint32_t bit = direction == 0 ? 1u : 2u;
        // For axis 0, action 59 drives bit 1 and action 61 bit 2. Separate bits let one key be
        // released while the other stays held.
        const int action = k_rotationActions[axis][direction];
        input->AddActionCallback(action, k_viewerPressPhase, this, [&word, bit] { word |= bit; });
        input->AddActionCallback(action, k_viewerReleasePhase, this, [&word, bit] { word &= ~bit; });
    }
}

void ProjectViewerMenuState::OnTick(float dt)
{
    InterfaceServices* core = GetServices();
    BaseProject* project = core ? core->GetProject() : nullptr;
    ITransformation* transformation = project ? project->GetTransformation() : nullptr;
    if (!transformation)
        return;
    // With no key held the transformation is not written at all.
    if (m_rotationKeys[0] == 0 && m_rotationKeys[1] == 0 && m_rotationKeys[2] == 0)
        return;
    glm::mat4 matrix = transformation->GetTransform();
    const glm::vec3 axes[3] = {{1.0f, 0.0f, 0.0f}, {0.0f, 1.0f, 0.0f}, {0.0f, 0.0f, 1.0f}};
    for (int axis = 0; axis < 3; ++axis)
    {
        // Multiplying on the right turns the project about its own axes; on the left it would turn
        // about those of the surrounding space. The angle is in radians, so a tick of 0.02 seconds
        // turns by 0.02. With both keys of an axis held, the two turns cancel.
        if (m_rotationKeys[axis] & 1u)
            matrix = matrix * glm::rotate(glm::mat4(1.0f), -dt, axes[axis]);
        if (m_rotationKeys[axis] & 2u)
            matrix = matrix * glm::rotate(glm::mat4(1.0f), dt, axes[axis]);
    }
    transformation->SetTransform(matrix);
}

void ProjectViewerMenuState::OnExit()
{
    // This needs no services, so it happens even when there is no core to close the projects.
    m_owner->ReloadWristMenu(0, false);
    if (InterfaceServices* core = GetServices())
        core->CloseProjects();
}
