/*
 * Keeps textured panels, decides which are shown, places them on an arc and draws them.
 * ImageRender holds the list and applies two separate conditions when drawing: the panel's own
 * visible flag and its kind being among the shown kinds. ImageArc::Update takes its panels from
 * ImageRender by kind, scrolls a window of slots over them, and writes position, rotation and
 * visibility back into the panels. ImageRender::Update then reads those values when it next fits
 * the grab boxes and draws.
 */
#include "SceneObjects/InteractiveObject/ImagePanel.h"

#include <algorithm>
#include <cmath>

#include <glm/gtc/matrix_transform.hpp>

#include "SceneObjects/GeometryRenderer/IGeometryRenderer.h"
#include "SceneObjects/InteractiveObject/InteractiveObject.h"
#include "SceneObjects/InteractiveObject/ManagerServices.h"
#include "SceneObjects/ProjectLeaves/DeviceChoiceState.h"

namespace
{
constexpr float k_degreesPerRadian = 57.29578f;
} // namespace

// [SECTION] ImagePanel

void ImagePanel::SetTexture(const std::shared_ptr<QV::Texture>& texture, const glm::vec2& size)
{
    m_texture = texture;
    m_size = size;
}

void ImagePanel::SetVisible(bool visible)
{
    m_visible = visible;
    if (m_grabBox)
        m_grabBox->m_enabled = visible;
}

void ImagePanel::SetInteractive(bool interactive)
{
    if (!interactive)
    {
        m_grabBox.reset();
        return;
    }
    m_grabBox = std::make_shared<InteractiveCuboid>();
    m_grabBox->SetSize(glm::vec3(0.0f));
    m_grabBox->SetPositionAndRotation(glm::vec3(0.0f), glm::mat4(1.0f));
}

glm::vec3 ImagePanel::GetHeightVector() const
{
    const float larger = std::max(m_size.x, m_size.y);
    // A panel without a picture size gets a zero vector instead of a division by zero. At 1600 x
    // 800 and scale 1 the share is 0.5 and the vector 0.05 long.
    const float share = larger > 0.0f ? m_size.y / larger : 0.0f;
    return -0.1f * m_scale * share * glm::vec3(m_rotation[2]);
}

// [SECTION] ImageRender

void ImageRender::AddPanel(const std::shared_ptr<ImagePanel>& panel)
{
    if (panel)
        m_entries.emplace_back(panel->GetKind(), panel);
}

void ImageRender::RemovePanel(const std::shared_ptr<ImagePanel>& panel)
{
    const auto found =
        std::find_if(m_entries.begin(), m_entries.end(), [&](const Entry& entry) { return entry.second == panel; });
    if (found != m_entries.end())
        m_entries.erase(found);
}

std::vector<ImageRender::Entry> ImageRender::GetPanelsOfKind(int kind) const
{
    std::vector<Entry> panels;
    for (const Entry& entry : m_entries)
        if (entry.first == kind)
            panels.push_back(entry);
    return panels;
}

bool ImageRender::IsShown(int kind) const
{
    return std::find(m_shownKinds.begin(), m_shownKinds.end(), kind) != m_shownKinds.end();
}

std::vector<ImageRender::Entry> ImageRender::GetVisiblePanels(bool withDroneView) const
{
    std::vector<Entry> panels;
    for (const Entry& entry : m_entries)
        if (IsShown(entry.first) && (entry.first != 2 || withDroneView))
            panels.push_back(entry);
    return panels;
}

int ImageRender::GetArcKind() const
{
    if (m_shownKinds.empty())
        return -1;
    // The list starts as {2}, so the second entry is normally the first kind shown after the drone
    // view. With {2, 1, 0} the arc stays on kind 1 until that kind is hidden.
    return m_shownKinds.size() >= 2 ? m_shownKinds[1] : m_shownKinds.front();
}

std::vector<std::string> ImageRender::GetPanelNames() const
{
    std::vector<std::string> names;
    for (const Entry& entry : m_entries)
        names.push_back(entry.second->GetName());
    return names;
}

void ImageRender::DeselectAll()
{
    for (const Entry& entry : m_entries)
        entry.second->SetSelected(false);
}

void ImageRender::SelectNext(int index)
{
    const int count = int(m_entries.size());
    // With three entries, index 1 selects the last one, index 2 matches none and so clears the
    // selection, and index 3 returns here. Index -1 selects the first.
    if (index + 1 > count)
        return;
    for (int i = 0; i < count; ++i)
        m_entries[size_t(i)].second->SetSelected(i == index + 1);
}

void ImageRender::SetKindVisible(int kind, bool shown)
{
    // Only the panels' flags change here: the shown kinds stay listed, and the value of `shown`
    // plays no part.
    if (kind == 3)
    {
        for (const Entry& entry : m_entries)
            if (entry.first != 2)
                entry.second->SetVisible(false);
        return;
    }
    if (shown)
    {
        if (!IsShown(kind))
            m_shownKinds.push_back(kind);
        // Panels of the other kinds are hidden, but their kinds stay in m_shownKinds, so
        // GetVisiblePanels still returns them. Hiding a kind later does not turn these panels back
        // on.
        for (const Entry& entry : m_entries)
        {
            if (entry.first == kind)
                entry.second->SetVisible(true);
            else if (entry.first != 2)
                entry.second->SetVisible(false);
        }
        return;
    }
    const auto found = std::find(m_shownKinds.begin(), m_shownKinds.end(), kind);
    if (found == m_shownKinds.end())
        return;
    m_shownKinds.erase(found);
    for (const Entry& entry : m_entries)
        if (entry.first == kind)
            entry.second->SetVisible(false);
}

void ImageRender::Update()
{
    if (!m_core || !DeviceChoice::UsesVirtualDisplay(DeviceChoice::StateOf(m_core)))
        return;
    IGeometryRenderer* renderer = m_core->GetGeometryRenderer();
    for (const Entry& entry : m_entries)
    {
        ImagePanel& panel = *entry.second;
        const glm::vec2 size = panel.GetSize();
        const float larger = std::max(size.x, size.y);
        // A panel without a picture size has no shape yet.
        if (!panel.GetVisible() || !IsShown(entry.first) || larger <= 0.0f)
            continue;
        // The edge A-B stays 0.1 s down the Z axis and the edge C-D moves with the picture's
        // shape. At 1600 x 800, a is 0.1 and b is -0.05, giving a width of 0.1 s and a height of
        // 0.05 s; at 800 x 1600, a is 0.05 and b is 0.
        const float a = 0.1f * size.x / larger;
        const float b = -0.1f * (1.0f - size.y / larger);
        const float s = panel.GetScale();
        const glm::mat4& rotation = panel.GetRotation();
        const glm::vec3 X(rotation[0]), Y(rotation[1]), Z(rotation[2]), T(rotation[3]);
        const glm::vec3 base = panel.GetPosition() + T + 0.1f * Y;
        const glm::vec3 A = base - 0.1f * s * Z - 0.5f * a * s * X;
        const glm::vec3 B = base - 0.1f * s * Z + 0.5f * a * s * X;
        const glm::vec3 C = base + b * s * Z - 0.5f * a * s * X;
        const glm::vec3 D = base + b * s * Z + 0.5f * a * s * X;
        // Done before the renderer check, so the boxes follow their panels even when there is no
        // renderer. The translation is stripped from the rotation because A already contains it.
        if (const std::shared_ptr<InteractiveCuboid> box = panel.GetInteractiveObject())
        {
            box->SetSize(glm::vec3(a, b + 0.02f, 0.1f));
            box->SetPositionAndRotation(A, WithoutTranslation(rotation));
        }
        if (!renderer)
            continue;
        for (const glm::vec3& corner : {A, B, C})
            renderer->AddVertex(corner, 0.01f, 255, 255, 255, 255);
        renderer->SetLabelTexture(panel.GetTexture(), 0, 0, 0, 0);
        renderer->EndPlanes();
        if (!panel.GetSelected())
            continue;
        for (const auto& [from, to] : {std::pair(A, B), std::pair(A, C), std::pair(C, D), std::pair(B, D)})
        {
            renderer->AddVertexRGB(from, 0.005f, 255, 153, 5);
            renderer->AddVertexRGB(to, 0.005f, 255, 153, 5);
            renderer->EndLines();
        }
    }
}

// [SECTION] ImageArc

void ImageArc::ResetAngles()
{
    m_slotAngles = {130.0f, 110.0f, 90.0f, 70.0f, 50.0f};
}

void ImageArc::BeginDrag(const glm::vec3& start)
{
    m_dragStart = start;
    m_accumulatedTurn = 0.0f;
}

int ImageArc::GetFirstIndex(int kind) const
{
    const auto found = m_firstIndex.find(kind);
    return found == m_firstIndex.end() ? 0 : found->second;
}

void ImageArc::Update()
{
    ImageRender* render = m_core ? m_core->GetImageRender() : nullptr;
    if (!render)
        return;
    const std::vector<ImageRender::Entry> panels = render->GetVisiblePanels(false);
    const int n = int(panels.size());
    if (!m_enabled || n == 0 || m_slotCount <= 0)
    {
        // This clears the panels' visible flags, and below only a panel scrolling into the window
        // is shown again; the rest need SetKindVisible with their kind.
        render->SetKindVisible(3, false);
        ResetAngles();
        return;
    }
    const int kind = render->GetArcKind();
    // The reduced count is stored, so it does not grow again when panels are added; that takes
    // SetSlotCount.
    if (n < m_slotCount)
        m_slotCount = n;
    const int S = m_slotCount;
    // Panels removed since the last frame could leave the window past the end of the list.
    int first = std::clamp(GetFirstIndex(kind), 0, n - S);
    const auto panel = [&](int index) -> ImagePanel& { return *panels[size_t(index)].second; };
    // L is the panel that enters next when the window moves on. With 8 panels, 5 slots and first
    // 0, the window is 0 to 4 and L is 5; with first 3 the window ends the list and L is 7, its
    // own last panel.
    const int L = first + S == n ? n - 1 : first + S;
    for (int i = 0; i < n; ++i)
        if (i < first || i > L)
            panel(i).SetVisible(false);

    if (m_slotAngles.size() < size_t(S))
        m_slotAngles.resize(size_t(S), 50.0f);
    const float a0 = m_slotAngles.front();
    if (a0 > 150.0f)
    {
        if (first + S == n)
        {
            m_slotAngles.front() = 150.0f;
        }
        else
        {
            // The window moves on by one panel: angles 152, 132, 112, 92, 72 become 132, 112, 92,
            // 72, 50. A frame moves it by one panel at most.
            panel(first).SetVisible(false);
            ++first;
            panel(L).SetVisible(true);
            m_slotAngles.erase(m_slotAngles.begin());
            m_slotAngles.push_back(50.0f);
        }
    }
    else if (a0 >= 130.0f || first == 0)
    {
        // No earlier panel is due, so the slots are set back with the last one at 30 degrees: five
        // slots get 110, 90, 70, 50, 30 and three get 70, 50, 30.
        if (m_slotAngles[size_t(S - 1)] < 30.0f)
            for (int k = 0; k < S; ++k)
                m_slotAngles[size_t(k)] = float(20 * (S - 5) + 110 - 20 * k);
    }
    else
    {
        // The window moves back by one panel: angles 128, 108, 88, 68, 48 become 150, 128, 108,
        // 88, 68.
        panel(first + S - 1).SetVisible(false);
        --first;
        panel(first).SetVisible(true);
        m_slotAngles.pop_back();
        m_slotAngles.insert(m_slotAngles.begin(), 150.0f);
    }

    const glm::vec3 X(m_orientation[0]), Y(m_orientation[1]), Z(m_orientation[2]), T(m_orientation[3]);
    glm::mat4 facing = m_orientation;
    // ImageRender draws a panel towards minus its own Z column, so negating the column makes the
    // panels extend along the orientation's plus Z.
    facing[2] = -facing[2];
    for (int i = first; i < std::min(first + S, n); ++i)
    {
        const int k = i - first;
        ImagePanel& shown = panel(i);
        // The -0.6 Y offset cancels the default radius: in a right-handed orientation, a panel at
        // 90 degrees lands at m_centre + T + 0.1 Z.
        const glm::vec3 P0 = m_centre + T + 0.1f * Z - 0.6f * Y;
        const std::shared_ptr<InteractiveCuboid> box = shown.GetInteractiveObject();
        if (box && box->m_held)
        {
            const glm::vec3 q = m_dragHand == 1 ? m_dragPoint : m_secondDragPoint;
            const glm::vec2 from(m_dragStart - P0), to(q - P0);
            // Normalizing a zero-length vector would put NaN into the slot angles.
            if (glm::length(from) > 0.0f && glm::length(to) > 0.0f)
            {
                const glm::vec2 u = glm::normalize(from), v = glm::normalize(to);
                // The 2D cross product of two unit vectors is the sine of the signed turn between
                // them, so 0.087 gives about 5 degrees. Rounding can push it just past 1, where
                // asin has no result, hence the clamp.
                const float delta = std::asin(std::clamp(u.x * v.y - u.y * v.x, -1.0f, 1.0f)) * k_degreesPerRadian;
                for (size_t j = 0; j < m_slotAngles.size(); ++j)
                {
                    m_slotAngles[j] += delta;
                    m_accumulatedTurn += delta;
                    shown.SetClicked(std::abs(m_accumulatedTurn) < 5.0f);
                    if (m_slotAngles.front() > 150.0f || m_slotAngles[size_t(S - 1)] < 30.0f)
                        break;
                }
            }
            // The next frame measures its turn from here; keeping the old start would add the same
            // movement again.
            m_dragStart = q;
        }
        const float angle = m_slotAngles[size_t(k)];
        const glm::vec3 position =
            P0 + m_radius * glm::vec3(glm::rotate(glm::mat4(1.0f), glm::radians(angle), Z) * glm::vec4(X, 0.0f));
        // Subtracting 90 keeps each panel's width along the arc: the one at 90 degrees is not
        // turned, the one at 130 is turned by 40.
        const glm::mat4 rotation =
            facing * glm::rotate(glm::mat4(1.0f), glm::radians(angle - 90.0f), glm::vec3(0.0f, 0.0f, 1.0f));
        shown.SetPosition(position);
        shown.SetRotation(rotation);
        if (box && box->m_held)
            box->SetPositionAndRotation(position, rotation);
    }
    // Each kind keeps its own scroll position, while the slot angles are shared by all kinds.
    m_firstIndex[kind] = first;
}
