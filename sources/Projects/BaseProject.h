#pragma once

// A project placed in the room. Core owns the bound project and deletes it through the virtual destructor.
//
// This is the part of the class that Core and the frame use; the project classes add the rest.

#include <string>

#include "TsApi.h"

namespace QV
{
class Camera;
}
class ITransformation;
class VoxelProject;

class TS_API BaseProject
{
public:
    BaseProject() = default;
    virtual ~BaseProject();
    BaseProject(const BaseProject&) = delete;
    BaseProject& operator=(const BaseProject&) = delete;

    // The project as a volume project; null for projects of other kinds.
    virtual VoxelProject* ToVoxelProject() { return nullptr; }
    // The per-frame update.
    virtual void Update(float dt);
    // Draws the project's scene into the given frame buffer. depthTexture is the depth texture of that target
    // (0 when it has none), against which volume drawing composites.
    virtual void OnNonUIRender(unsigned int framebuffer, bool multisampled, QV::Camera* camera,
                               unsigned int depthTexture);

    virtual ITransformation* GetTransformation() { return nullptr; }

    const std::string& GetProjectName() const { return m_projectName; }
    void SetProjectName(const std::string& name) { m_projectName = name; }
    bool GetIsAttached() const { return m_isAttached; }
    void SetIsAttached(bool attached) { m_isAttached = attached; }
    bool GetMoveMeshOnly() const { return m_moveMeshOnly; }
    void SetMoveMeshOnly(bool moveMeshOnly) { m_moveMeshOnly = moveMeshOnly; }
    bool GetIsTransformationDirty() const { return m_transformationDirty; }
    void SetIsTransformationDirty(bool dirty) { m_transformationDirty = dirty; }

private:
    std::string m_projectName;
    bool m_isAttached = false;
    bool m_moveMeshOnly = false;
    bool m_transformationDirty = false;
};
