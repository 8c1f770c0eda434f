#pragma once

// The narrator's hand tool: it records and plays narrations with one controller. It has no states of its own:
// every frame it reads the narration player's state and lays out four radial buttons (Up: play or pause; Down:
// record or stop; Left and Right: the previous and the next slide, or fast forward while playing), and it draws
// at the controller a five-bar microphone meter, the elapsed and total time of what plays, and a blinking red
// dot while recording. Recording, playing, stopping and saving are the player's; the tool only calls it.
//
// Recording is refused while the multiplayer client is in a room (connected or paused): the narration would
// record the room's traffic. Frame thread only.

#include <functional>
#include <string>

#include <glm/glm.hpp>

#include "Render/Texture/QVTexture.h"
#include "Toolchain/ToolComponent.h"

class NarrationPlayer;
class ToolServices;

class TS_API NarratorToolLogic : public ToolComponent
{
public:
    // Weights of the meter's five bars, their spacing along the controller's x and their longest length.
    static constexpr float k_meterWeights[5] = {0.000005f, 0.00003f, 0.00005f, 0.00004f, 0.00001f};
    static constexpr float k_meterSpacing = 0.025f;
    static constexpr float k_meterLongest = 0.1f;
    static constexpr float k_fastForwardMultiplier = 3.0f;

    explicit NarratorToolLogic(Tool* owner);
    ~NarratorToolLogic() override;

    // Loads the six icons and sets the slide buttons; the element is not read.
    void LoadParameters(const pugi::xml_node& node) override;
    void Update(float dt) override;
    bool IsInert() const override { return false; }

    // The radial handlers.
    void OnPlay();
    void OnPause();
    void OnRecord();
    void OnStop();
    void OnFastForward();
    void OnNextSlide();
    void OnPreviousSlide();

    // Steps the presenter's current preview to its next (true) or previous slide; the application installs it
    // (the preview belongs to the studio above the tools). Without one the podium only switches to the recorder.
    static void SetSlideStepper(std::function<void(ToolServices*, bool)> stepper);

    // "<c#aaaaaaff>M:SS</c> <b>/ M:SS</b>" of whole seconds; minutes are not wrapped at an hour.
    static std::string FormatTimes(float elapsedSeconds, float durationSeconds);

    float GetBlinkTime() const { return m_blinkTime; }

private:
    ToolServices* GetCore() const;
    NarrationPlayer* Player() const;
    void SetPlayButton(bool enabled, bool showPlay);
    void SetRecordButton(bool enabled, bool showRecord);
    void SetSlideLayout();
    void SetFastForwardLayout();
    void Draw(float dt, int32_t state);
    void ShowSlide(bool next);

    float m_blinkTime = 0.0f;
    // No state before the first frame (in particular not the confirmation's).
    int32_t m_previousState = -1;
    QV::TexturePtr m_playIcon;
    QV::TexturePtr m_pauseIcon;
    QV::TexturePtr m_captureIcon;
    QV::TexturePtr m_stopIcon;
    QV::TexturePtr m_nextIcon;
    QV::TexturePtr m_previousIcon;
    std::function<void()> m_onPlay;
    std::function<void()> m_onPause;
    std::function<void()> m_onRecord;
    std::function<void()> m_onStop;
    std::function<void()> m_onFastForward;
    std::function<void()> m_onNextSlide;
    std::function<void()> m_onPreviousSlide;
};
