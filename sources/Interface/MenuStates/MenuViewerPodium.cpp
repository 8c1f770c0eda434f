// The viewer podium's playback controls (view 6): what plays, its times, the speed, the volume and the seek bar.
// For a presentation the seek bar is cut into one range per item, in play order: a narration item gets a width
// in proportion to its duration, a scene item (no timeline of its own) a fixed mark, with 3-point separators
// between items. SeekFractionToPosition and SeekPositionToFraction convert between a bar fraction and
// (item, seconds) over those ranges; for a narration alone the bar is its duration.

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

#include "Framework/ConfigSettings/ConfigManager.h"
#include "Interface/MenuStates/IMenuPlayback.h"
#include "Interface/MenuStates/MenuStateMachine.h"
#include "Render/GUI/GUIElement.h"
#include "Render/GUI/GUILabel.h"
#include "Render/GUI/GUILoader.h"
#include "Render/GUI/GUISlider.h"

namespace
{
// Colours of the scene marks on the seek bar. ReloadViewerPodium creates marks in the first one,
// and UpdateCurrentPresentationTime then switches them among all three.
const glm::vec4 k_seekMarkAhead(0.4f, 0.4f, 0.0f, 1.0f);
const glm::vec4 k_seekMarkCurrent(0.6f, 0.6f, 0.0f, 1.0f);
const glm::vec4 k_seekMarkDone(0.0f, 0.4f, 0.0f, 1.0f);
constexpr float k_seekSeparatorPoints = 3.0f;
constexpr float k_seekSceneMarkPoints = 30.0f;

// Accepts a null root and returns null for it, so lookups can be nested (a button, then its
// "Icon") with a single null check at the end.
QV::GUIElement* PodiumFind(QV::GUIElement* root, const char* name)
{
    return root ? root->GetElement(name) : nullptr;
}

// A missing element, or one that is not a label, is skipped silently, since dynamic_cast gives
// null for both.
void PodiumSetText(QV::GUIElement* root, const char* name, const std::string& text)
{
    if (auto* label = dynamic_cast<QV::GUILabel*>(PodiumFind(root, name)))
        label->SetText(text);
}

// Scales 0..1 channels to 0..255. The conversion to integers truncates, so 0.5 becomes 127.
glm::ivec4 PodiumTextColour(const glm::vec4& colour) { return glm::ivec4(colour * 255.0f); }

// Paused counts as on, so the controls and the narration's duration stay available while it is
// paused.
bool PodiumNarrationOn(const IMenuPlayback& playback)
{
    const int32_t state = playback.GetNarrationState();
    return state == IMenuPlayback::k_narrationPlaying || state == IMenuPlayback::k_narrationPaused;
}
}  // namespace

// Minutes are not split into hours and seconds are padded to two digits: 125 gives "2:05", 3600
// gives "60:00", and a negative time gives "0:00".
std::string MenuStateMachine::FormatPlaybackTime(int64_t seconds)
{
    if (seconds < 0)
        seconds = 0;
    // Large enough for any int64_t input: at most 18 digits of minutes, the colon, two digits and
    // the terminator.
    char text[32];
    std::snprintf(text, sizeof(text), "%lld:%02lld", static_cast<long long>(seconds / 60),
                  static_cast<long long>(seconds % 60));
    return text;
}

void MenuStateMachine::UpdatePlaybackSpeed()
{
    if (!m_playback)
        return;
    char text[32];
    std::snprintf(text, sizeof(text), "%.2f", double(m_playback->GetNextTimeMultiplier()));
    PodiumSetText(m_viewerPodium, "PlaybackSpeedLabel", text);
}

// Sets which controls are active and how bright they are. The bar's background shows for a
// narration or a presentation, but the play, skip and speed controls need a narration that is
// playing or paused; a presentation without one leaves them off.
void MenuStateMachine::ReloadSeekableUIElements()
{
    if (!m_playback || !m_viewerPodium)
        return;
    const bool narration = PodiumNarrationOn(*m_playback);
    const bool presentation = m_playback->GetPresentationState() == IMenuPlayback::k_presentationPlaying;
    if (auto* bar = dynamic_cast<QV::GUISlider*>(PodiumFind(m_viewerPodium, "seek_bar")))
        bar->SetValue(0.0f);
    if (QV::GUIElement* background = PodiumFind(m_viewerPodium, "seek_bar_background"))
        background->SetActive(narration || presentation);
    for (const char* name : {"PlayPauseButton", "BackTenButton", "ForwardTenButton", "PlaybackSpeed"})
        if (QV::GUIElement* element = PodiumFind(m_viewerPodium, name))
            element->SetActive(narration);

    const glm::vec4 white = QV::GUILoader::GetInstance()->GetColorVariable("White");
    // The factor multiplies all four components, so disabled controls lose alpha as well as
    // brightness.
    const glm::vec4 controls = white * (narration ? 1.0f : 0.4f);
    if (auto* label = dynamic_cast<QV::GUILabel*>(PodiumFind(m_viewerPodium, "PlaybackSpeedLabel")))
        label->SetTextColor(PodiumTextColour(controls));
    for (const char* name :
         {"PlayPauseButton", "BackTenButton", "ForwardTenButton", "PreviousSpeedButton", "NextSpeedButton"})
        if (QV::GUIElement* icon = PodiumFind(PodiumFind(m_viewerPodium, name), "Icon"))
            icon->SetColor(controls);
    // The times also stay bright without a narration when seeking is enabled, unlike the buttons
    // above.
    const glm::vec4 times = white * (narration || m_playback->GetIsSeekEnabled() ? 1.0f : 0.4f);
    for (const char* name : {"end_time", "current_time"})
        if (auto* label = dynamic_cast<QV::GUILabel*>(PodiumFind(m_viewerPodium, name)))
            label->SetTextColor(PodiumTextColour(times));
}

// Rebuilds the podium for whatever is playing now. A presentation takes precedence over a
// narration, and a narration over a learning module, which has a name but no duration. Call it
// again when the presentation's items change, because both seek conversions rely on the
// m_seekRanges built here.
void MenuStateMachine::ReloadViewerPodium()
{
    if (!m_playback)
        return;
    UpdatePlaybackSpeed();
    ReloadSeekableUIElements();
    // Ranges are matched to items by index, so old entries must go before new ones are appended.
    // They stay empty unless a presentation is playing.
    m_seekRanges.clear();
    QV::GUIElement* bar = PodiumFind(m_viewerPodium, "seek_bar");
    // Removes the marks and separators of the previous build, which would otherwise pile up under
    // the new ones.
    if (bar)
        bar->DeleteChildren();

    std::string name;
    float total = 0.0f;
    if (m_playback->GetPresentationState() == IMenuPlayback::k_presentationPlaying)
    {
        name = m_playback->GetCurrentPresentationTitle();
        total = m_playback->GetCurrentPlayingPresentationDuration();
        const std::vector<int32_t> order = m_playback->GetCurrentPresentationOrder();
        const std::vector<float> durations = m_playback->GetCurrentPresentationNarrationDurations();
        // The bar's width in points from its last layout (half-size in view units times points per unit).
        float width = 0.0f;
        if (bar)
            width = 2.0f * bar->GetLayoutHalfSize().x * bar->GetPointFactors().x;
        const int32_t scenes = int32_t(std::count(order.begin(), order.end(), IMenuPlayback::k_sceneItem));
        const int32_t items = int32_t(order.size());
        const bool anyNarration = scenes < items;
        // Without narration the scenes share the bar; no scenes at all leaves no mark to size.
        float markWidth = anyNarration ? k_seekSceneMarkPoints
                                       : (scenes > 0 ? (width - k_seekSeparatorPoints * float(scenes - 1)) / float(scenes)
                                                     : 0.0f);
        // Whole points only. Three scenes alone on a 436-point bar have (436 - 6) / 3 = 143.33
        // points each, cut to 143.
        markWidth = std::trunc(markWidth);
        // What is left for narrations after marks and separators. Example: a 436-point bar with a
        // 60 s narration, a scene and a 40 s narration leaves 436 - 30 - 6 = 400 points, so the
        // narrations get 240 and 160. The items then cover points 0-240, 243-273 and 276-436.
        const float narrationWidth =
            width - float(scenes) * markWidth - k_seekSeparatorPoints * float(std::max(items - 1, 0));
        float x = 0.0f;
        // Counts narrations only, because the durations list has one entry per narration and none
        // for scenes; indexing it with i would go wrong after the first scene.
        size_t narrationIndex = 0;
        for (int32_t i = 0; i < items; ++i)
        {
            // Without a bar the width is 0, and every range becomes 0 to 0 instead of a division
            // by zero.
            const float start = width > 0.0f ? x / width : 0.0f;
            if (order[size_t(i)] == IMenuPlayback::k_sceneItem)
            {
                if (bar && m_sceneTickTemplate)
                {
                    QV::GUIElement* mark = m_sceneTickTemplate->CloneTree();
                    mark->SetConstraint(QV::ConstraintKind::left, QV::ConstraintUnit::pt, x);
                    mark->SetConstraint(QV::ConstraintKind::width, QV::ConstraintUnit::pt, markWidth);
                    mark->SetColor(k_seekMarkAhead);
                    // UpdateCurrentPresentationTime finds the mark again by this name to recolour
                    // it, so both must use the same GetSceneName text.
                    mark->SetName(m_playback->GetSceneName(i));
                    bar->AddChild(mark);
                }
                x += markWidth;
            }
            else
            {
                const float duration = narrationIndex < durations.size() ? durations[narrationIndex] : 0.0f;
                ++narrationIndex;
                // The total is the divisor; when it is 0 narrations get no width.
                if (total > 0.0f)
                    x += narrationWidth * duration / total;
            }
            // Stored before the separator is added, so a range covers just its item and the 3
            // points after it belong to none.
            m_seekRanges.emplace_back(start, width > 0.0f ? x / width : 0.0f);
            if (i + 1 < items)
            {
                if (bar && m_sceneTickTemplate)
                {
                    QV::GUIElement* separator = m_sceneTickTemplate->CloneTree();
                    separator->SetConstraint(QV::ConstraintKind::left, QV::ConstraintUnit::pt, x);
                    bar->AddChild(separator);
                }
                x += k_seekSeparatorPoints;
            }
        }
    }
    else if (PodiumNarrationOn(*m_playback))
    {
        name = m_playback->GetPlayingNarrationName();
        total = m_playback->GetPlayingNarrationDuration();
    }
    else if (m_playback->IsLearningModuleRunning())
    {
        name = m_playback->GetLearningModuleName();
    }
    // The end time is rounded while the current time is truncated: 59.6 s reads "1:00" here but
    // "0:59" as a current time.
    PodiumSetText(m_viewerPodium, "end_time", FormatPlaybackTime(int64_t(std::lround(total))));
    PodiumSetText(m_viewerPodium, "presentation_name", name);
    // Has to come last: placing the slider goes through SeekPositionToFraction, which reads the
    // ranges just built.
    UpdateCurrentPresentationTime();
}

// Shows a time on the podium, either the real playback time or one given by the caller. With
// updateSeekBar false the slider keeps its value and just the time text and scene marks change.
void MenuStateMachine::UpdateCurrentPresentationTime(float time, bool updateSeekBar, int32_t highlightedItem)
{
    if (!m_playback)
        return;
    const bool presentation = m_playback->GetPresentationState() == IMenuPlayback::k_presentationPlaying;
    // An exact comparison with a marker value that means "read the clock". The presentation and a
    // lone narration have separate clocks.
    if (time == k_currentPlaybackTime)
        time = presentation ? m_playback->GetPresentationElapsedSeconds() : m_playback->GetNarrationElapsedSeconds();
    if (presentation)
    {
        // -1 stands for the item being played; another index lets the caller highlight a different
        // item.
        if (highlightedItem == -1)
            highlightedItem = m_playback->GetPresentationIndex();
        QV::GUIElement* bar = PodiumFind(m_viewerPodium, "seek_bar");
        const size_t items = m_playback->GetCurrentPresentationOrder().size();
        for (size_t i = 0; bar && i < items; ++i)
        {
            const std::string sceneName = m_playback->GetSceneName(int32_t(i));
            // Items with an empty scene name have no mark to look up. The highlighted item is
            // tested first, so a completed scene still shows as current while it is highlighted.
            if (QV::GUIElement* mark = sceneName.empty() ? nullptr : bar->GetElement(sceneName))
                mark->SetColor(int32_t(i) == highlightedItem               ? k_seekMarkCurrent
                               : m_playback->IsSceneCompleted(int32_t(i)) ? k_seekMarkDone
                                                                           : k_seekMarkAhead);
        }
    }
    if (updateSeekBar)
        if (auto* bar = dynamic_cast<QV::GUISlider*>(PodiumFind(m_viewerPodium, "seek_bar")))
            bar->SetValue(SeekPositionToFraction(time));
    PodiumSetText(m_viewerPodium, "current_time", FormatPlaybackTime(int64_t(std::trunc(std::max(time, 0.0f)))));
}

// Turns a bar fraction into an item index and the seconds of narration from the start of the
// presentation, not of the item. With the 436-point example, point 356 is halfway through the last
// item: 60 + 0.5 * 40 gives {2, 80}. A fraction above 1 gives index -1 with the largest float; a
// negative one is treated as 0.
std::pair<int32_t, float> MenuStateMachine::SeekFractionToPosition(float fraction) const
{
    if (fraction > 1.0f)
        return {-1, std::numeric_limits<float>::max()};
    fraction = std::max(fraction, 0.0f);
    if (!m_playback)
        return {0, 0.0f};
    // Outside a presentation the index is 0 and the bar maps linearly onto the narration, or to 0
    // seconds when none is on.
    if (m_playback->GetPresentationState() != IMenuPlayback::k_presentationPlaying)
        return {0, PodiumNarrationOn(*m_playback) ? fraction * m_playback->GetPlayingNarrationDuration() : 0.0f};

    const std::vector<int32_t> order = m_playback->GetCurrentPresentationOrder();
    const std::vector<float> durations = m_playback->GetCurrentPresentationNarrationDurations();
    // The order is read now but the ranges date from the last reload, so the shorter length bounds
    // both lookups.
    const size_t items = std::min(order.size(), m_seekRanges.size());
    float elapsed = 0.0f;
    size_t narrationIndex = 0;
    for (size_t i = 0; i < items; ++i)
    {
        const bool narration = order[i] == IMenuPlayback::k_narrationItem;
        const float duration = narration && narrationIndex < durations.size() ? durations[narrationIndex] : 0.0f;
        const auto [start, end] = m_seekRanges[i];
        // Takes the first range that ends past the fraction. A scene adds no time of its own, so
        // it returns the sum of the narrations before it.
        if (end > fraction)
        {
            if (narration && end > start)
                elapsed += (fraction - start) / (end - start) * duration;
            return {int32_t(i), elapsed};
        }
        if (narration)
        {
            elapsed += duration;
            ++narrationIndex;
        }
    }
    // Reached when no range ends past the fraction, as at exactly 1.0: the last item with all
    // narration time elapsed.
    return {items > 0 ? int32_t(items - 1) : 0, elapsed};
}

// The reverse walk, from seconds to a bar fraction. In the same example 80 s passes the first
// narration (60 s) and the scene, then lies 20 / 40 into the last range, which is point 356 of
// 436.
float MenuStateMachine::SeekPositionToFraction(float seconds) const
{
    if (!m_playback)
        return 0.0f;
    if (m_playback->GetPresentationState() == IMenuPlayback::k_presentationPlaying && !m_seekRanges.empty())
    {
        const std::vector<int32_t> order = m_playback->GetCurrentPresentationOrder();
        const std::vector<float> durations = m_playback->GetCurrentPresentationNarrationDurations();
        const size_t items = std::min(order.size(), m_seekRanges.size());
        float elapsed = 0.0f;
        size_t narrationIndex = 0;
        for (size_t i = 0; i < items; ++i)
        {
            const auto [start, end] = m_seekRanges[i];
            if (order[i] == IMenuPlayback::k_sceneItem)
            {
                // A scene takes no time, so it matches only when the time equals the narration
                // total before it: 60 s gives the start of the scene's mark, while 60.1 s goes on
                // into the next narration.
                if (seconds == elapsed)
                    return start;
                continue;
            }
            const float duration = narrationIndex < durations.size() ? durations[narrationIndex] : 0.0f;
            ++narrationIndex;
            // A time exactly at a narration's end belongs to what follows. This also steps over
            // narrations of zero length, which must not reach the division below.
            if (seconds >= elapsed + duration)
            {
                elapsed += duration;
                continue;
            }
            return start + (seconds - elapsed) / duration * (end - start);
        }
        // The time is at or past the end of the last narration, so the slider stops just short of
        // the full bar.
        return 0.99f;
    }
    if (PodiumNarrationOn(*m_playback))
    {
        const float duration = m_playback->GetPlayingNarrationDuration();
        // A narration without length sits at the start.
        return duration > 0.0f ? std::clamp(seconds, 0.0f, duration) / duration : 0.0f;
    }
    return 0.0f;
}

// Brings the volume slider, the play/pause button and the mute icon in line with the configuration
// and the narration state. It does nothing without a podium.
void MenuStateMachine::RefreshPlaybackControls()
{
    if (!m_viewerPodium || !m_playback)
        return;
    const float gain = ConfigManager::GetFloatVariable("globalAudioGain");
    if (auto* volume = dynamic_cast<QV::GUISlider*>(PodiumFind(m_viewerPodium, "VolumeSlider")))
        volume->SetValue(gain);
    if (QV::GUIElement* playPause = PodiumFind(m_viewerPodium, "PlayPauseButton"))
    {
        const int32_t state = m_playback->GetNarrationState();
        playPause->SetActive(state == IMenuPlayback::k_narrationPlaying || state == IMenuPlayback::k_narrationPaused);
        if (QV::GUIElement* icon = playPause->GetElement("Icon"))
        {
            // The icon shows what a press would do, so a paused narration gets the play picture.
            // In other states the button is inactive and its picture is left as it was.
            if (state == IMenuPlayback::k_narrationPaused)
                icon->SetPicture("play_icon_white.pvr");
            else if (state == IMenuPlayback::k_narrationPlaying)
                icon->SetPicture("pause_icon_white.pvr");
        }
    }
    // Only a gain of exactly 0 shows the mute picture.
    if (QV::GUIElement* icon = PodiumFind(PodiumFind(m_viewerPodium, "VolumeButton"), "Icon"))
        icon->SetPicture(gain != 0.0f ? "sound.pvr" : "mute.pvr");
}
