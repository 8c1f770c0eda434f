#include "Interface/MenuStates/AvatarMirror.h"

#include "Multiplayer/AvatarManager/AvatarManager.h"
#include "SceneObjects/GeometryRenderer/GeometryRenderer.h"
#include "Render/GUI/GUITriangleMesh.h"

void FillAvatarMirror(QV::GUITriangleMesh& mirror, std::unique_ptr<GeometryRenderer>& face, AvatarManager* avatars,
                      QV::Camera* camera)
{
    if (!face)
    {
        face = std::make_unique<GeometryRenderer>(0);
        face->InitShaders();
    }
    if (mirror.SetGeometry(face.get(), 0))
        // The face is drawn into the panel's renderer right before it draws, unless the avatar model shows.
        mirror.SetHook(0, [avatars](QV::GUIMeshGeometry& geometry, const QV::GUITriangleMesh::HookArguments& a)
        {
            if (avatars && avatars->HasUserAvatar(-1))
                return;
            if (auto* renderer = dynamic_cast<GeometryRenderer*>(&geometry))
                renderer->DrawFace(a.color, renderer->GetTransform(), a.mouthOpening, true, a.emotion);
        });
    if (avatars && mirror.SetGeometry(avatars, 1))
    {
        // The mirror image turns the model's triangles round: the panel culls their front sides instead.
        avatars->SetCullFront(true);
        mirror.SetHook(1, [avatars](QV::GUIMeshGeometry&, const QV::GUITriangleMesh::HookArguments& a)
        { avatars->SetMouthOpenOnMenu(a.mouthOpening); });
    }
    face->SetCamera(camera);
    if (avatars)
        avatars->SetCamera(camera);
}
