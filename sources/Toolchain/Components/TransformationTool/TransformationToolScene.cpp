/*
 * Draws the default controller scene and then one extra sphere at the pointer tip. The sphere's
 * pass reads its state afresh from the tool's logic component and the core services each frame and
 * keeps nothing itself, so a missing controller, logic, renderer or project just means no sphere.
 */
#include "Toolchain/Components/TransformationTool/TransformationToolScene.h"

#include "Toolchain/ToolServices.h"
#include "SceneObjects/GeometryRenderer/IGeometryRenderer.h"
#include "SceneObjects/GeometryRenderer/UserGeometrySync.h"
#include "Scene/KeyFrames/KeyFrameManager.h"
#include "Scene/Projects/BaseProject.h"
#include "Toolchain/Components/TransformationTool/TransformationTool.h"
#include "Toolchain/Tool.h"

void TransformationToolScene::Draw(QV::Model& model, QV::Camera* camera)
{
    DefaultToolScene::Draw(model, camera);
    DrawPlacementSphere();
}

void TransformationToolScene::DrawPlacementSphere() const
{
    Tool* tool = GetOwner();
    ToolServices* core = tool ? tool->GetCore() : nullptr;
    const QV::VR::IControllerPtr& controller = tool ? tool->GetController() : QV::VR::IControllerPtr();
    const TransformationTool* logic = tool ? tool->GetComponent<TransformationTool>() : nullptr;
    IGeometryRenderer* renderer = core ? core->GetGeometryRenderer() : nullptr;
    if (!controller || !logic || !renderer || !core->GetProject() ||
        logic->GetPointSetMode() == TransformationTool::PointSetNone)
        return;
    // The sphere is a placement aid, so it is left out while key frames are being captured.
    if (const KeyFrameManager* frames = core->GetKeyFrameManager(); frames && frames->GetIsCapturing())
        return;
    const bool second = TransformationTool::IsAwaitingSecondPoint();
    renderer->AddVertexRGB(GetPointerTip(controller), TransformationTool::k_pointRadius, second ? 0 : 255, 0,
                           second ? 255 : 0);
    // Runs before EndSpheres, so spheres appended here close in the same batch as the tip sphere.
    if (UserGeometrySync* sync = core->GetUserGeometrySync())
        sync->AppendSpheres();
    renderer->EndSpheres();
}
