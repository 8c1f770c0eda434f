#pragma once

// The transformation tool's page on the in-VR screen ("TransformationToolMenu.xml"), one per hand: the
// point-set mode of the landmark registration (None, Surfaces, and Projects while an attached project is open),
// deleting or confirming the placed pairs, resetting the surfaces or the projects' placements, the project lock,
// surfaces-only, and baking the surfaces' alignment.
//
// The two hands' pages talk through the tool's shared requests: choosing a point-set mode on one hand takes the
// other hand out of point-set mode and resets its radio, and a changed lock or surfaces-only switch is shown on
// the other page; each page carries out its own requests in its next Update. Frame thread only.

#include <memory>

#include "Toolchain/ToolMenuHandler.h"

class TransformationTool;
namespace QV
{
class GUIElement;
}

class TS_API TransformationToolMenuHandler : public ToolMenuHandler
{
public:
    explicit TransformationToolMenuHandler(Tool* owner);
    ~TransformationToolMenuHandler() override;

    bool IsInert() const override { return false; }
    std::unique_ptr<QV::GUIElement> BuildMenu() override;
    void OnGUIAction(const QV::BasicEvents::GUIAction& action) override;
    void Update(float dt) override;
    // The open projects changed: the requests of both hands are dropped and the tool leaves point-set mode.
    void ReloadProjectDependent() override;

    // With `selectNone` the radio shows "None"; both hands' requests are dropped either way.
    void ResetPointSetRadio(bool selectNone);
    // The answer "Reset" to the reset prompt, with the point-set mode the question was asked in.
    void ConfirmReset(int32_t mode);
    // Registers the placed pairs and applies the fit; a refused fit (too few pairs, no mode, degenerate
    // points) only pulses the controller.
    void ConfirmPointSet();
    // Writes every moved mesh with its alignment applied, then leaves every transform at the identity.
    void SaveSurfaceAlignment();

    QV::GUIElement* GetRoot() const { return m_root; }

private:
    TransformationTool* Logic() const;
    void RefreshCheckBoxes() const;
    void Pulse() const;
    size_t Hand() const;

    QV::GUIElement* m_root = nullptr;
};
