#pragma once

// The base of every tool scene: what a tool draws on its controller. The controller models, their moving parts
// and the highlight are not built yet: a scene takes its initialisation and its draw calls and draws nothing.
// Unlike other components a scene is not inert, so the tool chain initialises and draws it.

#include "Toolchain/ToolComponent.h"

namespace QV
{
class Camera;
class IMaterialFactory;
class Model;
}

class TS_API DefaultToolScene : public ToolComponent
{
public:
    using ToolComponent::ToolComponent;

    bool IsInert() const override { return false; }
    void SetMaterialFactory(QV::IMaterialFactory* factory) { m_materialFactory = factory; }
    QV::IMaterialFactory* GetMaterialFactory() const { return m_materialFactory; }
    // Prepares the scene for the hand of its tool.
    virtual void Init(bool primary) { (void)primary; }
    // Adds the scene's render proxies to the tool model.
    virtual void Draw(QV::Model& model, QV::Camera* camera)
    {
        (void)model;
        (void)camera;
    }
    // Whether the left controller model of the headset family is the tracing kind (the button labels move).
    virtual bool UsesTraceModel() const { return false; }

private:
    QV::IMaterialFactory* m_materialFactory = nullptr;
};
