// The device choice's selection window: its look per state, its drawing over the desktop picture with the open
// project's title, the desktop mouse forwarded to its elements, and the actions of its buttons.

#include <algorithm>
#include <cmath>

#include <epoxy/gl.h>

#include "DeviceSelector/DeviceServices.h"
#include "Capture/CaptureManager.h"
#include "Capture/CaptureReceivers.h"
#include "Capture/SaveImage.h"
#include "DataLibraries/Cards/CardManager.h"
#include "Framework/ConfigSettings/ConfigManager.h"
#include "DeviceSelector/VRSelector.h"
#include "DeviceSelector/VRSelectorWindowEvents.h"
#include "Scene/KeyFrames/KeyFrameManager.h"
#include "Interface/MenuStates/MenuStateMachine.h"
#include "Multiplayer/MultiplayerClient.h"
#include "Scene/Projects/VoxelProject.h"
#include "SceneObjects/Tutorial/Tutorial.h"
#include "Framework/FileSystem/QVFileSystem.h"
#include "Render/GUI/GUICheckBox.h"
#include "Render/GUI/GUIElement.h"
#include "Render/GUI/GUILabel.h"
#include "Render/GUI/GUILoader.h"
#include "Render/GUI/GUIRendererGL.h"
#include "Framework/QVAssert.h"
#include "Render/Shader/QVShaderManager.h"
#include "Render/TextEngine/TextEngine.h"
#include "Render/Texture/QVTextureManager.h"
#include "Render/VR/QVVR.h"
#include "Interface/VirtualDisplay/VirtualDisplay.h"
#include "Interface/VirtualDisplay/Wristwatch.h"

namespace
{
const glm::vec4 k_windowFaint(1.0f, 1.0f, 1.0f, 0.39f);
const glm::vec4 k_windowDim(0.3f, 0.3f, 0.3f, 0.1f);
const glm::vec4 k_windowMuted(0.8f, 0.2f, 0.2f, 0.5f);
const glm::vec4 k_windowPlain(1.0f);
const glm::ivec4 k_windowRed(255, 20, 20, 255);
const glm::ivec4 k_windowWhite(255, 255, 255, 255);
// The narrowest window, in points, that keeps the buttons at the lower right in a row.
constexpr float k_rowWindowPoints = 1280.0f;

// The elements the selector keeps, and the device buttons with the state each one chooses.
const char* const k_windowElementNames[] = {"Promt",      "vr_enable",   "vr_oculus",    "vr_vive",
                                            "vr_anaglyph", "vr_srd",      "catalogue",    "catalogue_icon",
                                            "split_eye",   "fullscreen",  "muteButton2D", "fullscreen_hover",
                                            "mic_hover",   "split_hover", "vr_tutorial"};
const std::pair<const char*, int32_t> k_windowDeviceButtons[] = {
    {"vr_oculus", VRSelector::Oculus}, {"vr_vive", VRSelector::OpenVR},
    {"vr_anaglyph", VRSelector::Anaglyph}, {"vr_srd", VRSelector::SpatialReality}};
// The elements whose actors get the desktop's left button.
const char* const k_windowPressable[] = {"vr_enable", "vr_oculus",  "vr_srd",       "vr_vive",
                                         "vr_anaglyph", "catalogue", "split_eye",    "fullscreen",
                                         "muteButton2D", "vr_tutorial"};

glm::vec4 WindowColorVariable(const char* name, const glm::vec4& fallback)
{
    QV::GUILoader* loader = QV::GUILoader::GetInstance();
    return loader->HasColorVariable(name) ? loader->GetColorVariable(name) : fallback;
}

void SetWindowChecked(QV::GUIElement* element, bool on)
{
    if (auto* box = dynamic_cast<QV::GUICheckBox*>(element))
        box->SetChecked(on);
}
} // namespace

void VRSelector::BuildWindow()
{
    m_windowElements.clear();
    m_windowListener.reset();
    m_window.reset();
    m_windowEvents = std::make_unique<QV::EventManager>();
    m_windowListener = std::make_unique<WindowEvents>(*this);
    m_windowEvents->SubscribeGUIActionListener(m_windowListener.get(), QV::k_allEventsMask);
    if (m_events)
    {
        m_events->Subscribe<QV::BasicEvents::OnMouseButtonEvent>(m_windowListener.get(), QV::k_allEventsMask);
        m_events->Subscribe<QV::BasicEvents::OnMouseMoveEvent>(m_windowListener.get(), QV::k_allEventsMask);
    }
    m_window.reset(QV::GUILoader::GetInstance()->LoadDOC("VRSelector.xml"));
    if (!m_window)
    {
        TS_PRINT_LOCATED(2, "The device selection window \"VRSelector.xml\" could not be loaded");
        return;
    }
    for (const char* name : k_windowElementNames)
        if (QV::GUIElement* element = m_window->FindElement(name))
            m_windowElements[name] = element;
        else
            TS_PRINT_LOCATED(2, "VRSelector.xml has no element \"%s\"", name);
    m_promptStyle = QV::GUIServices::GetTextEngine()->GetStyleIndex("VRPromt");
    QV::TextureManager& textures = QV::TextureManager::GetInstance();
    m_iconOff = textures.GetTexture("vr_icon_off.pvr", true);
    m_iconOn = textures.GetTexture("vr_icon_on.pvr", true);
    m_iconNotSelected = textures.GetTexture("vr_icon_notselected.pvr", true);
    m_message.clear();
    m_messageColor = k_windowWhite;
    // The elements post their actions into the window's own queue; pointer events reach them only through
    // OnMouseButton and OnMouseMove.
    m_window->RegisterEvents(m_windowEvents.get(), 1);
}

QV::GUIElement* VRSelector::GetWindowElement(const std::string& name) const
{
    const auto found = m_windowElements.find(name);
    return found == m_windowElements.end() ? nullptr : found->second;
}

void VRSelector::RefreshWindow()
{
    if (!m_window)
        return;
    const glm::vec4 accent = WindowColorVariable("AccentBrightSolid", glm::vec4(0.91f, 0.61f, 0.22f, 1.0f));
    const glm::vec4 white = WindowColorVariable("White", glm::vec4(1.0f));
    const auto show = [this](const char* name, bool shown, bool active)
    {
        if (QV::GUIElement* element = GetWindowElement(name))
        {
            element->SetVisible(shown);
            element->SetActive(active);
        }
    };
    const auto colour = [this](const char* name, const glm::vec4& value)
    {
        if (QV::GUIElement* element = GetWindowElement(name))
            element->SetColor(value);
    };

    const bool device = m_state >= Oculus && m_state <= SpatialReality;
    for (const auto& [name, state] : k_windowDeviceButtons)
    {
        show(name, m_state == Selecting, m_state == Selecting);
        colour(name, m_state == Selecting ? k_windowFaint : device && m_state == state ? accent : k_windowDim);
    }
    if (QV::GUIElement* enable = GetWindowElement("vr_enable"))
    {
        enable->SetColor(m_state == None ? k_windowFaint : accent);
        enable->GetRenderProxy().SetTexture(m_state == None ? m_iconOff
                                            : m_state == Selecting ? m_iconNotSelected
                                                                   : m_iconOn);
    }
    if (m_state == None || m_state == SpatialReality)
    {
        const bool none = m_state == None;
        show("fullscreen", none, none);
        show("fullscreen_hover", none, none);
        show("catalogue_icon", none, true);
        colour("catalogue_icon", none ? k_windowFaint : k_windowDim);
    }

    const bool headset = m_state == Oculus || m_state == OpenVR;
    // The tutorial runs in the one headset state that has one, in the row the device buttons leave free.
    show("vr_tutorial", m_state == OpenVR, m_state == OpenVR);
    show("split_eye", headset, headset);
    show("split_hover", headset, headset);
    colour("split_eye", headset ? white : k_windowDim);
    SetWindowChecked(GetWindowElement("split_eye"), headset && m_device && m_device->GetSplitEyeDisplay());

    if (auto* prompt = dynamic_cast<QV::GUILabel*>(GetWindowElement("Promt")))
    {
        prompt->SetTextAndFormat(m_message, m_promptStyle);
        prompt->SetTextColor(m_messageColor);
    }
}

void VRSelector::LayOutWindow()
{
    if (!m_window)
        return;
    if (QV::GUIElement* mute = GetWindowElement("muteButton2D"))
    {
        SetWindowChecked(mute, m_muteButtonOn);
        mute->SetColor(m_muteButtonColor);
    }
    SetWindowChecked(GetWindowElement("fullscreen"), m_fullscreenButtonOn);
    QV::GUISurface surface;
    surface.width = std::max(1, m_sizes.m_framebufferWidth);
    surface.height = std::max(1, m_sizes.m_framebufferHeight);
    surface.aspect = float(surface.width) / float(surface.height);
    surface.pointScale = m_pointScale;
    // Measured at the DPI the hints are drawn at, not at whatever the last text drawn before this update left
    // the engine at (the frame's passes draw at 72, 92 and 96, and which ran last varies): a hint measured at
    // another DPI stood beside or over its text, and moved whenever the leftover changed.
    surface.textDPI = glm::ivec2(k_windowTextDPI);
    // The view frames its project to fill the window, so the scale bar at the volume's lower corner lands about a
    // fifth of the width in from the right edge of a window of 3:2 or narrower: the row (234 points from the right
    // edge) reaches it below 1280 points, at 1200 x 800 within 10 pixels of the screenshot button and at 1000 x 700
    // over the full-screen toggle's hint. There the screenshot button and the full-screen toggle with its hint stand
    // above the microphone in the right-hand column instead, clear of the bar.
    const bool narrow = float(surface.width) * m_pointScale.x < k_rowWindowPoints;
    const auto place = [this](const char* name, float right, float bottom)
    {
        if (QV::GUIElement* element = GetWindowElement(name))
        {
            element->SetConstraint(QV::ConstraintKind::right, QV::ConstraintUnit::pt, right);
            element->SetConstraint(QV::ConstraintKind::bottom, QV::ConstraintUnit::pt, bottom);
        }
    };
    place("catalogue", narrow ? 16.0f : 190.0f, narrow ? 152.0f : 16.0f);
    place("fullscreen", narrow ? 16.0f : 96.0f, narrow ? 84.0f : 16.0f);
    place("fullscreen_hover", narrow ? 38.0f : 118.0f, narrow ? 132.0f : 64.0f);
    m_window->Layout(surface, 0.0f, false);
}

const char* VRSelector::TitleStyle(float widthPoints, float heightPoints)
{
    const float area = widthPoints * heightPoints;
    if (area > 1200000.0f)
        return "Heading2";
    if (area >= 1000000.0f)
        return "Large";
    if (area >= 250000.0f)
        return "Medium";
    if (area >= 150000.0f)
        return "Regular";
    return "Small";
}

int VRSelector::TitleAlpha(float seconds)
{
    return int(std::max(0.0f, 200.0f - 150.0f * std::sqrt(std::max(0.0f, seconds))));
}

void VRSelector::Draw()
{
    if (!m_window)
        return;
    const bool menuOpen = m_menus && m_menus->IsMenuOpen();
    if (m_hidden || (menuOpen && m_state != Oculus && m_state != OpenVR))
    {
        m_window->SetActive(false);
        return;
    }
    m_window->SetActive(true);
    glEnable(GL_FRAMEBUFFER_SRGB);
    const int32_t width = std::max(1, m_sizes.m_framebufferWidth), height = std::max(1, m_sizes.m_framebufferHeight);
    QV::IGUIRenderer* previous = QV::GUIServices::GetRenderer();
    if (!previous)
    {
        if (!m_windowRenderer)
        {
            QV::Shader* quad = QV::ShaderManager::GetInstance().GetShader("GUIQuad.fs", "GUIQuad.vs");
            if (quad && quad->IsValid())
                m_windowRenderer = std::make_unique<QV::GUIRendererGL>(quad);
        }
        QV::GUIServices::SetRenderer(m_windowRenderer.get());
    }
    glm::mat4 projection(1.0f);
    projection[0][0] = float(height) / float(width);
    m_window->Draw(projection, false);
    DrawProjectTitle();
    if (TextEngine* engine = TextEngine::GetInstance())
        engine->Flush();
    if (!previous)
        QV::GUIServices::SetRenderer(nullptr);
}

void VRSelector::DrawProjectTitle()
{
    const VoxelProject* project = m_core ? BaseProject::ToVoxelProject(m_core->GetProject()) : nullptr;
    TextEngine* engine = TextEngine::GetInstance();
    if (!project || !engine)
        return;
    // The text engine breaks lines at "<n>"; a newline character would show as a missing glyph.
    const std::string citation = project->GetCitation();
    const std::string text =
        "<b>" + project->GetProjectName() + "</b>" + (citation.empty() ? std::string() : "<n>" + citation);
    const glm::ivec2 dpi = engine->GetDPI();
    const float w = float(m_sizes.m_framebufferWidth) * 72.0f / float(std::max(1, dpi.x));
    const float h = float(m_sizes.m_framebufferHeight) * 72.0f / float(std::max(1, dpi.y));
    const int style = engine->GetStyleIndex(TitleStyle(w, h));
    const glm::ivec4 colour(255, 255, 255, TitleAlpha(m_titleTime));
    if (colour.a <= 0)
        return;
    // Text positions run from the top left, y down: the text's top 0.975 H up from the bottom is 0.025 H down.
    engine->DrawText(text, colour, style, glm::vec2(0.05f * w, 0.025f * h), 0, true);
}

void VRSelector::OnMouseButton(int button, int phase)
{
    if (!m_window || button != 0 || (phase != 1 && phase != 2))
        return;
    for (const char* name : k_windowPressable)
        if (QV::GUIElement* element = GetWindowElement(name))
            element->GetActor()->OnPointerButton(phase == 1, 0);
}

bool VRSelector::IsCursorOnWindowButton() const
{
    if (!m_window)
        return false;
    for (const char* name : k_windowPressable)
        if (const QV::GUIElement* element = GetWindowElement(name);
            element && element->IsVisible() && element->IsActive() && element->GetActor()->IsHoveredBy(0))
            return true;
    return false;
}

void VRSelector::OnMouseMove(float x, float y, int windowWidth, int windowHeight)
{
    if (!m_window || windowHeight <= 0)
        return;
    const float h = float(windowHeight);
    const float gx = (2.0f * x - float(windowWidth)) / h, gy = 1.0f - 2.0f * y / h;
    for (const auto& [name, element] : m_windowElements)
        element->GetActor()->OnHover(gx, gy, 0);
}

// A picture of the view at "cameraHorizontalRes" x 9/16 of it, rendered off screen by the capture manager in the
// next frame. Without a project it goes to the pictures folder, named by the date and time; with one it becomes
// the picture of a new card of the current view.
void VRSelector::TakeScreenshot()
{
    CaptureManager* capture = m_core ? m_core->GetCaptureManager() : nullptr;
    const int width = ConfigManager::GetIntVariable("cameraHorizontalRes");
    if (!capture || width < 16)
    {
        TS_PRINT_LOCATED(1, "A screenshot needs the capture manager and a width (\"cameraHorizontalRes\" %d)", width);
        SetMessage("Screenshots are not available", k_windowRed, 2.0f);
        return;
    }
    const glm::tvec2<int> size(width, width * 9 / 16);
    DeviceServices* core = m_core;
    CardManager* cards = core->GetCardManager();
    std::shared_ptr<CaptureReciever> receiver;
    if (!core->GetProject() || !cards)
        receiver = std::make_shared<CallbackCaptureReceiver>(size, false, [](Raster picture)
        {
            WritePngFile(picture, QV::FileSystem::GenDateTimeSecStr() + ".png", QV::Location::UserPictures);
        });
    else
    {
        CardRecord card = cards->CreateCard();
        receiver = std::make_shared<CallbackCaptureReceiver>(size, false, [core, card](Raster picture)
        {
            if (CardManager* manager = core->GetCardManager())
                manager->SaveCard(card, picture);
        });
    }
    capture->SetReciever(receiver);
    SetMessage("Saving image...", k_windowWhite, 2.0f);
}

void VRSelector::OnGUIAction(const std::string& action, bool on)
{
    const KeyFrameManager* keyFrames = m_core ? m_core->GetKeyFrameManager() : nullptr;
    const bool capturing = keyFrames && keyFrames->GetIsCapturing() && ConfigManager::GetBoolVariable("useHighDataQuality");
    const bool deviceAction = action == "vr_enable" || action == "vr_oculus" || action == "vr_vive" ||
                              action == "vr_anaglyph" || action == "vr_srd";
    if (capturing && deviceAction)
    {
        RefreshWindow();
        return;
    }
    // A headset or the spatial display chosen with its button: the usual steps, then the watch learns the device,
    // and a headset's head faces the project.
    const auto chooseDevice = [this](int32_t state)
    {
        if (m_state == None || m_state == state)
            return;
        std::string error;
        if (SetState(state, error, true) && (state == Oculus || state == OpenVR))
            FaceTheProjectFromTheFloor();
        if (Wristwatch* watch = m_core ? m_core->GetWristwatch() : nullptr; watch && m_device)
            watch->SetDeviceType(m_device->GetDeviceType());
    };
    if (action == "vr_enable")
        TrySetState(m_state == None ? Selecting : None);
    else if (action == "vr_oculus")
        chooseDevice(Oculus);
    else if (action == "vr_vive")
        chooseDevice(OpenVR);
    else if (action == "vr_srd")
        chooseDevice(SpatialReality);
    else if (action == "vr_anaglyph")
    {
        if (m_state != None && m_state != Anaglyph)
            TrySetState(Anaglyph);
    }
    else if (action == "vr_tutorial")
    {
        if (m_state == OpenVR && Tutorial::GetInstance().GetSteps().empty())
            SetMessage("No tutorial is installed", k_windowRed, 3.0f);
        else if (m_state == OpenVR)
        {
            // The menus go back to their beginning, which is the project's page while a project is open: popping
            // that page too would close the project.
            if (m_menus)
                m_menus->PopBackToBeginning();
            // With the menus out of the way the steps start over from the first, whether one ran or not.
            Tutorial::GetInstance().Start();
            SetMessage("Tutorial started: its steps show in the headset", k_windowWhite, 3.0f);
        }
        else
            SetMessage("No tutorial available", k_windowRed, 0.0f);
    }
    else if (action == "catalogue")
    {
        if (m_state == Oculus || m_state == OpenVR || m_state == SpatialReality)
            SetMessage("Use VR camera tool", k_windowRed, 0.0f);
        else
            TakeScreenshot();
    }
    else if (action == "split_eye")
    {
        if (m_device)
            m_device->SetSplitEyeDisplay(on);
        ConfigManager::SetBoolVariable("splitEyeDisplay", on);
    }
    else if (action == "fullscreen")
    {
        if (m_state != SpatialReality)
            SetFullscreen(on);
    }
    else if (action == "mute_button")
    {
        if (MultiplayerClient* client = m_core ? m_core->GetMultiplayerClient() : nullptr)
            client->SetIsMuted(on);
        m_muteButtonOn = on;
        m_muteButtonColor = on ? k_windowMuted : k_windowPlain;
        if (QV::GUIElement* mute = GetWindowElement("muteButton2D"))
            mute->SetColor(m_muteButtonColor);
    }
    RefreshWindow();
}
