#pragma once

// The user's own avatar in a mirror panel ("AvatarInMirror" of the head-up display and of the settings menu's
// General tab): slot 0 of the panel is a geometry renderer of the panel's owner that draws the built-in face,
// slot 1 the avatar manager, which draws the user's avatar model mirrored once it has loaded. The face is left
// out while the model shows, so that one head is seen, and the model takes the face's place in the first draw
// after its load, also in a panel that was filled before. Both are aimed from the given camera.

#include <memory>

#include "TsApi.h"

class AvatarManager;
class GeometryRenderer;
namespace QV
{
class Camera;
class GUITriangleMesh;
}

// Fills the empty slots of the panel (a slot already holding a drawable keeps it) and gives both drawables the
// camera. `face` is made here when null, and owned by the caller: it must outlive the panel's draws. Without an
// avatar manager the face alone is drawn.
TS_API void FillAvatarMirror(QV::GUITriangleMesh& mirror, std::unique_ptr<GeometryRenderer>& face,
                             AvatarManager* avatars, QV::Camera* camera);
