#pragma once

// The presenter's teleprompter: one script of the teleprompter script library on a panel that floats in the room
// and turns its face to the viewer's head. The text is laid out by the GUI document "Teleprompter.xml" (a scroll
// window "ScrollingList" holding the label "TeleprompterText") and rendered at 144 DPI into a frame buffer 600
// pixels wide, whose texture is drawn on a plane. The scrolling view is 600 x 400 pixels on a plane 4/3 wide and 1
// high, through which the text scrolls (by itself at the scroll speed while auto-scroll is on, which turns off at
// the end); the full-script view is as tall as the whole text (at most the GL texture limit) and the plane grows
// with it.
//
// Core creates the one instance and initialises it once graphics exist; the application's GUI pre-pass calls
// PreDrawGUI and its frame update calls Update last. While a narration plays the panel stands still. Frame thread
// only.

#include <memory>
#include <string>
#include <vector>

#include <glm/glm.hpp>

#include "Render/GL/QVFBO.h"
#include "TsApi.h"

class StudioServices;

namespace QV
{
class GUIElement;
class GUIRendererGL;
class GUIScrollWindow;
class GUILabel;
class Texture;
} // namespace QV

class TS_API Teleprompter
{
public:
    static constexpr int k_width = 600;
    static constexpr int k_scrollingHeight = 400;
    static constexpr int k_dpi = 144;
    static constexpr int k_wrapWidth = 580;
    static constexpr const char* k_hintText =
        "To add a new script to the teleprompter, return to the 2D menu and click <b>File > Edit Scripts</b>.";

    explicit Teleprompter(StudioServices* core);
    // Stores the position as "teleprompterPosition" and saves the configuration.
    ~Teleprompter();
    Teleprompter(const Teleprompter&) = delete;
    Teleprompter& operator=(const Teleprompter&) = delete;

    // Loads the document, makes the frame buffer, reads "teleprompterPosition", "scrollSpeed" and "SingleScript"
    // and shows the first script (or the hint text without scripts). Needs a GL context.
    void Init();

    // The library's names in library order.
    std::vector<std::string> GetScriptNames() const;
    std::string GetCurrentScriptName() const { return m_currentScriptName; }
    // Shows the named script's text (an unknown name shows an empty text under that name).
    void SetScript(const std::string& name);
    // Lays the shown script out again; nothing while the hint text is shown.
    void ReloadScript();
    // Lays out a text (markup kept) in the style "teleprompterFontSize" names, and scrolls back to its start.
    void SetText(const std::string& text);

    bool GetIsVisible() const { return m_visible; }
    void SetIsVisible(bool visible) { m_visible = visible; }
    bool GetShowFullScript() const { return m_showFullScript; }
    // Takes effect at the next update, which lays the script out again.
    void SetShowFullScript(bool full);
    glm::vec3 GetPosition() const { return m_position; }
    void SetPosition(const glm::vec3& position) { m_position = position; }
    float GetScrollSpeed() const { return m_scrollSpeed; }
    void SetScrollSpeed(float speed) { m_scrollSpeed = speed; }
    bool GetAutoScroll() const { return m_autoScroll; }
    void ToggleAutoScroll() { m_autoScroll = !m_autoScroll; }
    float GetScrollOffset() const { return m_scrollOffset; }
    // The largest offset of the last update.
    float GetScrollLimit() const { return m_scrollLimit; }
    // True when the offset has reached the limit (also when either is not a number).
    bool IsScrollAtEnd() const;
    void ResetScroll() { m_scrollOffset = 0.0f; }

    // Renders the text into the frame buffer while visible; the caller's frame buffer binding is kept.
    void PreDrawGUI();
    // While visible and no narration plays: reloads a changed script, lays the document out, scrolls and adds the
    // plane facing the head to the geometry renderer (once a rendering has made the texture).
    void Update(float dt);

    // The rendered text; empty before the first rendering.
    std::shared_ptr<QV::Texture> GetTexture() const { return m_texture; }
    void GetFrameBufferSize(int& width, int& height) const;
    // The full text's height in pixels (text height plus half the descent) of the last layout.
    float GetFullScriptHeight() const { return m_fullScriptHeight; }

    // The largest scroll offset of a text of `internalLength` points in the scroll window.
    static float ScrollLimit(float internalLength);
    // The plane's three corners (P - U - R, P - U + R, P + U - R) facing `head` from `position`; the up half
    // axis scaled by `heightScale` (1 in the scrolling view).
    static std::vector<glm::vec3> PlaneCorners(const glm::vec3& position, const glm::vec3& head, float heightScale);

private:
    QV::GUIScrollWindow* ScrollingList() const;
    QV::GUILabel* Text() const;
    void ShowHintOrScript(const std::string& name);

    StudioServices* m_core;
    QV::FBO* m_frameBuffer;
    int m_savedFramebuffer = 0;
    QV::GUIElement* m_document = nullptr;
    std::string m_currentScriptName;
    std::shared_ptr<QV::Texture> m_texture;
    glm::vec3 m_position{0.0f};
    float m_scrollSpeed = 0.2f;
    float m_scrollOffset = 0.0f;
    float m_scrollLimit = 0.0f;
    bool m_autoScroll = false;
    bool m_visible = false;
    bool m_textDirty = false;
    bool m_showFullScript = false;
    float m_fullScriptHeight = 0.0f;
    std::unique_ptr<QV::GUIRendererGL> m_guiRenderer;
};
