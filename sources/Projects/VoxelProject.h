#pragma once

// The volume project. This is the part of the class that Core and the frame use: the selection flags and the
// per-frame hooks; opening, rendering and the project's managers come with the volume project itself.

#include <string>

#include <glm/glm.hpp>

#include "Projects/BaseProject.h"

class TS_API VoxelProject : public BaseProject
{
public:
    // The ten channel colours; stored projects and the shared state keep these numbers.
    enum Colors : int32_t
    {
        Red = 0,
        Orange = 1,
        Yellow = 2,
        Green = 3,
        LightBlue = 4,
        Blue = 5,
        Violet = 6,
        White = 7,
        Grey = 8,
        Black = 9,
    };
    // RGB in 0..1 of each colour, by its number.
    static const glm::vec3 k_channelColors[10];

    // "red" .. "black"; empty for a value outside the ten colours.
    static const std::string GetColorNameStr(Colors color);
    // The colour whose name equals the text exactly (case-sensitive); Black when none does.
    static Colors GetColorTypeFromStr(const std::string& name);
    // The colour matrix as the renderer gets it: column i (all four components) zeroed where channel i is off.
    static glm::mat4 GetEffectiveColorMatrix(const glm::mat4& colorMatrix, const bool (&switches)[4]);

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
