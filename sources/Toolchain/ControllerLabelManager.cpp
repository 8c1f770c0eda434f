/*
 * Turns the loaded tables into queued geometry for a hand's button labels, panels and icons.
 * LoadConstants fills maps of texts, offsets, colours and icons whose keys are joined strings, and
 * the Draw methods rebuild the same strings to look them up, so a change to a key's form must be
 * made on both sides. DrawLabels picks the label style from the headset kind and runtime, and
 * Place carries controller offsets into world space. Panels are rendered by RenderPanel on first
 * use and kept in per-hand caches, which DrawLabels empties when the hand's tool changes.
 */
#include "Toolchain/ControllerLabelManager.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include <epoxy/gl.h>
#include <pugixml.hpp>

#include "Toolchain/ToolServices.h"
#include "Framework/ConfigSettings/ConfigManager.h"
#include "Framework/ConfigSettings/QVParameterReader.h"
#include "SceneObjects/GeometryRenderer/IGeometryRenderer.h"
#include "Scene/KeyFrames/KeyFrameManager.h"
#include "SceneObjects/ProjectLeaves/DeviceChoiceState.h"
#include "Framework/FileSystem/QVFileSystem.h"
#include "Render/GUI/GUIElement.h"
#include "Render/GUI/GUILabel.h"
#include "Render/GUI/GUILoader.h"
#include "Render/GUI/GUIRenderer.h"
#include "Render/TextEngine/LabelTextureFactory.h"
#include "Render/TextEngine/TextEngine.h"
#include "Render/Texture/QVTexture.h"
#include "Render/Texture/QVTextureManager.h"
#include "Framework/VRWorldTransform.h"
#include "Interface/ScreenSaver/ScreenSaver.h"
#include "Toolchain/Components/DefaultToolScene.h"
#include "Toolchain/Components/HexaRadialMenuComponent.h"
#include "Toolchain/Components/RadialMenuComponent.h"
#include "Toolchain/Tool.h"
#include "Interface/VirtualDisplay/VirtualDisplay.h"

namespace
{
constexpr const char* k_constantsFile = "ControllerConstants.xml";
constexpr const char* k_templateFile = "buttonLabelTemplate.xml";
// The radial menu views of the virtual display, per hand.
constexpr int32_t k_primaryRadialView = 11;
constexpr int32_t k_secondaryRadialView = 10;
// These two kinds are compared with the device type and match cases 1 and 3 of HeadsetName.
constexpr int32_t k_oculusKind = 1;
constexpr int32_t k_reverbKind = 3;
// Compared with the result of DeviceChoice::StateOf, so both values must follow that function's
// numbering.
constexpr int k_oculusRuntimeState = 2;
constexpr int k_openVRRuntimeState = 3;

// The suffixes serve both as names for RadialDirectionFromSuffix and as parts of the anchor keys:
// "_up" gives "radialMenu_up_offset".
const char* const k_radialButtons[] = {"_up",      "_down",     "_left",      "_right",   "_upRight",
                                       "_upLeft",  "_downRight", "_downLeft", "_center"};

bool IsRadialButton(const std::string& button)
{
    for (const char* radial : k_radialButtons)
        if (button == radial)
            return true;
    return false;
}

// Main buttons can carry two panels, told apart by a variant digit. Their text keys end in "_str_"
// + variant + state and their corner keys in "_" + variant; other buttons use "_str" + state and
// no corner suffix.
bool IsMainButton(const std::string& button)
{
    return button == "_menu" || button == "_grip" || button == "_trigger" || button == "_dial";
}

bool IsPrimaryHand(const QV::VR::IControllerPtr& controller) { return !controller->m_secondary; }

// The tag follows the hand's role: the primary controller reads the "_r" entries and the secondary
// one the "_l" entries. The locals named "right" below mean primary in the same way.
std::string HandTag(const QV::VR::IControllerPtr& controller) { return IsPrimaryHand(controller) ? "_r" : "_l"; }

glm::vec4 ReadVec4(const char* text)
{
    glm::tvec4<float> value(0.0f);
    QV::ParameterReader(text ? text : "").ToVec4(value);
    return value;
}

// An absent or empty state counts as 0.
std::string StateText(const pugi::xml_node& node)
{
    // pugixml returns an empty string, not null, for a missing attribute, so reading the first
    // character is valid in both cases.
    const char* state = node.attribute("state").value();
    return *state ? std::string(state) : std::string("0");
}

// Colour components are 0 to 255 (the background's are given as fractions, which stay as they are); the file may
// hold anything, and a component outside the int range made the conversion to whole numbers undefined.
glm::vec4 ClampedColour(const glm::vec4& colour)
{
    glm::vec4 clamped;
    // NaN is tested first because std::clamp would hand it back unchanged. Otherwise 300 becomes
    // 255, -5 becomes 0 and a fraction such as 0.5 passes as it is.
    for (int i = 0; i < 4; ++i)
        clamped[i] = std::isnan(colour[i]) ? 0.0f : std::clamp(colour[i], 0.0f, 255.0f);
    return clamped;
}

// Cuts off the fraction, so 127.9 becomes 127. It suits the font colour only: a background
// component of 0.5 would turn into 0.
glm::ivec4 TruncatedColour(const glm::vec4& colour) { return glm::ivec4(ClampedColour(colour)); }

// Without a core or a key frame manager nothing counts as capturing, and the labels stay on.
bool LabelsBlockedByCapture(const ToolServices* core)
{
    const KeyFrameManager* keyFrames = core ? core->GetKeyFrameManager() : nullptr;
    return keyFrames && (keyFrames->GetIsCapturing() || keyFrames->GetIsCapturingPreview());
}
} // namespace

ControllerLabelManager::ControllerLabelManager(ToolServices* core) : m_core(core)
{
    // A negative index is raised to 0, so the style index is valid as a first style even when the
    // lookup gives none; without a text engine it keeps its initial 0.
    if (TextEngine* engine = TextEngine::GetInstance())
        m_styleIndex = std::max(engine->GetStyleIndex("ControllerLabel"), 0);
}

// The tool chain outlives Core at shut-down: nothing of Core is touched here.
ControllerLabelManager::~ControllerLabelManager()
{
    m_primaryCache.clear();
    m_secondaryCache.clear();
    if (m_labelFboReady)
        m_labelFbo.Release();
}

// The result becomes the first part of offset keys. Kind 4, for example, reads the "vive" entries
// for floating texts but the "oculus" entries for panels and icons.
std::string ControllerLabelManager::HeadsetName(int32_t kind, bool panelsAndIcons)
{
    switch (kind)
    {
    case 0: return "vive";
    case 1: return "oculus";
    case 2: return "win";
    case 3: return "reverb";
    default: return panelsAndIcons ? "oculus" : "vive";
    }
}

int32_t ControllerLabelManager::HeadsetKind() const
{
    const std::shared_ptr<QV::VR> device = DeviceChoice::DeviceOf(m_core);
    return device ? device->GetDeviceType() : int32_t(QV::k_deviceDesktop);
}

void ControllerLabelManager::LoadConstants()
{
    // The template is loaded before the constants file is opened, so a missing constants file does
    // not affect it. RenderPanel gives no panel while it is null.
    m_template.reset(QV::GUILoader::GetInstance()->LoadDOC(k_templateFile));
    QV::FileHandle file = QV::FileSystem::OpenFile(k_constantsFile);
    if (!file.Valid())
        return;
    LoadConstantsFromText(file.ReadAll());
}

// The tables are not cleared first: entries with the same key are overwritten, the last one
// winning, and others stay. Text that does not parse, or lacks the "constants" root, returns
// before any table is touched.
void ControllerLabelManager::LoadConstantsFromText(const std::string& xml)
{
    pugi::xml_document document;
    if (!document.load_buffer(xml.data(), xml.size()))
        return;
    const pugi::xml_node root = document.child("constants");
    if (!root)
        return;

    // Only colours are clamped; the offsets below are positions and may be negative.
    for (const pugi::xml_node& entry : root.child("colors").children("vec4"))
        m_constants[entry.attribute("name").value()] = ClampedColour(ReadVec4(entry.attribute("value").value()));
    const pugi::xml_node offsets = root.child("offsets");
    for (const char* group : {"device", "component"})
        for (const pugi::xml_node& node : offsets.children(group))
        {
            // Only the joined key counts, not where the file splits it: "oculus_r" with
            // "_menu_offset_tl_0" gives "oculus_r_menu_offset_tl_0", which DrawActionLabel asks
            // for.
            const std::string prefix = node.attribute("name").value();
            for (const pugi::xml_node& entry : node.children("vec4"))
                m_constants[prefix + entry.attribute("name").value()] = ReadVec4(entry.attribute("value").value());
        }
    for (const pugi::xml_node& tool : root.child("strings").children("tool"))
    {
        const std::string name = tool.attribute("name").value();
        for (const pugi::xml_node& entry : tool.children("string"))
            m_strings[name + entry.attribute("name").value() + StateText(entry)] = entry.attribute("value").value();
    }
    for (const pugi::xml_node& tool : root.child("newStrings").children("tool"))
    {
        const std::string name = tool.attribute("name").value();
        for (const pugi::xml_node& entry : tool.children("string"))
        {
            // Entries without an action are left out, so their lookup gives an empty pair. An
            // empty description is stored, but DrawActionLabel treats it as no text.
            const std::string action = entry.attribute("action").value();
            if (!action.empty())
                m_actionStrings[name + entry.attribute("name").value() + StateText(entry)] = {
                    action, entry.attribute("description").value()};
        }
        // Every tool's menu, face, grip and microphone buttons do the same whatever the file says.
        m_actionStrings[name + "menu_str_00"] = {"Press", "Menu"};
        // Here the key has no underscore before the button, while DrawActionLabel builds tool name
        // + "_face" + "_str0". The two meet when the name in the file ends in an underscore:
        // "Brush_" + "face_str0" equals "Brush" + "_face_str0". Written after the file's entries,
        // these lines override them.
        m_actionStrings[name + "face_str0"] = {"Press", "Switch Tool"};
        m_actionStrings[name + "grip_str_00"] = {"Press", "Switch Tool"};
        m_actionStrings[name + "mic_str0"] = {"Hold", "Voice Command"};
        // The digits are variant 1, state 0: the second menu panel, which DrawLabels asks for
        // under the OpenVR runtime state.
        m_actionStrings[name + "menu_str_10"] = {"Hold", "Voice Command"};
    }
    for (const pugi::xml_node& icon : root.child("icons").children("icon"))
        m_icons[icon.attribute("name").value()] = icon.attribute("value").value();
    // Measured last, because it needs both the texts and the font colour loaded above.
    MeasureTexts();
}

// The label textures are rendered at 72 dots per inch: the sizes are measured there too.
void ControllerLabelManager::MeasureTexts()
{
    m_textSizes.clear();
    TextEngine* engine = TextEngine::GetInstance();
    if (!engine)
        return;
    const glm::ivec4 colour = TruncatedColour(m_constants["font_color"]);
    // The text engine is shared, so its resolution is saved here and put back after the loop.
    const glm::ivec2 dpi = engine->GetDPI();
    engine->SetDPI(72, 72);
    for (const auto& [key, text] : m_strings)
        m_textSizes[key] = engine->MeasureText(text, colour, m_styleIndex);
    engine->SetDPI(dpi.x, dpi.y);
}

std::string ControllerLabelManager::GetString(const std::string& key) const
{
    // Looked up with find, as in the other getters, so that asking for an absent key does not add
    // an entry.
    const auto found = m_strings.find(key);
    return found == m_strings.end() ? std::string() : found->second;
}

glm::ivec2 ControllerLabelManager::GetTextSize(const std::string& key) const
{
    const auto found = m_textSizes.find(key);
    return found == m_textSizes.end() ? glm::ivec2(0) : found->second;
}

std::pair<std::string, std::string> ControllerLabelManager::GetActionString(const std::string& key) const
{
    const auto found = m_actionStrings.find(key);
    return found == m_actionStrings.end() ? std::pair<std::string, std::string>() : found->second;
}

glm::vec4 ControllerLabelManager::GetConstant(const std::string& key) const
{
    // An absent key and a stored zero vector look alike here. DrawActionLabel and DrawButtonIcon
    // therefore ask HasConstant first; DrawButtonLabel does not, and an absent anchor puts its
    // text at the controller's position.
    const auto found = m_constants.find(key);
    return found == m_constants.end() ? glm::vec4(0.0f) : found->second;
}

std::string ControllerLabelManager::GetIcon(const std::string& key) const
{
    const auto found = m_icons.find(key);
    return found == m_icons.end() ? std::string() : found->second;
}

// Rotates the offset, adds the position to get a room point, then applies the world transform if
// there is one. The offset's w matters: with w = 1 a translation inside the matrix is added too,
// so a matrix that repeats the position would count it twice.
glm::vec3 ControllerLabelManager::Place(const glm::vec4& point, const glm::mat4& orientation,
                                        const glm::vec3& position) const
{
    const glm::vec3 room = glm::vec3(orientation * point) + position;
    const QV::VRWorldTransform* world = m_core ? m_core->GetVRWorldTransform() : nullptr;
    return world ? world->TransformPoint(room) : room;
}

void ControllerLabelManager::DrawLabels(const QV::VR::IControllerPtr& controller, Tool* tool)
{
    if (!controller || !tool)
        return;
    const bool primary = tool->IsPrimary();
    // A reference to the hand's own slot, so the assignment below updates the member. The pointer
    // is only compared, never followed. The cache keys do not name the tool, so panels of the
    // previous tool would be shown if the cache were not emptied on a change. The cache is chosen
    // by the tool's hand here but by the controller's in DrawActionLabel: callers must pass a
    // matching pair.
    const Tool*& last = primary ? m_lastPrimaryTool : m_lastSecondaryTool;
    if (last != tool)
    {
        last = tool;
        (primary ? m_primaryCache : m_secondaryCache).clear();
    }
    // Comes after the tool check, so a tool change during a capture still empties the cache. A
    // capture hides texts, panels and icons alike.
    if (LabelsBlockedByCapture(m_core))
        return;

    const int32_t kind = HeadsetKind();
    const int runtime = DeviceChoice::StateOf(m_core);
    const bool right = IsPrimaryHand(controller);
    // The setting governs texts and panels only; the icons further down are drawn either way.
    if (ConfigManager::GetBoolVariable("showButtonLabels"))
    {
        const VirtualDisplay* display = m_core ? m_core->GetVirtualDisplay() : nullptr;
        if (display && display->IsViewVisible(right ? k_primaryRadialView : k_secondaryRadialView))
        {
            // An open radial menu replaces the button labels on every headset kind, including the
            // one that otherwise uses panels.
            for (const char* direction : k_radialButtons)
                DrawButtonLabel(controller, tool, direction, false, 0);
        }
        else if (kind == k_oculusKind)
        {
            // The last two arguments are state and variant. Trigger and dial show both variants
            // for the tool's label state, while the menu, face and microphone texts do not depend
            // on it.
            const int32_t s = tool->GetLabelState();
            const std::shared_ptr<QV::VR> device = DeviceChoice::DeviceOf(m_core);
            const bool faceButtons = !device || device->HasButtonA();
            DrawActionLabel(controller, tool, "_menu", 0, 0);
            DrawActionLabel(controller, tool, "_grip", s, 1);
            // Tool switching is shown on the face button, or as the grip's variant 0 where the
            // device has no button A. With no device at all, face buttons are assumed.
            DrawActionLabel(controller, tool, faceButtons ? "_face" : "_grip", 0, 0);
            DrawActionLabel(controller, tool, "_trigger", s, 0);
            DrawActionLabel(controller, tool, "_trigger", s, 1);
            DrawActionLabel(controller, tool, "_dial", s, 0);
            DrawActionLabel(controller, tool, "_dial", s, 1);
            if (runtime == k_oculusRuntimeState && !right)
                DrawActionLabel(controller, tool, "_mic", 0, 0);
            else if (runtime == k_openVRRuntimeState)
                DrawActionLabel(controller, tool, "_menu", 0, 1);
        }
        else
        {
            const int32_t s = tool->GetLabelState();
            DrawButtonLabel(controller, tool, "_menu", true, 0);
            DrawButtonLabel(controller, tool, "_grip", true, 0);
            DrawButtonLabel(controller, tool, "_trigger", true, s);
            DrawButtonLabel(controller, tool, "_dial", true, s);
            if (kind == k_reverbKind)
                DrawButtonLabel(controller, tool, "_face", true, 0);
        }
    }
    if (runtime == k_oculusRuntimeState && !right)
        DrawButtonIcon(controller, tool, "mic");
    DrawButtonIcon(controller, tool, "menu");
    // Kind 4 has no name of its own and takes the "oculus" icon places through HeadsetName.
    if (kind == 1 || kind == 3 || kind == 4)
        DrawButtonIcon(controller, tool, "face");
}

// Queues one floating text as a billboard and, if asked, a line to its button. Nothing is queued
// when the text is empty, which is how a tool leaves a button unlabelled.
void ControllerLabelManager::DrawButtonLabel(const QV::VR::IControllerPtr& controller, Tool* tool,
                                             const std::string& button, bool leader, int32_t state)
{
    IGeometryRenderer* renderer = m_core ? m_core->GetGeometryRenderer() : nullptr;
    LabelTextureFactory* labels = m_core ? m_core->GetLabelTextureFactory() : nullptr;
    if (!controller || !tool || !renderer || !labels)
        return;
    const std::string key = tool->GetName() + button + "_str" + std::to_string(state);
    std::string text = GetString(key);
    std::string headset = HeadsetName(HeadsetKind(), false);
    const bool radial = IsRadialButton(button);
    if (radial)
    {
        // Replaces the headset name, so the same anchors serve every headset. The text comes from
        // the tool's radial component; a tool with neither kind keeps the text found in the table.
        headset = "radialMenu";
        const RadialDirection direction = RadialDirectionFromSuffix(button);
        if (const RadialMenuComponent* menu = tool->GetComponent<RadialMenuComponent>())
            text = menu->GetButtonLabel(direction);
        else if (const HexaRadialMenuComponent* hexa = tool->GetComponent<HexaRadialMenuComponent>())
            text = hexa->GetButtonLabel(direction);
    }
    const bool right = IsPrimaryHand(controller);
    const ScreenSaver* saver = m_core->GetScreenSaver();
    // Texts containing "Teleport", matched by case, are hidden in exhibit or demo mode and when
    // teleporting is switched off for this hand.
    const bool hideTeleport = (saver && saver->GetIsExhibitMode()) || ConfigManager::GetBoolVariable("demoMode") ||
                              !ConfigManager::GetBoolVariable(right ? "primaryTeleport" : "secondaryTeleport");
    if (text.empty() || (hideTeleport && text.find("Teleport") != std::string::npos))
        return;

    std::string anchorKey, leaderKey;
    if (headset == "vive")
    {
        // The "vive" keys have no hand tag, so both hands share them: "vive_trigger_offset"
        // against "reverb_l_trigger_offset".
        anchorKey = "vive" + button + "_offset";
        leaderKey = "vive" + button + "_ref_offset";
    }
    else if (radial)
        anchorKey = "radialMenu" + button + "_offset";
    else
    {
        anchorKey = headset + HandTag(controller) + button + "_offset";
        leaderKey = headset + HandTag(controller) + button + "_ref_offset";
    }

    glm::ivec2 size = GetTextSize(key);
    glm::mat4 orientation = controller->GetTransform();
    glm::vec3 position = controller->GetPosition();
    if (radial)
    {
        // The radial texts come from the tool at any time: measured each frame.
        if (TextEngine* engine = TextEngine::GetInstance())
        {
            const glm::ivec2 dpi = engine->GetDPI();
            engine->SetDPI(72, 72);
            size = engine->MeasureText(text, TruncatedColour(GetConstant("font_color")), m_styleIndex);
            engine->SetDPI(dpi.x, dpi.y);
        }
        const VirtualDisplay* display = m_core->GetVirtualDisplay();
        const QV::VRWorldTransform* world = m_core->GetVRWorldTransform();
        if (display && world)
        {
            // The menu's matrix is in world space, while Place expects room space and applies the
            // world transform itself. It is therefore taken back through the inverse first.
            const glm::mat4 menu = display->GetRadialTransform(right);
            position = world->InverseTransformPoint(glm::vec3(menu[3]));
            orientation = world->InverseTransformMatrix(menu);
            // The position is already held separately, so the translation is removed from the
            // matrix to keep Place from adding it twice.
            orientation[3] = glm::vec4(0, 0, 0, 1);
        }
    }
    const glm::vec3 anchor = Place(GetConstant(anchorKey), orientation, position);
    const std::shared_ptr<QV::Texture> texture = labels->GetLabelTexture(
        text, GetConstant("font_color"), GetConstant("bg_color"), m_styleIndex, &size, true);

    renderer->AddVertex(anchor, 0.00065f, 255, 255, 255, 255);
    // Half the size as the origin centres the text on its anchor: a 120 by 20 text gets 60, 10.
    renderer->SetLabelTexture(texture, size.x, size.y, size.x / 2, size.y / 2);
    renderer->EndBillboards();
    if (leader && !radial)
    {
        renderer->AddVertex(anchor, 0.0005f, 255, 255, 255, 10);
        renderer->AddVertex(Place(GetConstant(leaderKey), controller->GetTransform(), controller->GetPosition()),
                            0.0005f, 255, 255, 255, 10);
        renderer->EndLines();
    }
}

// Queues one textured panel spanned by three corners from the table. The checks for text and
// corners come before the cache, so a panel that cannot be placed is never rendered.
void ControllerLabelManager::DrawActionLabel(const QV::VR::IControllerPtr& controller, Tool* tool,
                                             const std::string& button, int32_t state, int32_t variant)
{
    IGeometryRenderer* renderer = m_core ? m_core->GetGeometryRenderer() : nullptr;
    if (!controller || !tool || !renderer)
        return;
    const std::string& name = tool->GetName();
    const std::string variantText = std::to_string(variant);
    const bool main = IsMainButton(button);
    std::pair<std::string, std::string> entry =
        GetActionString(main ? name + button + "_str_" + variantText + std::to_string(state)
                             : name + button + "_str" + std::to_string(state));
    if (entry.second.empty())
    {
        // A state without its own text falls back to state 0 of the same variant:
        // "Brush_trigger_str_12" missing leads to "Brush_trigger_str_10". State 0 has nothing
        // further to fall back to.
        if (state == 0)
            return;
        entry = GetActionString(name + button + "_str_" + variantText + "0");
        if (entry.second.empty())
            return;
    }

    const bool right = IsPrimaryHand(controller);
    const std::string prefix = HeadsetName(HeadsetKind(), true) + HandTag(controller) + button + "_offset";
    const std::string suffix = main ? "_" + variantText : std::string();
    // Corners the file lacks have no sensible default: such a panel is not drawn.
    for (const char* corner : {"_tl", "_br", "_bl"})
        if (!HasConstant(prefix + corner + suffix))
            return;

    auto& cache = right ? m_primaryCache : m_secondaryCache;
    const std::string cacheKey = button + std::to_string(state) + variantText;
    // The lookup creates an empty slot and the reference writes the new panel straight into it.
    // After a failed render the slot is erased, so it is not counted as a panel and the next frame
    // tries again; the reference is invalid from then on, hence the immediate return.
    std::shared_ptr<QV::Texture>& texture = cache[cacheKey];
    if (!texture)
    {
        // Mirrored means aligned to the right. On the primary hand that holds for the dial and
        // microphone panels; on the secondary hand for all the others.
        const bool mirrored = !right != (button == "_dial" || button == "_mic");
        texture = RenderPanel(entry, mirrored);
        if (!texture)
        {
            cache.erase(cacheKey);
            return;
        }
    }

    glm::vec4 topLeft = GetConstant(prefix + "_tl" + suffix);
    glm::vec4 bottomRight = GetConstant(prefix + "_br" + suffix);
    glm::vec4 bottomLeft = GetConstant(prefix + "_bl" + suffix);
    const DefaultToolScene* scene = tool->GetScene();
    if (right || (HeadsetName(HeadsetKind(), true) == "oculus" && scene && scene->UsesTraceModel()))
        for (glm::vec4* corner : {&topLeft, &bottomRight, &bottomLeft})
            corner->z -= k_surfaceShift;

    const glm::mat4& orientation = controller->GetTransform();
    const glm::vec3& position = controller->GetPosition();
    // The same corner order as in DrawButtonIcon: bottom left, bottom right, top left. Swapping
    // corners would turn or flip the picture.
    for (const glm::vec4& corner : {bottomLeft, bottomRight, topLeft})
        renderer->AddVertex(Place(corner, orientation, position), 0.5f, 255, 255, 255, 255);
    renderer->SetLabelTexture(texture, k_panelWidth, k_panelHeight, 0, 0);
    renderer->EndRoundedPlanes();
}

// Renders the two lines into a new texture through the one shared frame buffer. Returns null if
// the template or either of its labels is missing, before any texture is made.
std::shared_ptr<QV::Texture> ControllerLabelManager::RenderPanel(const std::pair<std::string, std::string>& entry,
                                                                 bool mirrored)
{
    if (!m_template)
        return nullptr;
    // Made with the first panel: the tool chain is also loaded where no GL context exists.
    if (!m_labelFboReady)
    {
        m_labelFbo.Init(k_panelWidth, k_panelHeight, false, true, true, false);
        m_labelFboReady = true;
    }
    // Works on a copy, so the template keeps its own texts and constraints for the next panel. The
    // label pointers belong to the copy and die with it.
    std::unique_ptr<QV::GUIElement> tree(m_template->CloneTree());
    auto* action = dynamic_cast<QV::GUILabel*>(tree->GetElement("Action"));
    auto* description = dynamic_cast<QV::GUILabel*>(tree->GetElement("Description"));
    if (!action || !description)
        return nullptr;
    action->SetText("<b><c#E1E0E0FF>[" + entry.first + "]</c></b>", true);
    description->SetText("<c#C1C3C7FF>" + entry.second + "</c>", true);
    // Alignment and side constraint must change together, so both come from the same flag.
    const int side = mirrored ? QV::GUILabel::RIGHT : QV::GUILabel::LEFT;
    action->SetAlignment(side | QV::GUILabel::BOTTOM);
    description->SetAlignment(side | QV::GUILabel::TOP);
    const QV::ConstraintKind sideConstraint = mirrored ? QV::ConstraintKind::right : QV::ConstraintKind::left;
    for (QV::GUILabel* label : {action, description})
    {
        label->ClearConstraints();
        label->AddConstraint(sideConstraint, QV::ConstraintUnit::rel, 10.0f);
        label->AddConstraint(QV::ConstraintKind::width, QV::ConstraintUnit::abs, 0.0f);
        label->AddConstraint(QV::ConstraintKind::height, QV::ConstraintUnit::abs, 0.0f);
    }
    action->AddConstraint(QV::ConstraintKind::bottom, QV::ConstraintUnit::rel, 58.0f);
    description->AddConstraint(QV::ConstraintKind::top, QV::ConstraintUnit::rel, 55.0f);

    QV::TexturePtr texture = QV::Texture::Create();
    texture->Bind(0);
    // Storage is allocated without data, since the drawing below fills it. It has a single level,
    // so the minifying filter is set to linear: OpenGL's default one expects mipmaps and would
    // leave the texture incomplete.
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, k_panelWidth, k_panelHeight, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    texture->Unbind();
    // The size is recorded by hand because the storage was made with a direct GL call.
    texture->m_width = k_panelWidth;
    texture->m_height = k_panelHeight;
    m_labelFbo.AttachColorTexture(texture);
    glDisable(GL_CULL_FACE);
    int width = k_panelWidth, height = k_panelHeight;
    m_labelFbo.GetSize(width, height);

    QV::GUISurface surface;
    surface.scale = 1.0f;
    surface.aspect = float(width) / float(height);
    surface.width = width;
    surface.height = height;
    surface.pointScale = glm::vec2(1.0f);
    surface.textDPI = glm::ivec2(72, 72); // as the panel is drawn below
    // The layout must precede the drawing and use the same size and text resolution, or the lines
    // would be placed for another panel.
    tree->Layout(surface, 0.0f, false);

    m_labelFbo.Bind();
    glViewport(0, 0, width, height);
    glClear(GL_COLOR_BUFFER_BIT);
    glEnable(GL_BLEND);
    glBlendEquation(GL_FUNC_ADD);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    TextEngine* engine = QV::GUIServices::GetTextEngine();
    engine->SetScreenSize(glm::ivec2(width, height));
    engine->SetDPI(72, 72);
    glm::mat4 transform(1.0f);
    // Undoes the aspect in x: 400 / 88 is about 4.55, and scaling by 88 / 400 = 0.22 brings that
    // half-width back to 1, the edge of the viewport.
    transform[0][0] = float(height) / float(width);
    tree->Draw(transform, false);
    // Must run while the panel's frame buffer is still bound, so that what the engine flushes goes
    // into this texture.
    engine->Flush();
    QV::FBO::BindDefault();
    return texture;
}

void ControllerLabelManager::DrawButtonIcon(const QV::VR::IControllerPtr& controller, Tool* tool,
                                            const std::string& name)
{
    IGeometryRenderer* renderer = m_core ? m_core->GetGeometryRenderer() : nullptr;
    if (!controller || !tool || !renderer)
        return;
    const std::string headset = HeadsetName(HeadsetKind(), true);
    const bool right = IsPrimaryHand(controller);
    // The "_ref_offset" entry is the point on the button itself, where DrawButtonLabel ends its
    // line; the icon is centred there.
    const std::string key =
        headset == "vive" ? "vive_" + name + "_ref_offset" : headset + (right ? "_r_" : "_l_") + name + "_ref_offset";
    // An icon whose place the file does not give is not drawn.
    if (!HasConstant(key))
        return;
    const glm::vec4 at = GetConstant(key);
    const DefaultToolScene* scene = tool->GetScene();
    // Only the secondary hand over the traced "oculus" model is shifted, while DrawActionLabel
    // also shifts every primary panel.
    const float z = headset == "oculus" && scene && scene->UsesTraceModel() && !right ? at.z - k_surfaceShift : at.z;

    // A square of side 0.012 tilted by 50 degrees about x, lifted off the button.
    const float b = 0.0038567258f, c = 0.004596267f, d = 0.0001f;
    // b and c are the half side 0.006 times the cosine and sine of 50 degrees, so the edge from
    // first to third corner is 0.012 long. With at.y = 0 the lower corners lie at y = -0.0037567
    // and the upper one at 0.0039567, d included.
    const glm::vec4 corners[] = {{at.x - 0.006f, at.y - b + d, z - c - d, 1.0f},
                                 {at.x + 0.006f, at.y - b + d, z - c - d, 1.0f},
                                 {at.x - 0.006f, at.y + b + d, z + c - d, 1.0f}};
    for (const glm::vec4& corner : corners)
        renderer->AddVertex(Place(corner, controller->GetTransform(), controller->GetPosition()), 0.0f, 0, 0, 0, 255);

    std::string path;
    if (name == "face")
    {
        // The face button shows the tool's own picture, and only the path is used here. Other
        // icons are looked up by name, for example "menu_icon".
        std::string displayName, description;
        tool->GetDisplayInfo(path, displayName, description);
    }
    else
        path = GetIcon(name + "_icon");
    renderer->SetLabelTexture(QV::TextureManager::GetInstance().GetTexture(path, false), 96, 96, 0, 0);
    renderer->EndAlphaPlanes(false);
}
