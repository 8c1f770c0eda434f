#pragma once

// The slab held before the viewer's eyes: two parallel planes across the viewing direction, the near one a short
// fixed step ahead of the eye and the far one one slab width further, so that only a thin layer of the volume
// straight ahead stays visible and the layer follows the head. The width is the per-hand slab width the
// cut-plane tool uses ("slabWidthR" / "slabWidthL"), times the project's scale; the tool that switches the slab
// on says which hand's width counts.
//
// While off, Update leaves the project's slab alone, so the last planes it set stay until something else cuts.
// The calls a project makes of it are virtual: tests watch them through a recording kind made by the scene
// object factory (Scene/Projects/SceneObjectFactory.h).

#include <glm/glm.hpp>

#include "TsApi.h"

class IAnnotatedProject;
class ITransformation;
namespace QV
{
class VRWorldTransform;
}

class TS_API HeadSlabManager
{
public:
    // The near plane's distance ahead of the eye, in lengths of the viewing-direction vector.
    static constexpr float k_eyeOffset = 0.4f;

    struct Planes
    {
        glm::vec4 nearPlane{0.0f};
        glm::vec4 farPlane{0.0f};
    };

    virtual ~HeadSlabManager() = default;
    HeadSlabManager() {}
    HeadSlabManager(const HeadSlabManager&) = delete;
    HeadSlabManager& operator=(const HeadSlabManager&) = delete;

    bool IsEnabled() const { return m_enabled; }
    void SetEnabled(bool enabled) { m_enabled = enabled; }
    bool IsRightHand() const { return m_rightHand; }
    void SetRightHand(bool rightHand) { m_rightHand = rightHand; }

    // While on: the slab before the eye the world transform holds, in the project's object space.
    virtual void Update(QV::VRWorldTransform* world, IAnnotatedProject* project);

    // The two planes for an eye at `eye` looking along `forward` (room space; the vector's length sets the step
    // to the near plane), a slab `width` deep (room units before the project's scale). Both planes face into
    // the slab: a point p of object space is kept when dot(plane.xyz, p) + plane.w >= 0 for both.
    static Planes SlabPlanes(const glm::vec3& eye, const glm::vec3& forward, float width,
                             const ITransformation& placement);

private:
    bool m_enabled = false;
    bool m_rightHand = true;
};
