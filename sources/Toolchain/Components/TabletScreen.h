#pragma once

// The small status screen on the hand controller that several tool scenes write (frame, colour, count,
// distance...): an off-screen 150 x 75 RGB8 texture (linear filtering, no depth) into which the scene writes a
// few lines of text every frame, shown on the controller model's node "display" with the program
// "TabletScreenShader.vs/.fs". Scenes with a touchpad dial also turn the nodes "trackpad" and "arrow".
//
// A scene owns one screen by value and uses it in this order: Setup from its LoadParameters, FindNodes from its
// Init, every frame BeginText, DrawLine per line, EndText from its Update, SetDialPose from its DrawController
// and Draw after the controller has been drawn. Text positions are in points at 72 DPI, so one point is one
// texel: the start of the first line's baseline, x from the left edge and y down from the top. Lines take the
// text engine's mark-up ("<c#rrggbbaa>...</c>", "<b>", "<n>"); a style name the style table lacks gives style 0.
// The screen keeps the text of the last frame that wrote it.
//
// The GL objects are made when a GL context is current: at Setup, else at the first BeginText that finds one.
// Without a context the screen draws nothing but still hands every line to its observer, so that the lines a
// scene writes can be checked without graphics.
//
// Frame thread only.

#include <string>

#include <glm/glm.hpp>

#include "Render/GL/QVFBO.h"
#include "TsApi.h"

namespace QV
{
class Camera;
class SceneNode;
class Shader;
}

class TS_API TabletScreen
{
public:
    static constexpr int k_width = 150;
    static constexpr int k_height = 75;
    static constexpr const char* k_vertexShader = "TabletScreenShader.vs";
    static constexpr const char* k_fragmentShader = "TabletScreenShader.fs";
    static constexpr const char* k_displayNode = "display";
    static constexpr const char* k_trackpadNode = "trackpad";
    static constexpr const char* k_arrowNode = "arrow";

    // Line colours: ordinary lines, mode headings, "Load Project" without a project.
    static constexpr glm::ivec4 k_white{255, 255, 255, 255};
    static constexpr glm::ivec4 k_green{0, 255, 0, 255};
    static constexpr glm::ivec4 k_red{255, 0, 0, 255};
    // Colour tags inside lines: values, the eraser, secondary values.
    static constexpr const char* k_valueTag = "<c#a0a010ff>";
    static constexpr const char* k_eraserTag = "<c#aa2222ff>";
    static constexpr const char* k_greyTag = "<c#888888ff>";

    // One line as a scene wrote it.
    struct Line
    {
        std::string text;
        std::string style;
        int x = 0;
        int y = 0;
        glm::ivec4 colour{255};
        // TextEngine alignment flags (16: right aligned at x).
        int flags = 0;
    };

    // Sees what a screen is given, frame by frame (tests record it).
    class ILineObserver
    {
    public:
        virtual ~ILineObserver() = default;
        virtual void OnBeginText() = 0;
        virtual void OnLine(const Line& line) = 0;
        virtual void OnEndText() = 0;
    };

    TabletScreen() = default;
    ~TabletScreen();
    TabletScreen(const TabletScreen&) = delete;
    TabletScreen& operator=(const TabletScreen&) = delete;

    // The texture and the program (now, when a GL context is current).
    void Setup();
    // The nodes of the controller model below `root` (null: none); the dial's nodes only `withDial`. The display
    // node is hidden from the controller's own drawing: only Draw shows it, with the text.
    void FindNodes(QV::SceneNode* root, bool withDial);

    void BeginText();
    void DrawLine(const std::string& text, const std::string& style, int x, int y, const glm::ivec4& colour,
                  int flags = 0);
    void EndText();

    // Draws the display node with the texture (with `camera`; nothing without one or without the node).
    void Draw(QV::Camera* camera);
    // The arrow turns by `arrowAngle` about its x axis; the trackpad by the same and then by `dialAngle` about
    // its z axis (radians). A missing node is left out.
    void SetDialPose(float arrowAngle, float dialAngle);

    // Frees the GL objects (with the context current); a later Setup or BeginText makes them again.
    void Release();

    void SetLineObserver(ILineObserver* observer) { m_observer = observer; }
    bool IsSetUp() const { return m_setUp; }
    // The frame buffer and its colour texture (empty until made).
    const QV::FBO& GetFrameBuffer() const { return m_frameBuffer; }
    bool HasFrameBuffer() const { return m_created; }
    QV::SceneNode* GetDisplayNode() const { return m_displayNode; }
    QV::SceneNode* GetTrackpadNode() const { return m_trackpadNode; }
    QV::SceneNode* GetArrowNode() const { return m_arrowNode; }

private:
    // Makes the frame buffer and takes the program when a context is current; false without one.
    bool CreateGLObjects();

    int m_width = k_width;
    int m_height = k_height;
    QV::FBO m_frameBuffer;
    bool m_setUp = false;
    bool m_created = false;
    bool m_writing = false;
    QV::Shader* m_shader = nullptr;
    QV::SceneNode* m_displayNode = nullptr;
    QV::SceneNode* m_trackpadNode = nullptr;
    QV::SceneNode* m_arrowNode = nullptr;
    ILineObserver* m_observer = nullptr;
};
