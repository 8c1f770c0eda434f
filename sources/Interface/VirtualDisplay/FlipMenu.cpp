/*
 * Opens four grabbable items when the wrist pose from SetTransform turns palm-up, and turns a grab
 * into a change of a setting, the podium or the microphone. The constructor builds the items from
 * a table and ties each grab point to a Toggle method. Update re-reads states that can change
 * elsewhere, works out m_facing from the pose and places the items; Draw uses those results, so it
 * belongs after Update. Scene, podium and network client are reached through the core, which may
 * be null.
 */
#include "Interface/VirtualDisplay/FlipMenu.h"

#include <algorithm>
#include <cmath>

#include <glm/gtc/matrix_transform.hpp>

#include "Interface/MenuStates/InterfaceServices.h"
#include "Interface/VirtualDisplay/InstancedSpheres.h"
#include "Framework/ConfigSettings/ConfigManager.h"
#include "SceneObjects/GeometryRenderer/IGeometryRenderer.h"
#include "SceneObjects/InteractiveObject/InteractiveObject.h"
#include "SceneObjects/InteractiveObject/ObjectScene.h"
#include "Multiplayer/MultiplayerClient.h"
#include "Media/Presentations/Podium.h"
#include "SceneObjects/ProjectLeaves/DeviceChoiceState.h"
#include "Framework/QVSystem.h"
#include "Render/Scene/QVModel.h"
#include "Render/Scene/QVModelLoader.h"
#include "Render/Scene/QVRenderProxy.h"
#include "Render/Scene/QVSceneNode.h"
#include "Render/TextEngine/LabelTextureFactory.h"
#include "Render/TextEngine/TextEngine.h"
#include "Framework/VRWorldTransform.h"
#include "Multiplayer/StateSync/WorldState.h"

namespace
{
// The off colour equals the initial m_color in the header, so an item looks off before its first
// SetState.
const glm::vec3 k_flipOffColour(0.235f, 0.235f, 0.235f);
const glm::vec3 k_flipOnColour(0.87f, 0.70f, 0.34f);
const glm::vec3 k_flipMutedColour(1.0f, 0.0f, 0.0f);

// A null root or a missing node is ignored, so callers can pass an item's model even when there
// are no graphics and it was never loaded.
void ShowFlipNode(QV::SceneNode* root, const char* name, bool visible)
{
    if (QV::SceneNode* node = root ? root->FindNode(name) : nullptr)
        node->m_visible = visible;
}
} // namespace

// ---- FlipMenuItem ------------------------------------------------------------------------------------------

FlipMenuItem::FlipMenuItem(InterfaceServices* core, const std::string& modelFile)
    : m_core(core), m_grabPoint(std::make_shared<InteractiveFixedPoint>())
{
    // Without graphics m_model stays null. The item can still be placed and grabbed, and code that
    // uses the model has to allow for null.
    if (core && core->HasGraphics())
    {
        QV::ModelLoader loader;
        loader.SetMaterialFactory(core->GetMaterialFactory());
        // A missing file gives an empty tree (the loader reports it): the item then shows its sphere only.
        m_model.reset(loader.Load(modelFile, false));
        m_model->BuildMeshes(true);
        m_model->m_visible = true;
    }
    // The grab radius is fixed here and doesn't follow the growing scale that UpdatePose puts into
    // the render matrix.
    m_grabPoint->SetRadius(FlipMenu::k_radius);
    // Grabbable only once the first update finds the palm up.
    m_grabPoint->m_enabled = false;
    if (ObjectScene* scene = core ? core->GetObjectScene() : nullptr)
        scene->AddObject(m_grabPoint, "Default");
}

// The grab point's callback holds a plain pointer to the menu, so the point must leave the scene
// with its item. The group name has to be the one used when it was added.
FlipMenuItem::~FlipMenuItem()
{
    if (ObjectScene* scene = m_core ? m_core->GetObjectScene() : nullptr)
        scene->RemoveObject(m_grabPoint, "Default");
}

void FlipMenuItem::SetLabel(const std::string& text)
{
    // Stored before the early return, so GetLabel works even when no texture can be made.
    m_label = text;
    LabelTextureFactory* factory = m_core ? m_core->GetLabelTextureFactory() : nullptr;
    TextEngine* engine = TextEngine::GetInstance();
    if (!factory || !engine)
        return;
    // The DPI belongs to the shared text engine. It is set to 72 for measuring and rendering, so
    // the label size doesn't depend on who used the engine last, and is put back afterwards.
    const glm::ivec2 dpi = engine->GetDPI();
    engine->SetDPI(72, 72);
    const int style = engine->GetStyleIndex("ControllerLabel");
    m_labelSize = engine->MeasureText(text, style);
    m_labelTexture = factory->GetLabelTexture(text, glm::vec4(255, 255, 255, 255), glm::vec4(0), style,
                                              &m_labelSize, false);
    engine->SetDPI(dpi.x, dpi.y);
}

// This replaces a colour given by SetColor, so a special colour such as the muted red has to be
// set after the state.
void FlipMenuItem::SetState(bool state)
{
    m_state = state;
    m_color = state ? k_flipOnColour : k_flipOffColour;
}

void FlipMenuItem::UpdatePose(float facing)
{
    // The offset is turned with the wrist and then moved to the base. With no rotation, a base of
    // (1, 1, 1) and an offset of (0, 0, -0.1) give (1, 1, 0.9).
    const glm::vec3 world = glm::vec3(m_baseRotation * glm::vec4(m_offset, 1.0f)) + m_basePosition;
    m_grabPoint->SetPositionAndRotation(world, m_baseRotation);
    glm::mat4 placed = m_baseRotation;
    placed[3] = glm::vec4(world, 1.0f);
    const float g = FlipMenu::GrowFactor(facing);
    // The scale is applied last and on the right, so the item grows about its own centre and its
    // distance from the wrist stays the same.
    m_renderMatrix = glm::scale(placed, glm::vec3(g));
}

void FlipMenuItem::Draw(QV::Model* renderList)
{
    const glm::vec3 world(m_renderMatrix[3]);
    IGeometryRenderer* geometry = m_core ? m_core->GetGeometryRenderer() : nullptr;
    if (!m_label.empty() && geometry && m_labelTexture)
    {
        // The offsets use the unscaled rotation, so the label keeps its distance from the item's
        // centre while the model is still growing.
        const glm::vec3 at = world + 0.04f * glm::vec3(m_baseRotation[1]) - 0.02f * glm::vec3(m_baseRotation[2]);
        geometry->AddVertex(at, 0.0005f, 255, 255, 255, 255);
        geometry->SetLabelTexture(m_labelTexture, m_labelSize.x, m_labelSize.y, m_labelSize.x / 2,
                                  m_labelSize.y / 2);
        geometry->EndBillboards();
    }
    QV::Camera* camera = m_core ? m_core->GetCamera() : nullptr;
    if (m_model && renderList && camera)
    {
        // The matrix changes with the wrist, so the tree is marked as changed before it is drawn.
        m_model->SetLocalMatrix(m_renderMatrix);
        m_model->m_localChanged = true;
        m_model->MarkDirty();
        for (size_t i = 0; i < m_model->GetChildCount(); ++i)
        {
            // Just the first proxy of each direct child is tinted; deeper nodes keep their own
            // colours.
            QV::SceneNode* child = m_model->GetChild(i);
            if (!child->m_renderProxies.empty())
                child->m_renderProxies.front()->SetColor(glm::vec4(0.5f, 0.5f, 0.5f, 1.0f));
        }
        // The list is shared by the items. Clearing it first keeps other nodes out of this draw,
        // and clearing it afterwards leaves no pointer in it to a tree that this item owns.
        renderList->Clear();
        renderList->AddNode(m_model.get());
        renderList->Draw(*camera);
        renderList->Clear();
    }
    // The instanced sphere is of radius 1: an item's sphere shows its grab radius.
    if (IInstancedSpheres* spheres = m_core ? m_core->GetInstancedSpheres() : nullptr)
    {
        // A hover by either hand brightens the sphere by half: the off grey goes from 0.235 to
        // 0.3525. The alpha stays at 0.275, so the model remains visible inside.
        const bool hovered = m_grabPoint->m_hoveredFirst || m_grabPoint->m_hoveredSecond;
        spheres->AddInstance(m_renderMatrix * glm::scale(glm::mat4(1.0f), glm::vec3(FlipMenu::k_radius)),
                             glm::vec4(m_color * (hovered ? 1.5f : 1.0f), 0.275f));
    }
}

// ---- FlipMenu ----------------------------------------------------------------------------------------------

FlipMenu::FlipMenu(InterfaceServices* core) : m_core(core)
{
    struct Entry
    {
        const char* key;
        const char* model;
        const char* label;
        glm::vec3 offset;
        void (FlipMenu::*action)();
    };
    // The offsets are in the turned wrist frame that Update builds, 0.1 from the centre along two
    // axes. A new entry also needs its own branch in the loop below, because the last branch
    // treats every remaining key as the mute item.
    const Entry entries[] = {
        {"GrabMove", "models/FlipMenu/Hand.bdae", "Grab-To-Move", {0.0f, 0.0f, -0.1f}, &FlipMenu::ToggleGrabMove},
        {"Podium", "models/FlipMenu/Podium.bdae", "Podium", {0.0f, 0.0f, 0.1f}, &FlipMenu::TogglePodium},
        {"CutSurfaces", "models/FlipMenu/Cut.bdae", "Cut Surfaces", {0.1f, 0.0f, 0.0f},
         &FlipMenu::ToggleCutSurfaces},
        {"Mute", "models/Microphone/Microphone.bdae", "Mute/Unmute", {-0.1f, 0.0f, 0.0f}, &FlipMenu::ToggleMute},
    };
    for (const Entry& entry : entries)
    {
        auto item = std::make_unique<FlipMenuItem>(core, entry.model);
        item->m_offset = entry.offset;
        const std::string key = entry.key;
        if (key == "GrabMove")
            item->SetState(m_grabToMove);
        else if (key == "Podium")
            item->SetState(IsPodiumVisible());
        else if (key == "CutSurfaces")
            item->SetState(ConfigManager::GetBoolVariable("cutMesh"));
        else
            item->SetState(IsMuted());
        item->SetLabel(entry.label);
        // The plain `this` is enough because the menu owns the items and can't be copied or moved.
        item->GetGrabPoint()->SetGrabCallback([this, action = entry.action] { (this->*action)(); });
        m_items[key] = std::move(item);
    }
}

FlipMenu::~FlipMenu() = default;

// The pointer stays owned by the menu. The methods here that pass one of the four built-in keys
// skip the null check, since the constructor creates all four.
FlipMenuItem* FlipMenu::GetItem(const std::string& key) const
{
    auto found = m_items.find(key);
    return found == m_items.end() ? nullptr : found->second.get();
}

bool FlipMenu::IsMirrorMode() const
{
    StateSync::WorldState* world = m_core ? m_core->GetWorldState() : nullptr;
    return world && world->IsMirrorModeEnabled();
}

bool FlipMenu::IsMuted() const
{
    // With no multiplayer client nothing counts as muted.
    MultiplayerClient* client = m_core ? m_core->GetMultiplayerClient() : nullptr;
    return client && client->GetIsMuted();
}

// Without a podium (no graphics) it counts as hidden.
bool FlipMenu::IsPodiumVisible() const
{
    Podium* podium = m_core ? m_core->GetPodium() : nullptr;
    return podium && podium->GetIsVisible();
}

void FlipMenu::RefreshGrabMove()
{
    FlipMenuItem* item = GetItem("GrabMove");
    // Mirror mode only masks the flag. m_grabToMove keeps its value, so a refresh after mirror
    // mode ends brings the earlier choice back.
    const bool state = m_grabToMove && !IsMirrorMode();
    item->SetState(state);
    ShowFlipNode(item->GetModel(), "Open", !state);
    ShowFlipNode(item->GetModel(), "Closed", state);
}

// Changes the look alone and runs no action. For "Podium" and "CutSurfaces" the next Update
// replaces the value with the real one.
void FlipMenu::SetItemState(const std::string& key, bool state)
{
    if (FlipMenuItem* item = GetItem(key))
        item->SetState(state);
}

void FlipMenu::ToggleGrabMove()
{
    // The item shows off in mirror mode, so a grab is ignored rather than changing a flag the user
    // can't see.
    if (IsMirrorMode())
        return;
    m_grabToMove = !m_grabToMove;
    FlipMenuItem* item = GetItem("GrabMove");
    item->SetState(m_grabToMove);
    ShowFlipNode(item->GetModel(), "Open", !m_grabToMove);
    ShowFlipNode(item->GetModel(), "Closed", m_grabToMove);
}

void FlipMenu::TogglePodium()
{
    if (Podium* podium = m_core ? m_core->GetPodium() : nullptr)
        podium->SetIsVisible(!podium->GetIsVisible());
    // Read back from the podium instead of assumed, so without a podium the item stays off.
    GetItem("Podium")->SetState(IsPodiumVisible());
}

void FlipMenu::ToggleCutSurfaces()
{
    const bool cut = !ConfigManager::GetBoolVariable("cutMesh");
    // Saves the configuration and runs the variable-changed callback.
    ConfigManager::SetBoolVariable("cutMesh", cut);
    // The other participants are told after the local setting has changed.
    if (MultiplayerClient* client = m_core ? m_core->GetMultiplayerClient() : nullptr)
        client->UpdateCutMeshes(cut);
    GetItem("CutSurfaces")->SetState(ConfigManager::GetBoolVariable("cutMesh"));
}

void FlipMenu::ToggleMute()
{
    // In demo mode the microphone can't be switched from the menu.
    if (ConfigManager::GetBoolVariable("demoMode"))
        return;
    MultiplayerClient* client = m_core ? m_core->GetMultiplayerClient() : nullptr;
    if (!client)
        return;
    client->SetIsMuted(!client->GetIsMuted());
    FlipMenuItem* item = GetItem("Mute");
    item->SetState(client->GetIsMuted());
    // Has to follow SetState, which would otherwise leave the muted item in the ordinary on
    // colour.
    item->SetColor(client->GetIsMuted() ? k_flipMutedColour : k_flipOffColour);
}

float FlipMenu::FacingAmount(const glm::mat4& wrist, const glm::mat4& world)
{
    // The half turn about Y leaves the Y axis alone and the quarter turn about Z takes it to minus
    // X, so the palm direction is the wrist's negative X axis. It is compared with the world's Z
    // axis: in an identity world, a wrist whose X axis points along -Z gives 1.
    const glm::mat4 flipped = WithoutTranslation(wrist) *
                              glm::rotate(glm::mat4(1.0f), glm::half_pi<float>(), glm::vec3(0, 0, 1)) *
                              glm::rotate(glm::mat4(1.0f), glm::pi<float>(), glm::vec3(0, 1, 0));
    const glm::vec3 up(world[2]), palm(flipped[1]);
    // Normalizing a zero vector would give NaN; a degenerate pose counts as not facing instead.
    if (glm::length(up) == 0.0f || glm::length(palm) == 0.0f)
        return 0.0f;
    return glm::dot(glm::normalize(up), glm::normalize(palm));
}

float FlipMenu::GrowFactor(float facing)
{
    // A facing of 0.8 gives 0, 0.85 gives 0.5, and 0.9 or more gives 1. Below 0.8 the result is
    // negative, which Draw never shows because m_facing is false there.
    return std::min(10.0f * (facing - 0.8f), 1.0f);
}

void FlipMenu::Update()
{
    FlipMenuItem* mute = GetItem("Mute");
    mute->SetColor(IsMuted() ? k_flipMutedColour : k_flipOffColour);
    GetItem("CutSurfaces")->SetState(ConfigManager::GetBoolVariable("cutMesh"));
    GetItem("Podium")->SetState(IsPodiumVisible());

    // m_facing still holds the previous Update's result here, so grabbing follows the palm one
    // Update later.
    for (auto& [key, item] : m_items)
        item->GetGrabPoint()->m_enabled = m_facing && m_enabled;

    // Clearing m_facing on the way out keeps Draw from showing items at an old pose.
    if (!m_enabled || !m_core || !DeviceChoice::UsesVirtualDisplay(DeviceChoice::StateOf(m_core)))
    {
        m_facing = false;
        return;
    }
    QV::VRWorldTransform* worldTransform = m_core->GetVRWorldTransform();
    const glm::mat4 world = worldTransform ? worldTransform->GetMatrix() : glm::mat4(1.0f);
    // The same turn as in FacingAmount, so the Y axis of this frame is the palm direction. The two
    // must change together.
    const glm::mat4 rotation = WithoutTranslation(m_transform) *
                               glm::rotate(glm::mat4(1.0f), glm::half_pi<float>(), glm::vec3(0, 0, 1)) *
                               glm::rotate(glm::mat4(1.0f), glm::pi<float>(), glm::vec3(0, 1, 0));
    const float facing = FacingAmount(m_transform, world);
    // The threshold is the zero point of GrowFactor, so the items appear at size zero instead of
    // popping in. A cosine of 0.8 is a tilt of about 37 degrees from straight up.
    m_facing = facing > 0.8f;
    const glm::vec3 up = glm::length(glm::vec3(rotation[1])) > 0.0f ? glm::normalize(glm::vec3(rotation[1]))
                                                                     : glm::vec3(0.0f);
    // The centre of the cross floats 0.031 off the wrist on the palm side.
    const glm::vec3 base = glm::vec3(m_transform[3]) + 0.031f * up;
    for (auto& [key, item] : m_items)
    {
        item->m_baseRotation = rotation;
        item->m_basePosition = base;
        item->UpdatePose(facing);
    }
}

void FlipMenu::Draw(QV::Model* renderList)
{
    if (!m_facing || !m_enabled)
        return;
    FlipMenuItem* mute = GetItem("Mute");
    // The sign is set just before drawing, so it matches the mute state of this frame.
    ShowFlipNode(mute->GetModel(), "MicSign", IsMuted());
    for (auto& [key, item] : m_items)
        item->Draw(renderList);
}
