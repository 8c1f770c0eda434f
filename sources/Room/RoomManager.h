#pragma once

// Stand-in for the virtual room until the room itself is built (its models, brightness, furniture, screens,
// text board and progress bar): it loads nothing, draws nothing and has no scene nodes. It keeps its
// visibility, its keep-floor-and-screens choice, its furniture settings and the chosen chair, and places a
// transformation in front of that chair as the room does, so that projects and the frame can be tested
// against it.
// The calls a project makes of it are virtual: the real class keeps them, and tests watch them through a
// recording kind made by the scene object factory (Projects/SceneObjectFactory.h).

#include <cstdint>
#include <string>
#include <vector>

#include <glm/glm.hpp>

#include "Foundation/Voxels/Raster.h"
#include "TsApi.h"

class Core;
class CSharpCallback;
class ITransformation;
namespace QV
{
class Model;
class SceneNode;
}

class TS_API RoomManager
{
public:
    RoomManager() = default;
    virtual ~RoomManager() = default;
    RoomManager(const RoomManager&) = delete;
    RoomManager& operator=(const RoomManager&) = delete;

    // Loads and prepares the room.
    void Init(Core* core);
    void Update(float) {}
    // The room model to draw this frame; none yet.
    QV::SceneNode* GetNode() const { return nullptr; }
    // Draws the chairs.
    void RenderNodes(QV::Model*) {}
    // Colours the room model; does not change the stored brightness.
    void SetBrightness(float) {}

    // Nothing when visible equals the current state; otherwise stores it and re-applies the
    // keep-floor-and-screens choice.
    virtual void SetRoomVisibleState(bool visible);
    bool GetRoomVisibilityState() const { return m_roomVisible; }
    // Re-evaluates which room nodes are shown for the current skybox, then stores keep.
    virtual void KeepFloorAndTV(bool keep);
    bool GetKeepTVandFloor() const { return m_keepTVandFloor; }
    virtual void HideWindows(bool hide);

    void SetTableSeating(int mode) { m_tableMode = static_cast<uint8_t>(mode); }
    uint8_t GetTableMode() const { return m_tableMode; }
    void SetChairCount(int count) { m_chairCount = count; }
    int GetChairCount() const { return m_chairCount; }
    std::vector<glm::mat4> GetChairTransforms() const { return {}; }
    // on appends transform to the highlighted chairs, off empties them.
    void SetHighlightedChair(bool on, const glm::mat4& transform);
    void SetSelectedChairTransform(const glm::mat4& transform);
    // Puts transformation one unit in front of the chosen chair, facing away from it; nothing before a chair
    // was chosen.
    virtual void MoveTransformToFrontOfChair(ITransformation* transformation);
    glm::vec3 GetMinWalkingArea() const { return glm::vec3(0.0f); }
    glm::vec3 GetMaxWalkingArea() const { return glm::vec3(0.0f); }
    QV::SceneNode* GetTable() const { return nullptr; }
    QV::SceneNode* GetRoundTable() const { return nullptr; }
    QV::SceneNode* GetChair() const { return nullptr; }

    // The screens, the text board and the progress bar.
    void PushTextline(const char* format, ...) __attribute__((format(printf, 2, 3)));
    void UpdateDisplayContent() {}
    void ClearFrameBuffer() {}
    // The television shows the picture (row 0 at the bottom); it is kept until the next one.
    virtual void DisplayRaster(Raster raster, bool keep = false);
    const Raster& GetDisplayedRaster() const { return m_displayedRaster; }
    void DisplaySlideRaster() {}
    void DisplayOffscreenCapture(Raster, float = -1.0f) {}
    void SetDisplayState(int state) { m_displayState = state; }
    void SetProgressBarCallback(CSharpCallback*) {}
    void SetUpdateProgressBarCallback(CSharpCallback*) {}
    void SetCloseProgressBarCallback(CSharpCallback*) {}
    void SetSetOnProgressCancelCallback(CSharpCallback*) {}
    virtual void OpenProgressBar(std::string text);
    // The fill, 0 to 1.
    void UpdateProgressBar(float fraction) { m_progress = fraction; }
    virtual void CloseProgressBar();
    bool HasProgressBar() const { return m_progressBarOpen; }
    void SetProgressBarCancelAction(int) {}

    Core* GetCore() const { return m_core; }
    bool GetWindowsHidden() const { return m_windowsHidden; }
    const std::vector<glm::mat4>& GetHighlightedChairTransforms() const { return m_highlightedChairTransforms; }
    // The lines pushed since the last update, each after a newline.
    const std::string& GetTextLines() const { return m_textLines; }
    int GetDisplayState() const { return m_displayState; }
    // The text of the progress bar opened last and the fill it was given last.
    const std::string& GetProgressBarText() const { return m_progressText; }
    float GetProgress() const { return m_progress; }

private:
    Core* m_core = nullptr;
    std::vector<glm::mat4> m_highlightedChairTransforms;
    glm::mat4 m_selectedChairTransform{1.0f};
    std::string m_textLines;
    bool m_roomVisible = true;
    bool m_keepTVandFloor = false;
    bool m_chairHighlighted = false;
    bool m_hasSelectedChair = false;
    bool m_windowsHidden = false;
    bool m_progressBarOpen = false;
    std::string m_progressText;
    float m_progress = 0.0f;
    uint8_t m_tableMode = 0;
    int32_t m_chairCount = 0;
    int32_t m_displayState = 0;
    Raster m_displayedRaster;
};
