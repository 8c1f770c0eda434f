#pragma once

// The menu handler of the key-frame tool ("KeyFrameToolMenu.xml"). Its page shows the key frames of the
// world-state track on a time line: a marker per key frame as wide as its hold and numbered in time order, a
// highlight behind the key frame under the time, a bar before every key frame that turns the scene, a cursor at
// the current time (given the pulsing material while no key frame lies under it, the static one otherwise) and a
// zoom per hand in a sideways scroll window.
// Pressing on the time line seeks there: snapped down to the 100 ms grid, at most 100 s past the last key frame,
// taking the key frame under the time along in move mode; the seek runs from the task manager's completions.
//
// Its buttons jump to the previous and next key frame, delete the selected or every key frame (each asks
// first), set the hold of the selected key frame (whole 100 ms), give it a full turn about an axis or the
// rotation handle's direction, preview the sequence, start or cancel the video export, and choose whether new
// key frames take the controller's camera. Every frame Refresh brings the controls' states, colours and texts up
// to date; the time line's items are rebuilt only when this hand's menu-dirty flag of the key-frame manager is
// set, the time moved, or the time line changed its tick marks.
//
// The page tree belongs to the menus that asked for it; the handler keeps a plain pointer to the latest one.
// Frame thread only.

#include <cstdint>
#include <memory>
#include <string>

#include <glm/glm.hpp>

#include "Render/Materials/QVMaterial.h"
#include "Toolchain/ToolMenuHandler.h"

class KeyFrameToolLogic;
namespace QV
{
class GUIElement;
class GUITimeline;
}

class TS_API KeyFrameToolMenuHandler : public ToolMenuHandler
{
public:
    static constexpr int32_t k_seekGridMs = 100;
    static constexpr int32_t k_seekPastLastMs = 100000;

    explicit KeyFrameToolMenuHandler(Tool* owner);
    ~KeyFrameToolMenuHandler() override;

    void Update(float dt) override;
    void OnGUIAction(const QV::BasicEvents::GUIAction& action) override;

    // Brings the page up to date with the key-frame manager (nothing before a page was built).
    void Refresh();
    // Replaces the time line's key-frame items when this hand's menu-dirty flag is set, the time line rebuilt
    // its tick marks, or `force`; then gives the time line the total time (ms).
    void RebuildTimeline(int32_t total, bool force);
    // A marker (and, when selected, its highlight behind it) for a key frame at `time` holding `hold` ms, the
    // `position`-th in time order from 1.
    void AddEventItem(QV::GUIElement* parent, int32_t time, int32_t hold, bool selected, int position);
    // A full-turn bar from `start` to `end` ms.
    void AddRotationItem(QV::GUIElement* parent, int32_t start, int32_t end);
    // Detaches `child` from `parent` and deletes it.
    static void RemoveTimelineItem(QV::GUIElement* parent, QV::GUIElement* child);
    // Stores the zoom for the hand, shows it on the slider and widens the time line and its scroll window.
    void SetZoom(float zoom, bool rightHand);
    // On the frame thread, with the time in milliseconds the time line reported under the pointer.
    void SeekFromTimeline(int32_t time);

    // The rotation button that names a spin direction: "x_pos" ... "z_neg" for the axes (compared exactly),
    // "custom" for any other direction, "" for none.
    static std::string RotationButtonOf(const glm::vec3& direction);

    QV::GUIElement* GetRoot() const { return m_root; }
    KeyFrameToolLogic* GetLogic() const;
    // The shared material of the markers and the cursor's two looks (made with the page).
    const QV::MaterialPtr& GetEventMaterial() const { return m_eventMaterial; }
    const QV::MaterialPtr& GetCursorMaterial(bool pulsing) const
    {
        return pulsing ? m_pulsingCursorMaterial : m_staticCursorMaterial;
    }

protected:
    std::unique_ptr<QV::GUIElement> LoadMenu() override;

private:
    bool IsRightHand() const;
    QV::GUITimeline* Timeline() const;
    void MakeMaterials();
    void PlaceCursor(int32_t time, bool selected) const;
    void ShowText(const char* name, const std::string& text) const;
    void SetControl(const char* name, bool active, const char* activeColour, const char* otherColour) const;
    void ConfirmDelete(bool all);
    void ToggleExport();

    QV::GUIElement* m_root = nullptr;
    std::unique_ptr<QV::GUIElement> m_rotationDocument;
    QV::GUIElement* m_rotationTemplate = nullptr;
    QV::MaterialPtr m_eventMaterial;
    QV::MaterialPtr m_pulsingCursorMaterial;
    QV::MaterialPtr m_staticCursorMaterial;
    // The time the time line's items were last made at.
    int32_t m_itemsTime = -1;
    // Held only by the handler: prompts and queued seeks that outlive it see it expire.
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};
