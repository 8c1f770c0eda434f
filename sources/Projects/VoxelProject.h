#pragma once

// The volume project. This is the part of the class that Core and the frame use: the selection flags and the
// per-frame hooks; opening, rendering and the project's managers come with the volume project itself.

#include "Projects/BaseProject.h"

class TS_API VoxelProject : public BaseProject
{
public:
    explicit VoxelProject(Core* core = nullptr, bool attached = false) : BaseProject(core, attached) {}
    ~VoxelProject() override;

    Type GetType() const override { return Type::Voxel; }
    void OnNonUIRender(unsigned int framebuffer, bool multisampled, QV::Camera* camera,
                       unsigned int depthTexture) override;
    using BaseProject::ToVoxelProject;
    VoxelProject* ToVoxelProject() override { return this; }

    bool GetIsCurrent() const { return m_isCurrent; }
    virtual void SetIsCurrent(bool current) { m_isCurrent = current; }
    bool GetIsBound() const { return m_isBound; }
    void SetIsBound(bool bound) { m_isBound = bound; }

    // Empties the per-frame slice list after the frame was drawn.
    virtual void ResetDataSliceRenderer() {}

private:
    bool m_isCurrent = false;
    bool m_isBound = false;
};
