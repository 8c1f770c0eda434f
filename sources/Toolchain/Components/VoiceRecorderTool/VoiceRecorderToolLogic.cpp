/*
 * Polls the shared audio recorder each frame and derives everything from its state: the blink
 * phase, the meter at the controller and which action the radial button carries. OnRecord and
 * OnStop only command the recorder; the button changes when the next Update reads the new state.
 * The only state kept here is the blink time and the two icons, which LoadParameters must fetch
 * before Update hands them to the radial menu.
 */
#include "Toolchain/Components/VoiceRecorderTool/VoiceRecorderToolLogic.h"

#include <algorithm>
#include <cmath>

#include "Audio/AudioRecorder.h"
#include "Audio/AudioScene.h"
#include "SceneObjects/GeometryRenderer/IGeometryRenderer.h"
#include "Scene/KeyFrames/KeyFrameManager.h"
#include "Framework/QVAssert.h"
#include "Render/Texture/QVTextureManager.h"
#include "Framework/VRWorldTransform.h"
#include "Toolchain/Components/RadialMenuComponent.h"
#include "SceneObjects/Notices/IToolNotices.h"
#include "Toolchain/Tool.h"
#include "Toolchain/Toolchain.h"
#include "Toolchain/ToolServices.h"

VoiceRecorderToolLogic::VoiceRecorderToolLogic(Tool* owner) : ToolComponent(owner) {}

VoiceRecorderToolLogic::~VoiceRecorderToolLogic() = default;

AudioRecorder* VoiceRecorderToolLogic::Recorder() const
{
    ToolServices* core = GetOwner() ? GetOwner()->GetCore() : nullptr;
    return core ? core->GetAudioRecorder() : nullptr;
}

void VoiceRecorderToolLogic::LoadParameters(const pugi::xml_node&)
{
    QV::TextureManager& textures = QV::TextureManager::GetInstance();
    m_captureIcon = textures.GetTexture("captureIcon.pvr", true);
    m_stopIcon = textures.GetTexture("stopIcon.pvr", true);
}

void VoiceRecorderToolLogic::OnRecord()
{
    if (AudioRecorder* recorder = Recorder())
        recorder->StartRecordingInFolder();
}

void VoiceRecorderToolLogic::OnStop()
{
    AudioRecorder* recorder = Recorder();
    // Only state 1 can be stopped, so a stale callback in any other state does nothing.
    if (!recorder || recorder->GetIsRecording() != 1)
        return;
    recorder->StopRecording();
    // Both flags are raised because each hand's page clears only its own when it refreshes its
    // list.
    recorder->SetAreMenusDirty({true, true});
    // A recording that could not be saved (a full disk) is told on the heads-up display.
    const std::shared_ptr<Toolchain> chain = GetOwner()->GetOwner();
    if (IToolNotices* notices = chain ? chain->GetNotices() : nullptr; notices && !recorder->GetLastError().empty())
        notices->ShowMessage(recorder->GetLastError(), 5000, false);
}

void VoiceRecorderToolLogic::Draw(bool recording) const
{
    ToolServices* core = GetOwner()->GetCore();
    const QV::VR::IControllerPtr& controller = GetOwner()->GetController();
    IGeometryRenderer* renderer = core ? core->GetGeometryRenderer() : nullptr;
    if (!controller || !renderer)
        return;
    const QV::VRWorldTransform* world = core->GetVRWorldTransform();
    const glm::mat4 frame = (world ? world->GetMatrix() : glm::mat4(1.0f)) * controller->GetTransform();
    // The first and third columns of the controller's world matrix are its x and z axes; they are
    // not normalised, so a scale in the matrix also scales the bars.
    const glm::vec3 x(frame[0]);
    const glm::vec3 z(frame[2]);
    const glm::vec3 tip = GetPointerTip(controller);
    const AudioScene* audio = core->GetAudioScene();
    // The floor of 1 also covers a missing audio scene, so the bars never vanish entirely.
    const float amplitude = std::max(1.0f, audio ? float(audio->GetCaptureAmplitude()) : 0.0f);
    for (int i = 0; i < 5; ++i)
    {
        // For the middle bar, weight 0.00005, an amplitude of 1000 gives 0.05 + 0.001 = 0.051;
        // from 1980 upwards the cap of 0.1 holds.
        const float length = std::min(amplitude * k_meterWeights[i] + 0.001f, 0.1f);
        // The index minus 2 centres the five bars on the tip, at offsets from -0.05 to 0.05 along
        // x.
        const glm::vec3 base = tip + 0.025f * float(i - 2) * x;
        renderer->AddVertex(base, 0.01f, 255, 128, 0, 255);
        renderer->AddVertex(base - length * z, 0.01f, 100, 0, 200, 255);
        renderer->EndLines();
    }
    if (recording)
    {
        // Maps the sine from -1..1 to 0..254, which stays within a colour byte.
        const int red = int((std::sin(m_blinkTime) + 1.0f) * 127.0f);
        // At 0.1 along negative x the dot lies clear of the outermost bar at 0.05.
        renderer->AddVertex(tip - 0.1f * x - 0.005f * z, 0.01f, red, 0, 0, 255);
        renderer->EndPoints();
    }
}

void VoiceRecorderToolLogic::Update(float dt)
{
    const AudioRecorder* recorder = Recorder();
    const int32_t state = recorder ? recorder->GetIsRecording() : 0;
    // The phase advances by 2 radians per second, so one blink takes about 3.1 seconds; any other
    // state resets it.
    if (state == 1)
        m_blinkTime += 2.0f * dt;
    else
        m_blinkTime = 0.0f;

    ToolServices* core = GetOwner()->GetCore();
    const KeyFrameManager* frames = core ? core->GetKeyFrameManager() : nullptr;
    if (!frames || (!frames->GetIsCapturing() && !frames->GetIsCapturingPreview()))
        Draw(state == 1);

    RadialMenuComponent* radial = GetOwner()->GetRadialMenu();
    if (!radial)
        return;
    // The button is set again every frame because the other hand or a menu page can also start or
    // stop the shared recorder.
    if (state == 0)
    {
        radial->SetButtonIcon(RadialUp, m_captureIcon);
        radial->SetButtonCallback(RadialUp, RadialActivate, [this] { OnRecord(); });
        radial->SetButtonLabel(RadialUp, "Record");
    }
    else if (state == 1)
    {
        radial->SetButtonIcon(RadialUp, m_stopIcon);
        radial->SetButtonCallback(RadialUp, RadialActivate, [this] { OnStop(); });
        radial->SetButtonLabel(RadialUp, "Stop");
    }
    else
        TS_PRINT_LOCATED(2, "Unhandled state in VoiceRecorderToolLogic::Update()");
}
