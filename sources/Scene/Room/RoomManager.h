#pragma once

// The virtual room around the data: the room model (walls, windows, floor, television screens), the two tables
// and the office chairs arranged for seating, the room's brightness (dimmed while a project is open), its
// visibility with the keep-floor-and-screens variant, the walking area, highlighted chairs and the placement of a
// project in front of a chosen chair. The screens show one off-screen picture: the text lines pushed during the
// frame, or a raster (a slide, a captured frame). The room also relays a progress bar to the front end and the
// head-up display, draws a floating copy of the screen in passthrough mode and, on the spatial-reality display,
// clips the current project to the display's view box and draws the box's faces.
//
// While the multiplayer client is connected, or a narration plays or is paused, the room reads its settings
// (brightness, furniture, visibility, skybox) from the shared world state instead of its own fields and the
// configuration, so that every participant sees the same room.
//
// Graphics: Init loads the models, the highlight program and the screen picture only with a GL context current;
// without one (a Core built without graphics) the room keeps its logic (brightness, chair transforms, text,
// progress bar) and has no nodes. Frame thread only.
//
// The calls a project makes of it are virtual: tests watch them through a recording kind made by the scene
// object factory (Scene/Projects/SceneObjectFactory.h).

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <glm/glm.hpp>

#include "Scene/Projects/SceneServices.h"
#include "Volumes/Raster.h"
#include "SceneObjects/ProjectLeaves/AnnotationScene.h"
#include "Render/GL/QVFBO.h"
#include "TsApi.h"

namespace Constants
{
// The darkest the room gets while a project is shown.
TS_API extern const float min_room_brightness; // 0.4
}

class CSharpCallback;
class ITransformation;
namespace QV
{
class Model;
class SceneNode;
class Shader;
}

// The head-up display's progress bar, which lives above the room; the application installs it on its room. The
// base class shows nothing.
class TS_API RoomProgressDisplay
{
public:
    virtual ~RoomProgressDisplay() = default;
    virtual void Show() {}
    virtual void SetProgress(float /*fraction*/) {}
    virtual void Hide() {}
};

class TS_API RoomManager : public IRoomText
{
public:
    // Seconds of a brightness transition, and the dimmed brightness while a project is open.
    static constexpr float k_brightnessTransitionSeconds = 3.0f;
    // The chair instances Init prepares; the chair count is held within 0 and this.
    static constexpr int k_maxChairs = 12;
    static constexpr int k_screenWidth = 640;
    static constexpr int k_screenHeight = 420;

    RoomManager() = default;
    virtual ~RoomManager();
    RoomManager(const RoomManager&) = delete;
    RoomManager& operator=(const RoomManager&) = delete;

    // Loads and prepares the room.
    void Init(SceneServices* core);
    // Per-frame work: brightness, furniture, the screen picture, the floating screen and the display box.
    void Update(float seconds);
    // The room model to draw this frame, or null.
    QV::SceneNode* GetNode() const;
    // Draws the chairs (the highlighted ones first, in the highlight pass).
    void RenderNodes(QV::Model* model);
    // Colours the room model (b, b, b) and its screens white; does not change the stored brightness.
    void SetBrightness(float brightness);
    float GetBrightness() const { return m_brightness; }
    int GetBrightnessState() const { return m_brightnessState; }

    // Nothing when visible equals the current state; otherwise stores it and re-applies the
    // keep-floor-and-screens choice.
    virtual void SetRoomVisibleState(bool visible);
    bool GetRoomVisibilityState() const { return m_roomVisible; }
    // Re-evaluates which room nodes are shown for the current skybox, then stores keep.
    virtual void KeepFloorAndTV(bool keep);
    bool GetKeepTVandFloor() const { return m_keepTVandFloor; }
    // Swaps the window wall for the closed one (hide) or back; nothing while both are hidden.
    virtual void HideWindows(bool hide);
    // Whether the closed wall stands in for the window wall (the last choice HideWindows applied).
    bool GetWindowsHidden() const { return m_windowsHidden; }

    // 0 none, 1 conference table, 2 round table, 3 two chairs.
    void SetTableSeating(int mode) { m_tableMode = static_cast<uint8_t>(mode); }
    uint8_t GetTableMode() const { return m_tableMode; }
    // Held within 0 and k_maxChairs.
    void SetChairCount(int count);
    int GetChairCount() const { return m_chairCount; }
    std::vector<glm::mat4> GetChairTransforms() const { return m_chairTransforms; }
    // on appends transform to the highlighted chairs, off empties them.
    void SetHighlightedChair(bool on, const glm::mat4& transform);
    const std::vector<glm::mat4>& GetHighlightedChairTransforms() const { return m_highlightedChairTransforms; }
    void SetSelectedChairTransform(const glm::mat4& transform);
    // Puts transformation one unit in front of the chosen chair, facing away from it; nothing before a chair
    // was chosen.
    virtual void MoveTransformToFrontOfChair(ITransformation* transformation);
    glm::vec3 GetMinWalkingArea() const { return m_minWalkingArea; }
    glm::vec3 GetMaxWalkingArea() const { return m_maxWalkingArea; }
    // The room model's walking dummies set the area when it loads; a room without the model takes it from here.
    void SetWalkingArea(const glm::vec3& min, const glm::vec3& max)
    {
        m_minWalkingArea = min;
        m_maxWalkingArea = max;
    }
    QV::SceneNode* GetTable() const { return m_conferenceTable; }
    QV::SceneNode* GetRoundTable() const { return m_roundTable; }
    QV::SceneNode* GetChair() const { return m_chair; }
    const std::vector<QV::SceneNode*>& GetScreenNodes() const { return m_screenNodes; }

    // ---- Screens, text lines and progress bar -----------------------------------------------------------
    // Appends a newline and the formatted line (cut to 1023 bytes) to this frame's text.
    void PushTextline(const char* format, ...) __attribute__((format(printf, 2, 3)));
    void PushRoomTextline(const std::string& line) override { PushTextline("%s", line.c_str()); }
    // The lines pushed since the last update, each after a newline.
    const std::string& GetTextLines() const { return m_textLines; }
    // The lines the screens showed at the last update in the text state.
    const std::string& GetShownTextLines() const { return m_shownTextLines; }
    // Renders the text lines into the screen picture.
    void UpdateDisplayContent();
    void ClearFrameBuffer();
    void SetClearColor(const glm::vec4& color) { m_clearColor = color; }
    // The screens show the raster (row 0 at the bottom) until the display state goes back to 0; keep
    // remembers it for DisplaySlideRaster.
    virtual void DisplayRaster(Raster raster, bool keep = false);
    // The raster the screens showed last.
    const Raster& GetDisplayedRaster() const { return m_displayedRaster; }
    void DisplaySlideRaster();
    // A captured frame on the screens; the progress goes to the progress bar (opened as "Video Rendering").
    void DisplayOffscreenCapture(Raster raster, float progress = -1.0f);
    // 0 the text lines, 1 a raster.
    void SetDisplayState(int state);
    int GetDisplayState() const { return m_displayState; }
    const QV::FBO& GetScreenFrameBuffer() const { return m_screenFBO; }
    glm::ivec2 GetScreenSize() const;

    void SetProgressBarCallback(CSharpCallback* callback) { m_openProgressCallback = callback; }
    void SetUpdateProgressBarCallback(CSharpCallback* callback) { m_updateProgressCallback = callback; }
    void SetCloseProgressBarCallback(CSharpCallback* callback) { m_closeProgressCallback = callback; }
    void SetSetOnProgressCancelCallback(CSharpCallback* callback) { m_cancelProgressCallback = callback; }
    // Only with the open callback installed.
    virtual void OpenProgressBar(std::string text);
    // The fill, 0 to 1, times 100 to the front end; 1 or more, infinities and NaN are ignored.
    void UpdateProgressBar(float fraction);
    // Only with the close callback installed.
    virtual void CloseProgressBar();
    bool HasProgressBar() const { return m_progressBarOpen; }
    void SetProgressBarCancelAction(int action);

    // The head-up display's bar beside the front end's (not owned; null: none).
    void SetProgressDisplay(RoomProgressDisplay* display) { m_progressDisplay = display; }

private:
    bool IsShared() const;
    void UpdateBrightness(bool automatic);
    void ArrangeChairs();
    void PlaceChair(const glm::mat4& transform);
    void SetScreensFullyLit(bool fullyLit);
    void ShowScreenTexture();
    void DrawFloatingScreen();
    void UpdateDisplayBox();
    void DrawChairTree(QV::Model* model, QV::SceneNode* node, const std::vector<glm::mat4>& transforms,
                       bool highlight);

    QV::Shader* m_highlightShader = nullptr;
    QV::SceneNode* m_roomNode = nullptr;
    QV::SceneNode* m_conferenceTable = nullptr;
    QV::SceneNode* m_roundTable = nullptr;
    QV::SceneNode* m_chair = nullptr;
    SceneServices* m_core = nullptr;
    RoomProgressDisplay* m_progressDisplay = nullptr;
    std::vector<QV::SceneNode*> m_screenNodes;
    std::vector<glm::mat4> m_chairTransforms;
    std::vector<glm::mat4> m_highlightedChairTransforms;
    glm::mat4 m_selectedChairTransform{1.0f};
    glm::vec4 m_clearColor{0.0f, 0.0f, 0.0f, 1.0f};
    glm::vec3 m_minWalkingArea{0.0f};
    glm::vec3 m_maxWalkingArea{0.0f};
    bool m_roomVisible = true;
    bool m_keepTVandFloor = false;
    bool m_manualBrightness = false;
    bool m_chairHighlighted = false;
    bool m_hasSelectedChair = false;
    bool m_windowsHidden = false;
    uint8_t m_tableMode = 0;
    int32_t m_chairCount = 0;
    int32_t m_textStyle = 0;
    int32_t m_screenWidth = k_screenWidth;
    int32_t m_screenHeight = k_screenHeight;
    Raster m_screenRaster;
    Raster m_displayedRaster;
    std::string m_textLines;
    std::string m_shownTextLines;
    float m_brightnessTime = 0.0f;
    float m_brightness = 1.0f;
    QV::FBO m_screenFBO;
    bool m_hasScreen = false;
    int32_t m_brightnessState = 0;
    int32_t m_displayState = 0;
    CSharpCallback* m_openProgressCallback = nullptr;
    CSharpCallback* m_updateProgressCallback = nullptr;
    CSharpCallback* m_closeProgressCallback = nullptr;
    CSharpCallback* m_cancelProgressCallback = nullptr;
    bool m_progressBarOpen = false;
};
