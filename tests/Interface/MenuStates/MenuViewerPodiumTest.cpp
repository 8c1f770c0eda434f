// The viewer podium's playback controls over recording players: time texts, the presentation's seek ranges and
// marks on a bar of known width, both seek mappings (the worked examples and their edges), the controls each
// playing kind enables, and the per-frame play/pause and volume icons.

#include <limits>

#include <gtest/gtest.h>

#include "Framework/ConfigSettings/ConfigManager.h"
#include "MenuStateTestSupport.h"
#include "Render/GUI/GUILabel.h"
#include "Render/GUI/GUISlider.h"
#include "Support/RecordingMenuPlayback.h"

namespace
{
class MenuViewerPodiumTest : public MenuTest::MenuFixture
{
protected:
    void SetUp() override
    {
        MenuFixture::SetUp();
        m_menus->SetPlayback(&m_playback);
        m_menus->SetToolchain(std::make_shared<TestSupport::RecordingMenuToolchain>());
        m_menus->PushState(0);
    }
    QV::GUIElement* Find(const char* name) const { return m_menus->GetFurnitureRoot(6)->GetElement(name); }
    std::string Text(const char* name) const { return dynamic_cast<QV::GUILabel*>(Find(name))->GetText(); }
    // Lays the podium out so that the seek bar is `points` wide (at one point per pixel).
    void LayOutSeekBar(float points)
    {
        QV::GUIElement* bar = Find("seek_bar");
        QV::GUISurface surface;
        surface.width = 2000;
        surface.height = 400;
        surface.aspect = 5.0f;
        m_menus->GetFurnitureRoot(6)->Layout(surface, 0.0f, false);
        const float current = 2.0f * bar->GetLayoutHalfSize().x * bar->GetPointFactors().x;
        // Scale the surface so the bar comes out at the wanted width.
        surface.width = int(std::lround(2000.0f * points / current));
        surface.aspect = float(surface.width) / float(surface.height);
        m_menus->GetFurnitureRoot(6)->Layout(surface, 0.0f, false);
    }
    void PlayScenes(int scenes, float barPoints)
    {
        m_playback.presentationState = 1;
        m_playback.order.assign(size_t(scenes), 1);
        LayOutSeekBar(barPoints);
        m_menus->ReloadViewerPodium();
    }

    TestSupport::RecordingMenuPlayback m_playback;
};

TEST_F(MenuViewerPodiumTest, TimesAreMinutesAndTwoDigitSeconds)
{
    const std::pair<int64_t, const char*> cases[] = {{0, "0:00"}, {247, "4:07"}, {3700, "61:40"}, {59, "0:59"}};
    for (const auto& [seconds, text] : cases)
        EXPECT_EQ(MenuStateMachine::FormatPlaybackTime(seconds), text);

    // A narration of 125.7 seconds ends at 2:06 (rounded) and shows 2:05 at its end (truncated).
    m_playback.narrationState = 2;
    m_playback.narrationDuration = 125.7f;
    m_playback.narrationElapsed = 125.7f;
    m_playback.narrationName = "Tour";
    m_playback.timeMultiplier = 1.5f;
    m_menus->ReloadViewerPodium();
    EXPECT_EQ(Text("end_time"), "2:06");
    EXPECT_EQ(Text("current_time"), "2:05");
    EXPECT_EQ(Text("presentation_name"), "Tour");
    EXPECT_EQ(Text("PlaybackSpeedLabel"), "1.50");
    EXPECT_FLOAT_EQ(dynamic_cast<QV::GUISlider*>(Find("seek_bar"))->GetValue(), 1.0f);
}

TEST_F(MenuViewerPodiumTest, ThreeScenesShareABarOf300Points)
{
    PlayScenes(3, 300.0f);
    const std::vector<std::pair<float, float>> expected = {
        {0.0f, 98.0f / 300.0f}, {101.0f / 300.0f, 199.0f / 300.0f}, {202.0f / 300.0f, 1.0f}};
    ASSERT_EQ(m_menus->GetSeekRanges().size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i)
    {
        EXPECT_NEAR(m_menus->GetSeekRanges()[i].first, expected[i].first, 1e-4f) << i;
        EXPECT_NEAR(m_menus->GetSeekRanges()[i].second, expected[i].second, 1e-4f) << i;
    }
    // Three marks of 98 points named after their scenes and two separators at 98 and 199 points.
    const std::vector<QV::GUIElement*>& marks = Find("seek_bar")->GetChildren();
    ASSERT_EQ(marks.size(), 5u);
    auto left = [](QV::GUIElement* mark)
    {
        for (const QV::GUIConstraint& c : mark->GetConstraints())
            if (c.kind == QV::ConstraintKind::left)
                return c.value;
        return -1.0f;
    };
    EXPECT_EQ(marks[0]->GetName(), "scene 0");
    EXPECT_FLOAT_EQ(left(marks[1]), 98.0f);
    EXPECT_FLOAT_EQ(left(marks[2]), 101.0f);
    EXPECT_FLOAT_EQ(left(marks[3]), 199.0f);
    // The current scene is marked, the ones before it completed.
    m_playback.presentationIndex = 1;
    m_playback.completedScenes = 1;
    m_menus->UpdateCurrentPresentationTime();
    EXPECT_EQ(marks[0]->GetColor(), glm::vec4(0.0f, 0.4f, 0.0f, 1.0f));
    EXPECT_EQ(marks[2]->GetColor(), glm::vec4(0.6f, 0.6f, 0.0f, 1.0f));
    EXPECT_EQ(marks[4]->GetColor(), glm::vec4(0.4f, 0.4f, 0.0f, 1.0f));

    // A scene is found by its start time only; a fraction on a range's end goes on to the next item.
    EXPECT_EQ(m_menus->SeekFractionToPosition(98.0f / 300.0f + 1e-6f).first, 1);
    EXPECT_FLOAT_EQ(m_menus->SeekPositionToFraction(0.0f), 0.0f);
    EXPECT_FLOAT_EQ(m_menus->SeekPositionToFraction(5.0f), 0.99f);
}

TEST_F(MenuViewerPodiumTest, NarrationsAndScenesMapBothWays)
{
    // Narration 60 s, a scene, narration 40 s on a bar of 1000 points: one 30-point mark, separators of 3,
    // 1000 - 30 - 6 = 964 points for 100 seconds.
    m_playback.presentationState = 1;
    m_playback.order = {0, 1, 0};
    m_playback.narrationDurations = {60.0f, 40.0f};
    m_playback.presentationDuration = 100.0f;
    LayOutSeekBar(1000.0f);
    m_menus->ReloadViewerPodium();
    const float first = 0.6f * 964.0f / 1000.0f;
    const float sceneStart = first + 0.003f;
    const float secondStart = sceneStart + 0.033f;
    ASSERT_EQ(m_menus->GetSeekRanges().size(), 3u);
    EXPECT_NEAR(m_menus->GetSeekRanges()[1].first, sceneStart, 1e-4f);
    EXPECT_NEAR(m_menus->GetSeekRanges()[2].first, secondStart, 1e-4f);

    struct Case
    {
        float fraction;
        int item;
        float seconds;
    };
    const Case cases[] = {
        {-0.5f, 0, 0.0f},                                  // negative counts as 0
        {first / 2.0f, 0, 30.0f},                          // half of the first narration
        {first, 1, 60.0f},                                 // on the end: the next item (the gap counts to it)
        {sceneStart + 0.01f, 1, 60.0f},                    // the scene adds nothing
        {secondStart + (1.0f - secondStart) / 4.0f, 2, 70.0f},
        {1.0f, 2, 100.0f},                                 // all passed: the last item
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.fraction);
        const auto [item, seconds] = m_menus->SeekFractionToPosition(c.fraction);
        EXPECT_EQ(item, c.item);
        EXPECT_NEAR(seconds, c.seconds, 1e-3f);
    }
    const auto beyond = m_menus->SeekFractionToPosition(1.5f);
    EXPECT_EQ(beyond.first, -1);
    EXPECT_EQ(beyond.second, std::numeric_limits<float>::max());

    EXPECT_NEAR(m_menus->SeekPositionToFraction(30.0f), first / 2.0f, 1e-4f);
    EXPECT_NEAR(m_menus->SeekPositionToFraction(70.0f), secondStart + (1.0f - secondStart) / 4.0f, 1e-4f);
    // The scene's start is found only at exactly its running time.
    EXPECT_NEAR(m_menus->SeekPositionToFraction(60.0f), sceneStart, 1e-4f);
    EXPECT_FLOAT_EQ(m_menus->SeekPositionToFraction(100.0f), 0.99f);
}

TEST_F(MenuViewerPodiumTest, ANarrationAloneIsTheWholeBarAndNothingPlayingIsZero)
{
    EXPECT_EQ(m_menus->SeekFractionToPosition(0.5f), (std::pair<int32_t, float>{0, 0.0f}));
    EXPECT_FLOAT_EQ(m_menus->SeekPositionToFraction(10.0f), 0.0f);
    m_playback.narrationState = 3;
    m_playback.narrationDuration = 80.0f;
    EXPECT_EQ(m_menus->SeekFractionToPosition(0.25f), (std::pair<int32_t, float>{0, 20.0f}));
    EXPECT_FLOAT_EQ(m_menus->SeekPositionToFraction(20.0f), 0.25f);
    EXPECT_FLOAT_EQ(m_menus->SeekPositionToFraction(500.0f), 1.0f);
    EXPECT_FLOAT_EQ(m_menus->SeekPositionToFraction(-3.0f), 0.0f);
    // A narration without length, or a presentation without items, sits at the start.
    m_playback.narrationDuration = 0.0f;
    EXPECT_FLOAT_EQ(m_menus->SeekPositionToFraction(5.0f), 0.0f);
    PlayScenes(0, 300.0f);
    EXPECT_TRUE(m_menus->GetSeekRanges().empty());
    EXPECT_FLOAT_EQ(m_menus->SeekPositionToFraction(5.0f), 0.0f);
}

TEST_F(MenuViewerPodiumTest, ControlsFollowThePlayingKindAndTheFrameRefreshesIcons)
{
    const glm::ivec4 white = glm::ivec4(QV::GUILoader::GetInstance()->GetColorVariable("White") * 255.0f);
    const glm::ivec4 dim = glm::ivec4(QV::GUILoader::GetInstance()->GetColorVariable("White") * 0.4f * 255.0f);
    struct Case
    {
        int narration;
        int presentation;
        bool seekable;
        bool controls;
        bool background;
        bool timesBright;
    };
    const Case cases[] = {
        {2, 0, false, true, true, true},
        {0, 1, false, false, true, false},
        {0, 1, true, false, true, true},
        {0, 0, false, false, false, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.narration * 10 + c.presentation);
        m_playback.narrationState = c.narration;
        m_playback.presentationState = c.presentation;
        m_playback.seekEnabled = c.seekable;
        m_menus->ReloadSeekableUIElements();
        EXPECT_EQ(Find("PlayPauseButton")->IsActive(), c.controls);
        EXPECT_EQ(Find("PlaybackSpeed")->IsActive(), c.controls);
        EXPECT_EQ(Find("seek_bar_background")->IsActive(), c.background);
        EXPECT_EQ(dynamic_cast<QV::GUILabel*>(Find("end_time"))->GetTextColor(), c.timesBright ? white : dim);
        EXPECT_EQ(dynamic_cast<QV::GUILabel*>(Find("PlaybackSpeedLabel"))->GetTextColor(), c.controls ? white : dim);
    }

    struct Frame
    {
        int narration;
        float gain;
        const char* playIcon;
        const char* volumeIcon;
    };
    const Frame frames[] = {
        {3, 1.0f, "play_icon_white.pvr", "sound.pvr"},
        {2, 0.0f, "pause_icon_white.pvr", "mute.pvr"},
    };
    for (const Frame& f : frames)
    {
        m_playback.narrationState = f.narration;
        ConfigManager::SetFloatVariable("globalAudioGain", f.gain);
        m_menus->OnTick(0.01f);
        EXPECT_TRUE(m_display.IsViewVisible(6));
        EXPECT_EQ(Find("PlayPauseButton")->GetElement("Icon")->GetPicture(), f.playIcon);
        EXPECT_EQ(Find("VolumeButton")->GetElement("Icon")->GetPicture(), f.volumeIcon);
        EXPECT_FLOAT_EQ(dynamic_cast<QV::GUISlider*>(Find("VolumeSlider"))->GetValue(), f.gain);
    }
}
}  // namespace
