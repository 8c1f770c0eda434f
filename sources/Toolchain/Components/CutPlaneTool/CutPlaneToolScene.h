#pragma once

// The scene of the cut-plane tool: the touchpad dial that widens and narrows the slab while slab clipping is on.
// The dial turns only between a touch and a release of the touchpad; with slab clipping off the touch is left to
// the tool's other components (the radial menu). The logic component reads the dial's item and its item one
// update earlier and turns each change into one step of the slab width.
//
// It also draws the raw-data patch: the voxels of a small square at the blade rendered into a frame buffer of its
// own and handed, with the square's corners, to the project's data-slice renderer, which draws it with the room.
// Frame thread, with the GL context.

#include <cstdint>

#include <glm/glm.hpp>

#include "Render/GL/QVFBO.h"
#include "Toolchain/Components/DefaultToolScene.h"
#include "Toolchain/TouchpadDial.h"

class TS_API CutPlaneToolScene : public DefaultToolScene
{
public:
    static constexpr int32_t k_dialItems = 25;
    static constexpr int32_t k_patchSide = 512;

    using DefaultToolScene::DefaultToolScene;

    void LoadParameters(const pugi::xml_node& node) override;
    bool OnTouch(QV::VR::IControllerPtr controller, QV::VR::IControllerPtr other,
                 QV::VR::IController::Button button) override;
    bool OnUntouch(QV::VR::IControllerPtr controller, QV::VR::IControllerPtr other,
                   QV::VR::IController::Button button) override;
    void Update(float dt) override;

    int32_t GetDialItem() const { return m_dialItem; }
    int32_t GetPreviousDialItem() const { return m_previousDialItem; }
    bool IsDialTouched() const { return m_slabDial.thumbActive; }

    // The square of edge `size` in the x-z plane of `frame` (object space) centred on `centre` (object space):
    // its voxels rendered and queued on the current project's data-slice renderer for this frame.
    void RenderRawDataPatch(const glm::vec3& centre, const glm::mat4& frame, float size);
    // The patch's picture as last rendered; null before the first.
    const QV::FBO* GetPatchFramebuffer() const { return m_patchReady ? &m_patchFramebuffer : nullptr; }

    // Whether the dial's change from `previous` to `current` is a step forward (+1), back (-1) or none (0); the
    // wrap between the last item and the first counts as one step.
    static int32_t DialStep(int32_t previous, int32_t current);

private:
    bool SlabClippingOn() const;

    TouchpadDial m_slabDial;
    int32_t m_dialItem = 0;
    int32_t m_previousDialItem = 0;
    // Made at the first patch: the tool is built before there is a GL context.
    QV::FBO m_patchFramebuffer;
    bool m_patchReady = false;
};
