#pragma once

// The voice recorder's hand work: a Record / Stop button on the radial menu's Up direction that follows the
// audio recorder (state 0 idle, 1 recording), and at the controller a five-bar level meter of the microphone
// and, while recording, a blinking red dot. Nothing is drawn during a movie capture or its preview. Stopping
// marks both hands' voice recorder pages for a new list of recordings. Frame thread only.

#include "Render/Texture/QVTexture.h"
#include "Toolchain/ToolComponent.h"

class AudioRecorder;

class TS_API VoiceRecorderToolLogic : public ToolComponent
{
public:
    static constexpr float k_meterWeights[5] = {0.000005f, 0.00003f, 0.00005f, 0.00004f, 0.00001f};

    explicit VoiceRecorderToolLogic(Tool* owner);
    ~VoiceRecorderToolLogic() override;

    void LoadParameters(const pugi::xml_node& node) override;
    void Update(float dt) override;
    bool IsInert() const override { return false; }

    // The radial actions.
    void OnRecord();
    void OnStop();
    float GetBlinkTime() const { return m_blinkTime; }

private:
    AudioRecorder* Recorder() const;
    void Draw(bool recording) const;

    float m_blinkTime = 0.0f;
    QV::TexturePtr m_captureIcon;
    QV::TexturePtr m_stopIcon;
};
