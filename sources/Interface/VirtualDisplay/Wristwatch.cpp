/*
 * Turns the local time into textures on four digit nodes of a model and places that model at the
 * wrist. Init has to run first: until a tree is set, nothing is shown or drawn. Update compares
 * the clock with the last shown hour and minute, SetTransform writes the root matrix, and Draw
 * renders the tree through a list that is filled anew for each call.
 */
#include "Interface/VirtualDisplay/Wristwatch.h"

#include <ctime>
#include <string>

#include "Interface/MenuStates/InterfaceServices.h"
#include "Framework/ConfigSettings/ConfigManager.h"
#include "Platform/Clock.h"
#include "Framework/QVSystem.h"
#include "Render/Scene/QVModel.h"
#include "Render/Scene/QVModelLoader.h"
#include "Render/Scene/QVRenderProxy.h"
#include "Render/Scene/QVSceneNode.h"
#include "Render/Texture/QVTextureManager.h"

namespace
{
// The index is the digit's place: 0 and 1 are the hour's tens and units, 2 and 3 the minute's.
const char* const k_watchDigitNodes[4] = {"segDisplay_0", "segDisplay_1", "segDisplay_2", "segDisplay_3"};
}

Wristwatch::Wristwatch(InterfaceServices* core) : m_core(core), m_renderList(std::make_unique<QV::Model>()) {}

Wristwatch::~Wristwatch() = default;

void Wristwatch::Init()
{
    std::vector<QV::TexturePtr> digits(10);
    for (int i = 0; i < 10; ++i)
        digits[size_t(i)] = QV::TextureManager::GetInstance().GetTexture("7_segment_" + std::to_string(i) + ".pvr", true);
    QV::ModelLoader loader;
    loader.SetMaterialFactory(m_core ? m_core->GetMaterialFactory() : nullptr);
    std::unique_ptr<QV::SceneNode> root(loader.Load("models/Wristwatch/Wristwatch.bdae", false));
    // A missing model file gives an empty tree (the loader reports it): the watch then shows nothing.
    root->BuildMeshes(true);
    Init(std::move(root), std::move(digits));
}

void Wristwatch::Init(std::unique_ptr<QV::SceneNode> model, std::vector<QV::TexturePtr> digits)
{
    m_root = std::move(model);
    m_digits = std::move(digits);
    // ShowDigit indexes this by digit, 0 to 9, without a range check, so there must be ten
    // entries; empty ones are skipped there.
    m_digits.resize(10);
    // A new tree has none of the digits set yet, so the next Update must set all four.
    m_lastHour = m_lastMinute = -1;
    if (!m_root)
        return;
    const std::pair<const char*, glm::vec4> bodies[] = {{"WatchBody", glm::vec4(0.3f, 0.3f, 0.3f, 1.0f)},
                                                        {"WatchBody2", glm::vec4(0.0f, 0.0f, 0.0f, 1.0f)}};
    for (const auto& [name, colour] : bodies)
        if (QV::SceneNode* node = m_root->FindNode(name); node && !node->m_renderProxies.empty())
            node->m_renderProxies.front()->SetColor(colour);
}

glm::vec3 Wristwatch::GetWristOffset(int32_t deviceType, bool primaryHand)
{
    switch (deviceType)
    {
    case 0:
        return primaryHand ? glm::vec3(-0.03f, -0.02f, -0.01f) : glm::vec3(-0.03f, 0.02f, -0.01f);
    case 2:
        return primaryHand ? glm::vec3(-0.03f, -0.15f, 0.0f) : glm::vec3(-0.03f, 0.15f, -0.03f);
    case 3:
        return primaryHand ? glm::vec3(-0.03f, -0.05f, 0.0f) : glm::vec3(-0.03f, 0.05f, 0.0f);
    default:
        return primaryHand ? glm::vec3(-0.02f, -0.06f, 0.0f) : glm::vec3(-0.02f, 0.06f, 0.0f);
    }
}

void Wristwatch::SetTransform(const glm::mat4& wrist)
{
    const glm::vec3 offset = GetWristOffset(m_deviceType, ConfigManager::GetBoolVariable("isPrimaryWristHand"));
    m_transform = wrist;
    // The offset goes through the full wrist matrix, so it turns with the wrist. An unrotated
    // wrist at (1, 2, 3) with the default primary offset puts the watch at (0.98, 1.94, 3).
    m_transform[3] = wrist * glm::vec4(offset, 1.0f);
    if (!m_root)
        return;
    m_root->SetLocalMatrix(m_transform);
    m_root->m_localChanged = true;
    m_root->MarkDirty();
}

glm::mat4 Wristwatch::GetTransform() const
{
    if (m_root && !m_root->m_localMatrices.empty())
        return m_root->m_localMatrices.front();
    // Without a model this still includes the offset added by the last SetTransform; before the
    // first call it is the identity.
    return m_transform;
}

void Wristwatch::ShowDigit(int node, int digit)
{
    QV::SceneNode* target = m_root ? m_root->FindNode(k_watchDigitNodes[node]) : nullptr;
    if (!target || target->m_renderProxies.empty() || !m_digits[size_t(digit)])
        return;
    target->m_renderProxies.front()->SetTexture(m_digits[size_t(digit)]);
}

void Wristwatch::Update()
{
    std::tm now{};
    if (!Platform::LocalTime(now))
        return;
    const int32_t hour = now.tm_hour, minute = now.tm_min;
    if (hour != m_lastHour)
    {
        // From 9 to 10 the tens go from 0 to 1 and are set; from 10 to 11 only the units change.
        if (m_lastHour < 0 || hour / 10 != m_lastHour / 10)
            ShowDigit(0, hour / 10);
        ShowDigit(1, hour % 10);
        m_lastHour = hour;
    }
    if (minute != m_lastMinute)
    {
        if (m_lastMinute < 0 || minute / 10 != m_lastMinute / 10)
            ShowDigit(2, minute / 10);
        ShowDigit(3, minute % 10);
        m_lastMinute = minute;
    }
}

void Wristwatch::Draw()
{
    QV::Camera* camera = m_core ? m_core->GetCamera() : nullptr;
    if (!m_root || !camera)
        return;
    m_renderList->Clear();
    m_renderList->AddNode(m_root.get());
    m_renderList->Draw(*camera);
    m_renderList->Clear();
}
