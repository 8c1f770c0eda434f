#pragma once

// Any number of coloured spheres in one instanced draw: features add one instance per sphere during the frame,
// every view draws them all, and the frame drawing empties the list. The sphere is the node "Sphere" of
// "models/FlipMenu/Sphere.bdae"; the root's list of local matrices is the list of instance transforms and the
// sphere's first render proxy holds the instance colours, one per transform in the same order. Without the
// model nothing is drawn. Frame thread only, GL context current.

#include <memory>

#include <glm/glm.hpp>

#include "Interface/VirtualDisplay/InstancedSpheres.h"
#include "TsApi.h"

class Core;
namespace QV
{
class Model;
class SceneNode;
}

class TS_API PrimativeMeshRenderer final : public IInstancedSpheres
{
public:
    explicit PrimativeMeshRenderer(Core* core);
    ~PrimativeMeshRenderer();
    PrimativeMeshRenderer(const PrimativeMeshRenderer&) = delete;
    PrimativeMeshRenderer& operator=(const PrimativeMeshRenderer&) = delete;

    // One sphere for this frame; the colour is RGBA from 0 to 1.
    void AddInstance(const glm::mat4& transform, const glm::vec4& colour) override;
    void Clear();
    // All instances in one draw with Core's camera; nothing without instances or with the root hidden.
    void Draw(QV::Model& model);

    size_t GetInstanceCount() const;
    bool HasModel() const { return m_sphere != nullptr; }

private:
    Core* m_core;
    std::unique_ptr<QV::SceneNode> m_root;
    QV::SceneNode* m_sphere = nullptr;
    glm::mat4 m_sphereLocal{1.0f};
};
