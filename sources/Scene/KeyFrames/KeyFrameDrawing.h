#pragma once

// Key frames drawn in the room: a small camera frustum at each pose (the bound project's projection, cut short
// so that it reads as a frame), its number, and the thumbnail of the last capture preview.

#include <memory>
#include <string>

#include <glm/glm.hpp>
#include <glm/gtc/quaternion.hpp>

class SceneServices;
namespace QV
{
class Texture;
}

namespace KeyFrames
{
void DrawCameraFrustum(SceneServices* core, const glm::vec3& position, const glm::quat& rotation, const glm::ivec3& rgb,
                       const std::string& label);
void DrawPreviewThumbnail(SceneServices* core, const glm::mat4& pose, const std::shared_ptr<QV::Texture>& texture);
} // namespace KeyFrames
