#pragma once

// The tablet in the room: a 46 x 32 cm slab the user opens, grabs and points at with the controller lasers. Its
// screen shows "TabletMenu.xml" with three tabs: the current project's histogram with the channels' average
// intensities and the porosity (tab 0), the colocalisation of two channels (tab 1) and a whiteboard (tab 2) that
// the pointer draws on with a compute program, shared with the room's other users through the world state and
// shown on the room's screen while the tab is current.
//
// Frame thread only. Without a GL context (or before Init) it keeps its state and draws nothing.

#include <array>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <glm/glm.hpp>

#include "Volumes/Raster.h"
#include "Render/GUI/BasicEvents.h"
#include "Render/GUI/EventManager.h"
#include "Render/Texture/QVTexture.h"
#include "Render/VR/QVVR.h"
#include "TsApi.h"
#include "Interface/VirtualDisplay/VirtualDisplay.h"

class InterfaceServices;
class InteractiveCuboid;

namespace QV
{
class FBO;
class GUIElement;
class GUIRendererGL;
class Model;
class QuadMesh;
class SceneNode;
class Shader;
}

class TS_API Tablet : public QV::GUIActionListener
{
public:
    // The slab (x, y, z), the screen's insets from its corner along x and z, the view id of a hit, and the GUI
    // event mask of the screen.
    static constexpr float k_width = 0.46f, k_depth = 0.03f, k_height = 0.32f;
    static constexpr float k_insetX = 0.0225f, k_insetZ = 0.01f;
    static constexpr int32_t k_view = 15;
    static constexpr int64_t k_eventMask = 64;
    // Rows of the screen above the whiteboard, and the whiteboard's picture in pixels.
    static constexpr int k_whiteboardTop = 75;
    static constexpr glm::ivec2 k_whiteboardSize{720, 440};

    explicit Tablet(InterfaceServices* core);
    ~Tablet() override;
    Tablet(const Tablet&) = delete;
    Tablet& operator=(const Tablet&) = delete;

    // Screen size in pixels and resolution in dots per inch.
    void Init(const glm::ivec2& screenSize, const glm::ivec2& resolution);

    bool IsOpen() const { return m_isOpen; }
    void SetOpen(bool open) { m_isOpen = open; }
    // 0 histogram, 1 colocalisation, 2 whiteboard.
    int32_t GetTabIndex() const { return m_tabIndex; }
    const std::string& GetTabName() const { return m_tabName; }
    // "Histogram", "Colocalization" or any other name (the whiteboard's index).
    void SelectTab(const std::string& name);
    void ResetTabs();
    // The cuboid's placement (translation, rotation and uniform scale).
    void SetTransform(const glm::mat4& transform);
    glm::mat4 GetTransform() const;

    // The controller's pointer against the screen: view 15 and the pointer index (0 for the secondary
    // controller) on a hit, every field 0 on a miss.
    MenuViewIntersection GetIntersection(const QV::VR::IControllerPtr& controller) const;
    // The same for a ray in room space.
    MenuViewIntersection GetIntersection(const glm::vec3& origin, const glm::vec3& direction, bool secondary) const;
    void OnPointerPress(const MenuViewIntersection& hit);
    void OnPointerMove(const MenuViewIntersection& hit);
    void OnPointerRelease(const MenuViewIntersection& hit);

    // One count per channel per bin; column i of the matrix is channel i's colour.
    void SetHistogram(const std::vector<glm::vec4>& bins, const glm::mat4& colours);
    // Negative for an absent channel.
    // The mean of each channel in the data's own terms (any value, negative ones too); none hides the label.
    void SetAverageIntensities(const std::array<std::optional<double>, 4>& averages, const glm::mat4& colours);
    void SetPorosity(float fraction);
    // The colocalised share of the first and of the second channel's volume.
    void SetColocalization(const glm::vec2& fractions);

    void OnGUIAction(const QV::BasicEvents::GUIAction& action) override;

    void Update(float seconds);
    void RenderScreen();
    void Draw();

    // Empties the whiteboard at once.
    void ClearWhiteboard();

    // The label texts, as the screen shows them.
    // Empty for a channel without an average (none, or not a number).
    static std::string AverageIntensityText(std::optional<double> average, const glm::vec4& colour);
    static std::string PorosityText(float fraction);
    static std::string ColocalizationText(float fraction, bool first);
    // The whiteboard pixel of a screen position (u, v from -1 to 1) on a W x H whiteboard under a screen S rows
    // high.
    static glm::ivec2 WhiteboardPoint(const glm::vec2& position, const glm::ivec2& whiteboard, int screenHeight);

    QV::GUIElement* GetScreenElement(const std::string& name) const;
    const std::vector<glm::vec4>& GetHistogram() const { return m_histogram; }
    const glm::mat4& GetColours() const { return m_colours; }
    int GetHistogramCount() const { return m_histogramCount; }
    int GetColocalizationCount() const { return m_colocalizationCount; }
    const std::shared_ptr<InteractiveCuboid>& GetCuboid() const { return m_cuboid; }
    // The whiteboard's texture, and its pixels as last read back (rows bottom first).
    QV::TexturePtr GetWhiteboardTexture() const;
    const Raster& GetWhiteboardRaster() const { return m_whiteboardRaster; }
    QV::SceneNode* GetModel() const { return m_root.get(); }

private:
    void DrawPointers();
    // The whiteboard's steps.
    void StrokeStep(const glm::vec2& screenPosition);
    void WhiteboardFrame();
    void PaintSegment(const glm::ivec2& from, const glm::ivec2& to, const glm::ivec4& colour, float radius);
    void RunWhiteboardProgram(bool clear, const glm::ivec2& from, const glm::ivec2& to, const glm::ivec4& colour,
                              float radius);
    glm::ivec4 StrokeColour() const;
    int ClientState() const;
    void SetLabel(const std::string& name, const std::string& text, bool localeText = true);

    InterfaceServices* m_core;
    std::unique_ptr<QV::FBO> m_screen;
    std::unique_ptr<QV::SceneNode> m_root;
    std::unique_ptr<QV::Model> m_model;
    std::unique_ptr<QV::GUIElement> m_gui;
    std::unique_ptr<QV::GUIRendererGL> m_guiRenderer;
    glm::vec2 m_pointers[2] = {glm::vec2(-1.0f), glm::vec2(-1.0f)};
    QV::Shader* m_spriteShader = nullptr;
    std::unique_ptr<QV::QuadMesh> m_quad;
    QV::TexturePtr m_laserPointer;
    std::shared_ptr<InteractiveCuboid> m_cuboid;
    std::string m_tabName = "Histogram";
    glm::ivec2 m_screenSize{0};
    glm::ivec2 m_resolution{72, 72};
    int32_t m_tabIndex = 0;
    bool m_isOpen = false;
    int32_t m_pressingPointer = -1;
    glm::ivec2 m_previousPoint{2147483647, 2147483647};
    Raster m_whiteboardRaster;
    QV::Shader* m_whiteboardProgram = nullptr;
    std::vector<glm::vec4> m_histogram;
    glm::mat4 m_colours{1.0f};
    int m_histogramCount = 0;
    int m_colocalizationCount = 0;
};
