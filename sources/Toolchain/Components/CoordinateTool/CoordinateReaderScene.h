#pragma once

// The coordinate reader: the scene of the tool CoordinateTool. The controller's small screen shows where the
// pointer tip is, in room space (frame "World", unit "m") or in the current project's object space (frame
// "Object", the project's unit), two decimals a line; a red point marks the tip (not while a key-frame movie is
// captured). The touchpad release switches the frame; the trigger release moves the bound project's crosshair
// to the tip and leaves the release to the other components. Without a current project the screen keeps its
// last text. Frame thread only.

#include <string>

#include <glm/glm.hpp>

#include "Toolchain/Components/DefaultToolScene.h"
#include "Toolchain/Components/TabletScreen.h"

class TS_API CoordinateReaderScene : public DefaultToolScene
{
public:
    static constexpr const char* k_worldFrame = "World";
    static constexpr const char* k_objectFrame = "Object";
    static constexpr float k_tipMarkerSize = 0.0025f;

    explicit CoordinateReaderScene(Tool* owner);
    ~CoordinateReaderScene() override;

    bool OnUnpress(QV::VR::IControllerPtr controller, QV::VR::IControllerPtr other,
                   QV::VR::IController::Button button) override;
    void LoadParameters(const pugi::xml_node& node) override;
    void Update(float dt) override;
    void Init(bool primary) override;
    void Draw(QV::Model& model, QV::Camera* camera) override;

    // The tip in the frame shown (room space for "World"); sets the unit shown.
    glm::vec3 GetReadoutPoint();
    // Writes the two lines of the screen.
    void RenderReadout();
    // The screen's lines for a frame, a unit and a point.
    static std::string FrameLine(const std::string& frame, const std::string& unit);
    static std::string PointLines(const glm::vec3& point);

    const std::string& GetFrameName() const { return m_frameName; }
    const std::string& GetUnitName() const { return m_unitName; }
    const glm::vec3& GetShownPoint() const { return m_readoutPoint; }
    TabletScreen& GetTabletScreen() { return m_screen; }

private:
    void DrawTipMarker() const;

    TabletScreen m_screen;
    glm::vec3 m_readoutPoint{0.0f};
    std::string m_frameName = k_worldFrame;
    std::string m_unitName = "m";
    std::string m_projectUnit;
};
