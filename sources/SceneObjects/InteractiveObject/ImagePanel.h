#pragma once

// Flat pictures in the headset scene: the drone camera's live view, thumbnails of library projects and of
// recorded captures. An ImagePanel is a textured rectangle with a place and an optional grab box; ImageRender
// keeps the list, chooses which kinds are shown and draws them every frame; ImageArc lays the shown panels of
// one kind out on an arc in front of the podium, at most five at a time, and turns when a panel is dragged
// sideways.
//
// Panel kinds: 0 capture previews, 1 library thumbnails, 2 the drone camera's view (always shown). Kind 3 is not
// a panel kind: ImageRender::SetKindVisible(3, ...) hides every panel not of kind 2.
//
// Geometry of a panel of w x h pixels at scale s: its larger side is 0.1 s long. With X, Y, Z, T the columns of
// its rotation and p its position, the corner A = p + T - 0.1 s Z + 0.1 Y - 0.05 (w / max) s X; the panel spans
// (w / max) 0.1 s along X and (h / max) 0.1 s along Z from there. Frame thread only.

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <glm/glm.hpp>

#include "TsApi.h"

class InteractiveCuboid;
class ManagerServices;
namespace QV
{
class Texture;
}

class TS_API ImagePanel
{
public:
    void SetPosition(const glm::vec3& position) { m_position = position; }
    const glm::vec3& GetPosition() const { return m_position; }
    void SetRotation(const glm::mat4& rotation) { m_rotation = rotation; }
    const glm::mat4& GetRotation() const { return m_rotation; }
    void SetScale(float scale) { m_scale = scale; }
    float GetScale() const { return m_scale; }
    void SetSelected(bool selected) { m_selected = selected; }
    bool GetSelected() const { return m_selected; }
    void SetKind(int kind) { m_kind = kind; }
    int GetKind() const { return m_kind; }
    void SetName(const std::string& name) { m_name = name; }
    const std::string& GetName() const { return m_name; }
    // The picture and its size in pixels.
    void SetTexture(const std::shared_ptr<QV::Texture>& texture, const glm::vec2& size);
    const std::shared_ptr<QV::Texture>& GetTexture() const { return m_texture; }
    const glm::vec2& GetSize() const { return m_size; }
    // A hidden panel is not drawn and its grab box is disabled.
    void SetVisible(bool visible);
    bool GetVisible() const { return m_visible; }
    // True makes a new grab box (size 0, at the origin), replacing an earlier one; false drops it.
    void SetInteractive(bool interactive);
    std::shared_ptr<InteractiveCuboid> GetInteractiveObject() const { return m_grabBox; }
    // The panel's height as a vector, along minus its rotation's third column.
    glm::vec3 GetHeightVector() const;
    // Written by the arc while the panel is dragged: true while the arc has turned less than 5 degrees.
    void SetClicked(bool clicked) { m_clicked = clicked; }
    std::optional<bool> GetClicked() const { return m_clicked; }

private:
    glm::vec3 m_position{0.0f};
    glm::mat4 m_rotation{1.0f};
    glm::vec2 m_size{0.0f};
    std::shared_ptr<QV::Texture> m_texture;
    float m_scale = 1.0f;
    bool m_selected = false;
    std::shared_ptr<InteractiveCuboid> m_grabBox;
    int m_kind = 0;
    bool m_visible = true;
    std::optional<bool> m_clicked;
    std::string m_name;
};

class TS_API ImageRender
{
public:
    using Entry = std::pair<int, std::shared_ptr<ImagePanel>>;

    explicit ImageRender(ManagerServices* core) : m_core(core) {}

    // The entry takes the panel's kind as it is now.
    void AddPanel(const std::shared_ptr<ImagePanel>& panel);
    void RemovePanel(const std::shared_ptr<ImagePanel>& panel);
    std::vector<Entry> GetPanelsOfKind(int kind) const;
    // The entries of the shown kinds, in order; those of kind 2 only when asked for.
    std::vector<Entry> GetVisiblePanels(bool withDroneView) const;
    // The kind on the arc: the second shown kind when two or more are shown, else the first (-1 when none is).
    int GetArcKind() const;
    std::vector<std::string> GetPanelNames() const;
    const std::vector<int>& GetShownKinds() const { return m_shownKinds; }
    void DeselectAll();
    // Selects the entry after `index` alone; after the last one nothing is selected; beyond it nothing changes.
    void SelectNext(int index);
    void SetKindVisible(int kind, bool shown);
    // Fits the grab boxes and draws the shown panels, while the picture goes through the in-VR screen.
    void Update();

private:
    bool IsShown(int kind) const;

    ManagerServices* m_core;
    std::vector<Entry> m_entries;
    std::vector<int> m_shownKinds{2};
};

class TS_API ImageArc
{
public:
    explicit ImageArc(ManagerServices* core) : m_core(core) {}

    void SetCentre(const glm::vec3& centre) { m_centre = centre; }
    void SetOrientation(const glm::mat4& orientation) { m_orientation = orientation; }
    void SetRadius(float radius) { m_radius = radius; }
    void SetSlotCount(int count) { m_slotCount = count; }
    int GetSlotCount() const { return m_slotCount; }
    void SetEnabled(bool enabled) { m_enabled = enabled; }
    // 130, 110, 90, 70, 50 degrees, left to right.
    void ResetAngles();
    const std::vector<float>& GetSlotAngles() const { return m_slotAngles; }
    void BeginDrag(const glm::vec3& start);
    void SetDragHand(int hand) { m_dragHand = hand; }
    void SetDragPoint(const glm::vec3& point) { m_dragPoint = point; }
    // The index, among the shown panels, of the first panel on the arc for that kind.
    int GetFirstIndex(int kind) const;
    void Update();

private:
    ManagerServices* m_core;
    float m_radius = 0.6f;
    std::map<int, int> m_firstIndex{{0, 0}, {1, 0}};
    int m_slotCount = 5;
    bool m_enabled = false;
    std::vector<float> m_slotAngles{130.0f, 110.0f, 90.0f, 70.0f, 50.0f};
    glm::vec3 m_centre{0.0f};
    glm::mat4 m_orientation{1.0f};
    glm::vec3 m_dragStart{0.0f};
    glm::vec3 m_dragPoint{0.0f};
    // Nothing sets it: a drag by the other hand reads the origin.
    glm::vec3 m_secondDragPoint{0.0f};
    int m_dragHand = 0;
    float m_accumulatedTurn = 0.0f;
};
