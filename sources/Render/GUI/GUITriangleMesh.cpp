#include "Render/GUI/GUITriangleMesh.h"

#include <epoxy/gl.h>

#include <cmath>

#include "Framework/ConfigSettings/ConfigManager.h"
#include "Render/GUI/GUIRenderer.h"
#include "Render/Scene/QVCamera.h"

namespace QV
{
namespace
{
std::function<int()>& EmotionSource()
{
    static std::function<int()> s_source = [] { return ConfigManager::GetIntVariable("avatarEmotion"); };
    return s_source;
}
}  // namespace

GUIMeshGeometry::GUIMeshGeometry() : m_ownCamera(std::make_unique<Camera>()) {}
GUIMeshGeometry::~GUIMeshGeometry() = default;

void GUIMeshGeometry::Begin(float change)
{
    if (std::fabs(change) >= 0.5f && m_menuCamera != nullptr)
    {
        // One unit in front of the menu camera, looking back at it.
        *m_ownCamera = *m_menuCamera;
        m_ownCamera->SetLookAtMode(false);
        const glm::vec3 direction = m_menuCamera->GetDirection();
        m_ownCamera->SetPosition(m_menuCamera->GetPosition() + direction);
        m_ownCamera->SetDirection(-direction);
        m_ownCamera->SetUp(m_menuCamera->GetUp());
        m_ownCamera->SetPerspective(60.0f, 1.0f);
        m_ownCamera->Update();
    }
    glClear(GL_DEPTH_BUFFER_BIT);
    glDepthFunc(GL_LEQUAL);
    glDepthMask(GL_TRUE);
    glCullFace(m_cullFront ? GL_FRONT : GL_BACK);
    glEnable(GL_DEPTH_TEST);
    glEnable(GL_CULL_FACE);
}

void GUIMeshGeometry::End()
{
    glCullFace(GL_BACK);
    glDisable(GL_CULL_FACE);
    glDisable(GL_DEPTH_TEST);
}

bool GUITriangleMesh::SetGeometry(GUIMeshGeometry* geometry, int slot)
{
    if (geometry == nullptr || m_geometries.count(slot) != 0)
        return false;
    m_geometries[slot] = geometry;
    return true;
}

GUIMeshGeometry* GUITriangleMesh::GetGeometry(int slot) const
{
    const auto found = m_geometries.find(slot);
    return found == m_geometries.end() ? nullptr : found->second;
}

void GUITriangleMesh::RemoveGeometry(int slot) { m_geometries.erase(slot); }

void GUITriangleMesh::SetHook(int slot, Hook hook)
{
    if (hook)
        m_hooks[slot] = std::move(hook);
    else
        m_hooks.erase(slot);
}

void GUITriangleMesh::SetEmotionSource(std::function<int()> source) { EmotionSource() = std::move(source); }

void GUITriangleMesh::DrawSelf(const glm::mat4& transform)
{
    GUIElement::DrawSelf(transform);
    if (m_geometries.empty())
        return;
    const glm::vec2 centre = GetLayoutCentre();
    const glm::vec2 half = GetLayoutHalfSize();
    // The panel: the unit square mapped onto the element's rectangle, then through the view's transform.
    glm::mat4 placement = transform;
    placement = placement * glm::mat4(glm::vec4(half.x, 0, 0, 0), glm::vec4(0, half.y, 0, 0),
                                      glm::vec4(0, 0, std::min(half.x, half.y), 0), glm::vec4(centre, 0, 1));
    // The drawables re-aim their cameras only when the panel moved or changed size.
    const glm::vec4 now(centre, half);
    const float change = now == m_lastPlacement ? 0.0f : 1.0f;
    m_lastPlacement = now;
    const float mouth = m_amplitude != nullptr ? static_cast<float>(*m_amplitude) * (1.0f / 8192.0f) : 0.0f;
    IGUIRenderer* renderer = GUIServices::GetRenderer();
    bool emotionRead = false;
    int emotion = 0;
    // A copy: a hook may add or remove drawables.
    const std::map<int, GUIMeshGeometry*> geometries = m_geometries;
    for (const auto& [slot, geometry] : geometries)
    {
        const auto hook = m_hooks.find(slot);
        if (hook != m_hooks.end())
        {
            if (!emotionRead)
            {
                emotion = EmotionSource() ? EmotionSource()() : 0;
                emotionRead = true;
            }
            hook->second(*geometry, HookArguments{m_meshColor, mouth, emotion});
        }
        if (renderer != nullptr)
            renderer->DrawDrawable(*this, slot, placement);
        geometry->Begin(change);
        geometry->Render(placement);
        geometry->End();
    }
}
GUIElement* GUITriangleMesh::CloneSelf() const
{
    auto* copy = new GUITriangleMesh();
    copy->CopyBaseFrom(*this);
    copy->m_geometries = m_geometries;
    copy->m_hooks = m_hooks;
    copy->m_meshColor = m_meshColor;
    copy->m_amplitude = m_amplitude;
    return copy;
}
}  // namespace QV
