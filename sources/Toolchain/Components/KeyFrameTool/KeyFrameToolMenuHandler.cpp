/*
 * Shows the key-frame manager's state on one hand's page and turns the page's actions into changes
 * of key frames, time, rotation and export. Update calls Refresh every frame, which sets the cheap
 * controls each time and lets RebuildTimeline remake the time line's items only when something
 * changed. Actions mostly change the manager or the track and raise both hands' dirty flags, so
 * the other page follows at its own update. Work that runs later, the seek and the delete prompt,
 * checks m_alive before it touches the handler. Move mode is kept in KeyFrameToolLogic, and time
 * changes that must respect it go through MoveTimeTo.
 */
#include "Toolchain/Components/KeyFrameTool/KeyFrameToolMenuHandler.h"

#include <GLFW/glfw3.h>

#include <algorithm>
#include <cstdio>
#include <vector>

#include "Toolchain/ToolServices.h"
#include "Capture/CaptureManager.h"
#include "Framework/ConfigSettings/ConfigManager.h"
#include "Scene/KeyFrames/KeyFrameManager.h"
#include "Scene/KeyFrames/WorldStateTrack.h"
#include "Multiplayer/MultiplayerClient.h"
#include "Render/GUI/BasicEvents.h"
#include "Render/GUI/GUICheckBox.h"
#include "Render/GUI/GUIElement.h"
#include "Render/GUI/GUILabel.h"
#include "Render/GUI/GUILoader.h"
#include "Render/GUI/GUIRenderer.h"
#include "Render/GUI/GUIScrollWindow.h"
#include "Render/GUI/GUISlider.h"
#include "Render/GUI/GUITimeline.h"
#include "Framework/QVAssert.h"
#include "Render/Shader/QVShaderManager.h"
#include "Render/TextEngine/TextEngine.h"
#include "Scene/Room/RoomManager.h"
#include "Multiplayer/StateSync/WorldState.h"
#include "Framework/TaskManager/FunctionTask.h"
#include "Framework/TaskManager/TaskManager.h"
#include "Toolchain/Components/KeyFrameTool/KeyFrameToolLogic.h"
#include "SceneObjects/Notices/IToolNotices.h"
#include "Toolchain/Tool.h"
#include "Toolchain/Toolchain.h"

namespace
{
using ConstraintKind = QV::ConstraintKind;
using ConstraintUnit = QV::ConstraintUnit;

// Must stay the same text as k_controllerCameraKey in KeyFrameToolLogic.cpp: the checkbox here
// writes the setting and the logic reads it at each capture and preview.
constexpr const char* k_keyFrameControllerCameraKey = "placeFramesWithControllerTransform";
// So small that scrolling the time line never snaps.
constexpr float k_keyFrameScrollSnap = 1.17549435e-38f;
// The child names Refresh treats as rotation buttons. They must match both the page and the names
// RotationButtonOf returns, or the chosen button is not marked.
const char* const k_keyFrameRotationButtons[] = {"x_pos", "x_neg", "y_pos", "y_neg", "z_pos", "z_neg", "custom"};

glm::vec4 KeyFrameColour(const char* variable) { return QV::GUILoader::GetInstance()->GetColorVariable(variable); }

std::string KeyFrameNumberText(const char* format, int number)
{
    // A longer text is cut at 47 characters; the formats used here stay well below that for any
    // int.
    char text[48];
    std::snprintf(text, sizeof text, format, number);
    return text;
}

// The 1-based position of the key frame starting at `start` in time order; 0 when there is none.
int KeyFramePosition(const std::map<int32_t, int32_t>& frames, int32_t start)
{
    // The map is sorted by start time, so counting entries gives the position: with frames at 0,
    // 1500 and 4000, a start of 1500 is number 2.
    int position = 0;
    for (const auto& [time, hold] : frames)
    {
        ++position;
        if (time == start)
            return position;
    }
    return 0;
}
} // namespace

KeyFrameToolMenuHandler::KeyFrameToolMenuHandler(Tool* owner) : ToolMenuHandler(owner)
{
    // The document is kept for the handler's lifetime because m_rotationTemplate points into it.
    // If it fails to load, the template is null and AddRotationItem adds no bars.
    m_rotationDocument.reset(QV::GUILoader::GetInstance()->LoadDOC("RotationKeyframeTemplate.xml"));
    m_rotationTemplate = m_rotationDocument ? m_rotationDocument->GetElement("keyframe_rotation") : nullptr;
}

KeyFrameToolMenuHandler::~KeyFrameToolMenuHandler() = default;

// A handler without an owner counts as the right hand.
bool KeyFrameToolMenuHandler::IsRightHand() const { return !GetOwner() || GetOwner()->IsPrimary(); }

KeyFrameToolLogic* KeyFrameToolMenuHandler::GetLogic() const
{
    return GetOwner() ? GetOwner()->GetComponent<KeyFrameToolLogic>() : nullptr;
}

// Searched anew at each call, so it follows m_root to the latest page; null without a page or when
// the element is not a time line.
QV::GUITimeline* KeyFrameToolMenuHandler::Timeline() const
{
    return dynamic_cast<QV::GUITimeline*>(m_root ? m_root->GetElement("keyframe_timeline") : nullptr);
}

void KeyFrameToolMenuHandler::MakeMaterials()
{
    // The three materials are made together, so testing one of them is enough; later pages of this
    // handler reuse them.
    if (m_eventMaterial)
        return;
    // Programs live in the GL context; a run without one keeps the materials without a program.
    const bool graphics = glfwGetCurrentContext() != nullptr;
    QV::ShaderManager& shaders = QV::ShaderManager::GetInstance();
    QV::MaterialManager& materials = QV::MaterialManager::GetInstance();
    const auto make = [&](const char* name, const char* fragment, const char* vertex)
    {
        QV::Shader* program = graphics ? shaders.GetShader(fragment, vertex) : nullptr;
        return materials.CreateMaterialDefinition(name, program)->CreateInstance(name);
    };
    m_eventMaterial = make("timeline_event", "Sprite.fs", "Sprite.vs");
    m_pulsingCursorMaterial = make("keyframe_cursor_pulsing", "SpritePulsing.fs", "SpritePulsing.vs");
    m_staticCursorMaterial = make("keyframe_cursor_static", "Sprite.fs", "Sprite.vs");
}

// [SECTION] Page

std::unique_ptr<QV::GUIElement> KeyFrameToolMenuHandler::LoadMenu()
{
    std::unique_ptr<QV::GUIElement> root(QV::GUILoader::GetInstance()->LoadDOC("KeyFrameToolMenu.xml"));
    m_root = root.get();
    if (!m_root)
        return root;
    // Has to precede the first Refresh, which hands these materials to the cursor and the markers.
    MakeMaterials();
    if (auto* window = dynamic_cast<QV::GUIScrollWindow*>(m_root->GetElement("keyframe_timeline_scrollwindow")))
        window->SetSnapLength(k_keyFrameScrollSnap);
    Tool* tool = GetOwner();
    // Without a controller the page is returned bare: no zoom, no seek callback and no items.
    if (!tool || !tool->GetController())
        return root;
    const bool right = IsRightHand();
    // Each hand has its own stored zoom. SetZoom writes the value just read back unchanged and
    // applies it to the slider, the time line and the scroll length.
    SetZoom(ConfigManager::GetFloatVariable(right ? "timelineZoomR" : "timelineZoomL"), right);
    Refresh();
    if (QV::GUITimeline* timeline = Timeline())
    {
        // The time line reports from its pointer handling; the seek itself waits for the completion pass.
        const std::weak_ptr<bool> handler = m_alive;
        // The callback and the task it queues can both outlive the handler, so they carry a weak
        // pointer, and it is tested before `this` is used.
        timeline->SetSeekCallback(
            [this, handler](int32_t time)
            {
                TaskManager::GetInstance()->AddCompletion(new FunctionTask(
                    [this, handler, time]
                    {
                        if (!handler.expired())
                            SeekFromTimeline(time);
                    }));
            });
    }
    ToolServices* core = tool->GetCore();
    // A new page has no items, yet the flags and m_itemsTime may still say that nothing changed
    // since the previous page; hence the forced rebuild.
    if (KeyFrameManager* manager = core ? core->GetKeyFrameManager() : nullptr)
        RebuildTimeline(manager->GetTotalTime(), true);
    return root;
}

void KeyFrameToolMenuHandler::Update(float) { Refresh(); }

void KeyFrameToolMenuHandler::ShowText(const char* name, const std::string& text) const
{
    // Called from Refresh every frame, so the label is only written when its text differs.
    if (auto* label = dynamic_cast<QV::GUILabel*>(m_root ? m_root->GetElement(name) : nullptr))
        if (label->GetText() != text)
            label->SetText(text);
}

void KeyFrameToolMenuHandler::SetControl(const char* name, bool active, const char* activeColour,
                                         const char* otherColour) const
{
    if (QV::GUIElement* element = m_root ? m_root->GetElement(name) : nullptr)
    {
        // One condition drives both the response to input and the colour, so a control never looks
        // usable while it is inactive.
        element->SetActive(active);
        element->SetColor(KeyFrameColour(active ? activeColour : otherColour));
    }
}

void KeyFrameToolMenuHandler::PlaceCursor(int32_t time, bool selected) const
{
    QV::GUIElement* cursor = m_root ? m_root->GetElement("keyframe_timeline_cursor") : nullptr;
    const QV::GUITimeline* timeline = Timeline();
    if (!cursor || !timeline)
        return;
    // The position is a percentage of the time line's duration: 2500 ms of 10000 ms gives 25.
    // Refresh therefore calls RebuildTimeline, which sets the duration, before it places the
    // cursor.
    cursor->SetConstraint(ConstraintKind::left, ConstraintUnit::rel,
                          float(double(time) / double(timeline->GetDuration()) * 100.0));
    cursor->GetRenderProxy().SetMaterial(GetCursorMaterial(!selected));
}

void KeyFrameToolMenuHandler::Refresh()
{
    Tool* tool = GetOwner();
    ToolServices* core = tool ? tool->GetCore() : nullptr;
    KeyFrameManager* manager = core ? core->GetKeyFrameManager() : nullptr;
    if (!m_root || !manager)
        return;
    const int32_t time = manager->GetTime();
    // Read before RebuildTimeline, which clears this hand's flag.
    const std::pair<bool, bool> dirty = manager->GetAreMenusDirtyPair();
    // The time the items were last made for counts too: the logic sets the time again every frame, which makes
    // the manager's last time equal to the time before this page sees a change made elsewhere (playback).
    const bool force =
        (IsRightHand() ? dirty.first : dirty.second) || time != manager->GetLastTime() || time != m_itemsTime;
    RebuildTimeline(manager->GetTotalTime(), force);

    const std::shared_ptr<ITrack> track = manager->GetKeyFrameTrack(KeyFrameManager::k_worldStateTrack);
    const std::map<int32_t, int32_t> frames = track ? track->GetKeyFrames() : std::map<int32_t, int32_t>();
    // A start of -1 means that no key frame covers the current time.
    const std::pair<int32_t, int32_t> span = track ? track->GetKeyFrameAt(time) : std::pair<int32_t, int32_t>(-1, -1);
    const bool selected = span.first >= 0;
    const bool any = !frames.empty();
    PlaceCursor(time, selected);

    // Controls that act on one key frame need one under the time; those that act on the sequence
    // only need the track not to be empty.
    SetControl("delete_keyframe_button", selected, "AccentDark", "InactiveButton");
    SetControl("move_keyframe_checkbox", selected, "AccentSolid", "InactiveLightGray");
    SetControl("prev_keyframe_button", any, "Button", "InactiveButton");
    SetControl("next_keyframe_button", any, "Button", "InactiveButton");
    SetControl("keyframe_hold_slider", selected, "AccentDark", "InactiveLightGray");
    SetControl("delete_all_keyframes_button", any, "AccentDark", "InactiveButton");
    SetControl("pause_play_button", any, "AccentDark", "InactiveButton");
    SetControl("export_button", any, "AccentDark", "InactiveButton");
    // Read from the configuration each time, so a change made on the other hand's page shows here
    // without a dirty flag.
    if (auto* box = dynamic_cast<QV::GUICheckBox*>(m_root->GetElement("place_with_controller_checkbox")))
        box->SetChecked(ConfigManager::GetBoolVariable(k_keyFrameControllerCameraKey));

    auto* hold = dynamic_cast<QV::GUISlider*>(m_root->GetElement("keyframe_hold_slider"));
    bool rotation = false;
    if (!selected)
    {
        if (hold)
            hold->SetValue(0.0f);
        ShowText("current_keyframe_label", "<b>No Frame</b>");
    }
    else
    {
        // A rotation fills the gap before a key frame, so the earliest one offers none. A selected
        // span implies that `frames` has at least one entry.
        rotation = frames.begin()->first != span.first;
        // The track counts milliseconds and the slider seconds: a hold of 1500 shows as 1.5.
        if (hold)
            hold->SetValue(float(span.second) * 0.001f);
        ShowText("current_keyframe_label", KeyFrameNumberText("<b>Frame %d</b>", KeyFramePosition(frames, span.first)));
    }

    QV::GUIElement* turns = m_root->GetElement("360_buttons_root");
    if (turns)
        turns->SetActive(rotation);
    // Set before the early return below, so the handle follows the selection even on a page
    // without the rotation section.
    manager->SetShowRotationHandle(rotation);
    if (!turns)
        return;
    // Stays empty when no rotation applies, and an empty name matches none of the buttons. The
    // direction comes from the live world state, not from the stored key frame.
    std::string current;
    if (rotation)
        if (const StateSync::WorldState* live = core->GetWorldState())
            current = RotationButtonOf(live->Get(StateSync::Global::RotationDirection));
    const glm::vec4 button = KeyFrameColour(selected ? "Button" : "InactiveButton");
    const glm::vec4 chosen = KeyFrameColour("AccentDarker");
    turns->ForEachChild(
        [&](QV::GUIElement* child)
        {
            // The section's own caption keeps its colour.
            if (std::find(std::begin(k_keyFrameRotationButtons), std::end(k_keyFrameRotationButtons),
                          child->GetName()) == std::end(k_keyFrameRotationButtons))
                return;
            child->SetColor(rotation && child->GetName() == current ? chosen : button);
            if (auto* box = dynamic_cast<QV::GUICheckBox*>(child))
                box->SetChecked(rotation && child->GetName() == current);
        });
}

// [SECTION] Time line

void KeyFrameToolMenuHandler::RemoveTimelineItem(QV::GUIElement* parent, QV::GUIElement* child)
{
    if (!parent || !child)
        return;
    // The events are unregistered while the child still hangs in the tree; then it is detached and
    // deleted, so the caller must not use the pointer afterwards.
    child->UnregisterEvents();
    delete parent->RemoveChild(child);
}

void KeyFrameToolMenuHandler::RebuildTimeline(int32_t total, bool force)
{
    Tool* tool = GetOwner();
    ToolServices* core = tool ? tool->GetCore() : nullptr;
    KeyFrameManager* manager = core ? core->GetKeyFrameManager() : nullptr;
    QV::GUITimeline* timeline = Timeline();
    if (!manager || !timeline)
        return;
    const bool right = IsRightHand();
    const std::pair<bool, bool> dirty = manager->GetAreMenusDirtyPair();
    const bool mine = right ? dirty.first : dirty.second;
    // Items are remade when the time line itself was rebuilt, when this hand's flag is set or when
    // the caller insists; in all other frames only the duration at the end is updated.
    if (timeline->WasRebuilt() || mine || force)
    {
        timeline->ForEachChild(
            [timeline](QV::GUIElement* child)
            {
                // Matching on part of the name also catches the "_background" highlights, which
                // carry their marker's name.
                const std::string& name = child->GetName();
                if (name.find("keyframe_event") != std::string::npos ||
                    name.find("keyframe_rotation") != std::string::npos)
                    RemoveTimelineItem(timeline, child);
            });
        // The items are laid out for the total they are made with.
        timeline->SetDuration(total);
        const std::shared_ptr<ITrack> track = manager->GetKeyFrameTrack(KeyFrameManager::k_worldStateTrack);
        const std::shared_ptr<WorldStateTrack> world = manager->GetWorldStateTrack();
        const std::map<int32_t, int32_t> frames = track ? track->GetKeyFrames() : std::map<int32_t, int32_t>();
        // The span under the time is compared with each key frame below to decide which marker
        // gets the highlight.
        const std::pair<int32_t, int32_t> under =
            track ? track->GetKeyFrameAt(manager->GetTime()) : std::pair<int32_t, int32_t>(-1, -1);
        const std::pair<int32_t, int32_t>* previous = nullptr;
        // A copy with fixed storage, so `previous` can point at its elements while the loops run.
        std::vector<std::pair<int32_t, int32_t>> ordered(frames.begin(), frames.end());
        for (const auto& frame : ordered)
        {
            // The bar covers the gap before a spinning key frame: after one at 1000 with a hold of
            // 500, a key frame at 4000 gets a bar from 1500 to 4000. The first key frame has no
            // predecessor and gets none.
            if (previous && world && world->HasSpinAt(frame.first))
                AddRotationItem(timeline, previous->first + previous->second, frame.first);
            previous = &frame;
        }
        // The markers are added after the bars and so lie in front of them. The numbering starts
        // at 1 and matches KeyFramePosition.
        int position = 0;
        for (const auto& [time, hold] : ordered)
            AddEventItem(timeline, time, hold, std::pair<int32_t, int32_t>(time, hold) == under, ++position);
        // The cursor stays in front of the items.
        if (QV::GUIElement* cursor = timeline->RemoveChildByName("keyframe_timeline_cursor"))
            timeline->AddChild(cursor);

        // Remembered so that Refresh can tell when the time has moved since these items were made.
        m_itemsTime = manager->GetTime();
        // Read again just before writing, and only this hand's half is lowered; the other page
        // still needs its flag.
        const std::pair<bool, bool> now = manager->GetAreMenusDirtyPair();
        manager->SetAreMenusDirty(right ? false : now.first, right ? now.second : false);
        timeline->ClearRebuilt();
        // The move checkbox and the two captions below are only updated during a rebuild, so code
        // that changes what they show has to raise the dirty flags.
        if (auto* move = dynamic_cast<QV::GUICheckBox*>(m_root->GetElement("move_keyframe_checkbox")))
            move->SetChecked(GetLogic() && GetLogic()->GetMoveKeyFrame());
        ShowText("capture_button_label", manager->GetIsCapturing() ? "Cancel export" : "Export video");
        ShowText("pause_play_button_label",
                 manager->GetPlayKeyFrameSequence() ? "Pause key frames" : "Preview key frames");
    }
    // The total can change without a rebuild, and the cursor's position is worked out from this
    // duration.
    timeline->SetDuration(total);
}

void KeyFrameToolMenuHandler::AddEventItem(QV::GUIElement* parent, int32_t time, int32_t hold, bool selected,
                                           int position)
{
    const QV::GUITimeline* timeline = dynamic_cast<const QV::GUITimeline*>(parent);
    if (!parent)
        return;
    // A parent that is not a time line is laid out as if it lasted 10000 ms.
    const double total = timeline ? double(timeline->GetDuration()) : 10000.0;
    // Start times are unique in the track, so the name is too; RebuildTimeline later finds the
    // marker by its "keyframe_event" part.
    const std::string name = KeyFrameNumberText("keyframe_event_%d", time);
    // Both values are percentages of the total: a key frame at 2500 with a hold of 1000 on 10000
    // ms gets left 25 and width 10.
    const float left = float(100.0 / total * double(time));
    const float width = float(double(hold) * 100.0 / total);

    auto* marker = new QV::GUIElement();
    marker->SetNameAndActor(name, nullptr);
    marker->GetRenderProxy().SetMaterial(m_eventMaterial);
    // Neighbouring key frames alternate between two colours, so markers that touch can still be
    // told apart.
    marker->SetColor(KeyFrameColour(position % 2 == 1 ? "AccentSolid" : "AccentBrightSolid"));
    // A key frame without a hold would have no width at all, so it gets a fixed 5 points.
    if (hold > 0)
        marker->AddConstraint(ConstraintKind::width, ConstraintUnit::rel, width);
    else
        marker->AddConstraint(ConstraintKind::width, ConstraintUnit::pt, 5.0f);
    marker->AddConstraint(ConstraintKind::height, ConstraintUnit::rel, 40.0f);
    marker->AddConstraint(ConstraintKind::top, ConstraintUnit::rel, 30.0f);
    marker->AddConstraint(ConstraintKind::left, ConstraintUnit::rel, left);

    auto* label = new QV::GUILabel();
    label->SetText(KeyFrameNumberText(" F%d ", position));
    if (TextEngine* engine = QV::GUIServices::GetTextEngine())
        label->SetStyle(engine->GetStyleIndex("Minimum"));
    label->SetAlignment(QV::GUILabel::BOTTOM);
    label->AddConstraint(ConstraintKind::left, ConstraintUnit::pt, -10.0f);
    label->AddConstraint(ConstraintKind::bottom, ConstraintUnit::rel, -45.0f);
    label->AddConstraint(ConstraintKind::width, ConstraintUnit::abs, 0.0f);
    label->AddConstraint(ConstraintKind::height, ConstraintUnit::abs, 0.0f);
    label->SetName(name + "_label");
    marker->AddChild(label);

    // The highlight is a slightly larger copy that shows as a rim. For a marker at left 25 with
    // width 10 it starts at 24.75 and is 10.5 wide, and it reaches from 28 to 72 in height where
    // the marker reaches from 30 to 70.
    if (selected)
    {
        auto* highlight = new QV::GUIElement();
        highlight->SetNameAndActor(name + "_background", nullptr);
        highlight->SetRenderProxy(marker->GetRenderProxy());
        highlight->SetColor(KeyFrameColour("ContrastAccent"));
        if (hold > 0)
            highlight->AddConstraint(ConstraintKind::width, ConstraintUnit::rel, width + 0.5f);
        else
            highlight->AddConstraint(ConstraintKind::width, ConstraintUnit::pt, 10.0f);
        highlight->AddConstraint(ConstraintKind::height, ConstraintUnit::rel, 44.0f);
        highlight->AddConstraint(ConstraintKind::top, ConstraintUnit::rel, 28.0f);
        highlight->AddConstraint(ConstraintKind::left, ConstraintUnit::rel, left - 0.25f);
        // Behind the marker.
        parent->AddChild(highlight);
    }
    parent->AddChild(marker);
}

void KeyFrameToolMenuHandler::AddRotationItem(QV::GUIElement* parent, int32_t start, int32_t end)
{
    const QV::GUITimeline* timeline = dynamic_cast<const QV::GUITimeline*>(parent);
    if (!parent || !m_rotationTemplate)
        return;
    const double total = timeline ? double(timeline->GetDuration()) : 10000.0;
    // Each bar is its own copy, because the items are deleted at every rebuild while the template
    // must survive.
    QV::GUIElement* bar = m_rotationTemplate->CloneTree();
    bar->SetName(KeyFrameNumberText("keyframe_rotation_%d", start));
    bar->SetColor(KeyFrameColour("ContrastAccent"));
    // On a total of 10000, a bar from 1500 to 4000 gets left 15 and width 25.
    bar->SetConstraint(ConstraintKind::left, ConstraintUnit::rel, float(100.0 / total * double(start)));
    bar->SetConstraint(ConstraintKind::width, ConstraintUnit::rel, float(double(end - start) * 100.0 / total));
    parent->AddChild(bar);
}

void KeyFrameToolMenuHandler::SetZoom(float zoom, bool rightHand)
{
    // Stored before the page is looked at, so the zoom is kept for the next page even when none is
    // loaded.
    ConfigManager::SetFloatVariable(rightHand ? "timelineZoomR" : "timelineZoomL", zoom);
    if (!m_root)
        return;
    if (auto* slider = dynamic_cast<QV::GUISlider*>(m_root->GetElement("keyframe_timeline_zoom_slider")))
        slider->SetValue(zoom);
    QV::GUITimeline* timeline = Timeline();
    if (!timeline)
        return;
    timeline->SetZoom(zoom);
    // The scroll range has to grow with the time line, or its end could not be reached: zoom 2 on
    // a base width of 300 gives 600.
    if (auto* window = dynamic_cast<QV::GUIScrollWindow*>(m_root->GetElement("keyframe_timeline_scrollwindow")))
        window->SetInternalLength(zoom * timeline->GetBaseWidth());
}

void KeyFrameToolMenuHandler::SeekFromTimeline(int32_t time)
{
    Tool* tool = GetOwner();
    ToolServices* core = tool ? tool->GetCore() : nullptr;
    KeyFrameManager* manager = core ? core->GetKeyFrameManager() : nullptr;
    if (!manager)
        return;
    // Stays 0 without a track or key frames, so the seek limit is then counted from the start of
    // the time line.
    int32_t last = 0;
    if (const std::shared_ptr<ITrack> track = manager->GetKeyFrameTrack(KeyFrameManager::k_worldStateTrack))
    {
        const auto frames = track->GetKeyFrames();
        if (!frames.empty())
            last = frames.rbegin()->first;
    }
    // The time is rounded down to the grid, not to the nearest line: on a grid of 100, 1270 would
    // become 1200. The limit keeps a seek from running far beyond the last key frame's start.
    const int32_t snapped = std::min(last + k_seekPastLastMs, time - time % k_seekGridMs);
    // The manager refuses a negative time and a move into a neighbour, leaving the time where it was.
    if (KeyFrameToolLogic* logic = GetLogic())
        logic->MoveTimeTo(snapped);
    Refresh();
}

// [SECTION] Actions

std::string KeyFrameToolMenuHandler::RotationButtonOf(const glm::vec3& direction)
{
    const struct
    {
        glm::vec3 axis;
        const char* name;
    } buttons[] = {{{1, 0, 0}, "x_pos"}, {{-1, 0, 0}, "x_neg"}, {{0, 1, 0}, "y_pos"},
                   {{0, -1, 0}, "y_neg"}, {{0, 0, 1}, "z_pos"}, {{0, 0, -1}, "z_neg"}};
    // Exact comparison is enough because the axis buttons write exact unit vectors. (0, 0.5, 0)
    // gives "custom", and a zero direction gives the empty name, which marks no button.
    for (const auto& button : buttons)
        if (direction == button.axis)
            return button.name;
    return direction == glm::vec3(0.0f) ? "" : "custom";
}

void KeyFrameToolMenuHandler::ConfirmDelete(bool all)
{
    Tool* tool = GetOwner();
    const std::shared_ptr<Toolchain> chain = tool->GetOwner();
    IToolNotices* notices = chain ? chain->GetNotices() : nullptr;
    // Without a way to ask there is no deletion.
    if (!notices)
        return;
    ToolServices* core = tool->GetCore();
    // The answer comes later, so the lambda keeps its own copies and a weak pointer to tell
    // whether the handler still exists.
    const std::weak_ptr<bool> handler = m_alive;
    const auto confirmed = [this, core, all, handler]
    {
        // Fetched again when the answer arrives instead of being carried over from the time of the
        // question.
        KeyFrameManager* manager = core->GetKeyFrameManager();
        if (!manager)
            return;
        if (all)
            manager->DeleteAllKeyFrames();
        else
        {
            manager->DeleteCurrentKeyFrame(KeyFrameManager::k_worldStateTrack);
            // The time moves to the previous key frame, false being the backward direction that
            // "jump_previous" also passes.
            manager->JumpTimeToKeyFrame(KeyFrameManager::k_worldStateTrack, false);
            manager->SetAreMenusDirty(true, true);
        }
        // The page may have gone with its tool while the prompt was up.
        if (handler.expired())
            return;
        // This branch raises no dirty flags itself, so the rebuild is forced to take the deleted
        // markers off the page.
        if (all)
            RebuildTimeline(manager->GetTotalTime(), true);
        Refresh();
    };
    if (all)
        notices->ShowPrompt("All frames will be permanently deleted.", "Delete all key frames?", "Cancel", "Delete", "",
                            [] {}, confirmed, {});
    else
        notices->ShowPrompt("The selected frame will be permanently deleted.", "Delete selected key frame?", "Cancel",
                            "Delete", "", [] {}, confirmed, {});
}

void KeyFrameToolMenuHandler::ToggleExport()
{
    // Neither the owner nor the manager is tested here, since OnGUIAction, the caller, has already
    // done so.
    ToolServices* core = GetOwner()->GetCore();
    KeyFrameManager* manager = core->GetKeyFrameManager();
    // One button starts and cancels. Cancelling first detaches the receiver from the capture, then
    // drops the capturing flag, which also lets the trigger work again, and finally closes a
    // progress bar if the room shows one.
    if (manager->GetIsCapturing())
    {
        if (CaptureManager* capture = core->GetCaptureManager())
            capture->SetReciever(nullptr);
        manager->SetIsCapturing(false);
        if (RoomManager* room = core->GetRoom(); room && room->HasProgressBar())
            room->CloseProgressBar();
    }
    else
        manager->RecordMP4();
    // The button's caption is set only in a rebuild, and both hands show it.
    manager->SetAreMenusDirty(true, true);
}

void KeyFrameToolMenuHandler::OnGUIAction(const QV::BasicEvents::GUIAction& event)
{
    Tool* tool = GetOwner();
    ToolServices* core = tool ? tool->GetCore() : nullptr;
    KeyFrameManager* manager = core ? core->GetKeyFrameManager() : nullptr;
    if (!manager || !tool->GetController())
        return;
    KeyFrameToolLogic* logic = GetLogic();
    const std::shared_ptr<ITrack> track = manager->GetKeyFrameTrack(KeyFrameManager::k_worldStateTrack);
    // The play and export actions check this themselves and do not rely on the buttons having been
    // made inactive.
    const bool any = track && !track->GetKeyFrames().empty();
    const std::string& action = event.action;

    if (action == "keyframe_timeline_zoom")
        SetZoom(event.value, IsRightHand());
    else if (action == "keyframe_hold")
    {
        if (auto* slider = dynamic_cast<QV::GUISlider*>(m_root ? m_root->GetElement("keyframe_hold_slider") : nullptr))
            slider->SetValue(event.value);
        const auto [time, hold] = manager->GetKeyFrameTime(KeyFrameManager::k_worldStateTrack);
        // A negative time means that no key frame lies under the current time, so there is no hold
        // to change.
        if (time < 0 || !track)
            return;
        // Puts the time on the key frame's start. Otherwise, at 1800 in a key frame at 1000,
        // shortening the hold from 1000 to 500 would leave the time outside it and deselect it.
        manager->SetTime(time, false);
        // Seconds become milliseconds, and the remainder is cut off below to give tenths of a
        // second: 1.27 s becomes a hold of 1200.
        const int32_t ms = int32_t(event.value * 1000.0f);
        // A hold reaching into the next key frame is refused by the track and nothing changes.
        track->MoveKeyFrame(time, time, ms - ms % 100);
        manager->SetAreMenusDirty(true, true);
    }
    else if (action == "keyframe_pause_play")
    {
        if (!any)
            return;
        // With move mode on, the logic's Update would pass the playing time to
        // SetTimeAndMoveKeyFrame every frame, so it is switched off before playback is toggled.
        if (logic)
            logic->SetMoveKeyFrame(false);
        manager->SetPlayKeyFrameSequence(!manager->GetPlayKeyFrameSequence());
        manager->SetAreMenusDirty(true, true);
    }
    else if (action == "jump_next" || action == "jump_previous")
    {
        manager->JumpTimeToKeyFrame(KeyFrameManager::k_worldStateTrack, action == "jump_next");
        Refresh();
    }
    else if (action == "move_keyframe")
    {
        // The mode is kept in this tool's logic, not in the manager. The flags are still needed,
        // because the checkbox is only set during a rebuild.
        if (logic)
            logic->SetMoveKeyFrame(event.checked);
        manager->SetAreMenusDirty(true, true);
    }
    else if (action == "delete_keyframe")
        ConfirmDelete(false);
    else if (action == "delete_all_keyframes")
    {
        if (core->GetProject())
            ConfirmDelete(true);
    }
    else if (action == "360")
    {
        MultiplayerClient* client = core->GetMultiplayerClient();
        if (!client || !track)
            return;
        // Switching off clears the count and the direction together, so no button is marked
        // afterwards and the new key frame does not spin.
        if (!event.checked)
        {
            client->UpdateRotationCount(0);
            client->UpdateRotationDirection(glm::vec3(0.0f));
        }
        else if (event.argument.empty())
        {
            // An empty argument stands for the custom rotation, whose direction the manager holds.
            client->UpdateRotationCount(1);
            client->UpdateRotationDirection(manager->GetRotationDirection());
        }
        else
        {
            client->UpdateRotationCount(1);
            // A short argument has no sign part and counts as negative rather than being read past its end.
            const bool positive = event.argument.size() >= 5 && event.argument.compare(2, 3, "pos") == 0;
            const float sign = positive ? 1.0f : -1.0f;
            // The argument cannot be empty in this branch, so its first character exists.
            const char axis = event.argument[0];
            if (axis == 'x' || axis == 'y' || axis == 'z')
            {
                glm::vec3 direction(0.0f);
                // The letter's distance from 'x' is the vector's index: "y_neg" gives index 1 and
                // (0, -1, 0), which RotationButtonOf turns back into "y_neg".
                direction[axis - 'x'] = sign;
                client->UpdateRotationDirection(direction);
            }
        }
        // Replaces the key frame under the time: its time, hold and camera stay, the rotation is new.
        track->AddKeyFrame(manager->GetTime(), 0, false);
        manager->SetAreMenusDirty(true, true);
        // Shows the new rotation button at once instead of at the next update.
        Refresh();
    }
    else if (action == "keyframe_capture")
    {
        if (any)
            ToggleExport();
    }
    else if (action == "use_controller")
        ConfigManager::SetBoolVariable(k_keyFrameControllerCameraKey, event.checked);
}
