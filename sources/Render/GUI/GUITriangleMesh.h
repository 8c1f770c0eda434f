#pragma once

// An element that draws 3-D drawables on a panel ("TriangleMesh" in description files): the avatar mirror
// of the head-up display, avatars on menus. Drawables sit in numbered slots and are drawn in slot order.
//
// Higher layers draw through hooks: a hook set per slot is called right before that slot's Begin with the
// element's colour, the mouth opening and the avatar emotion, so the face drawer and the avatar mouth live
// with their owners and this layer calls nothing above it.
//
// Pointer contract: SetAmplitude stores the address of an int that is read on every draw (value / 8192 is
// the mouth opening); the int must outlive the element or be unset with null. Drawables are not owned.

#include <functional>
#include <map>
#include <memory>

#include <glm/glm.hpp>

#include "Render/GUI/GUIElement.h"
#include "TsApi.h"

namespace QV
{
class Camera;

// The base of what a GUITriangleMesh draws. Begin and End set and reset the GL state that 3-D drawing on a
// panel needs; Render draws.
class TS_API GUIMeshGeometry
{
public:
    GUIMeshGeometry();
    virtual ~GUIMeshGeometry();
    GUIMeshGeometry(const GUIMeshGeometry&) = delete;
    GUIMeshGeometry& operator=(const GUIMeshGeometry&) = delete;

    virtual void Render(const glm::mat4& placement) = 0;
    // With |change| >= 0.5 the own camera is re-aimed from the menu camera: one unit in front of it, looking
    // back at it, 60 degrees, aspect 1. Always: depth buffer cleared, depth test GL_LEQUAL with writes, face
    // culling on (front faces when the cull-front flag is set, else back faces).
    virtual void Begin(float change);
    // Back-face culling selected; face culling and the depth test off.
    virtual void End();
    // The menu camera (not owned).
    virtual void SetCamera(Camera* camera) { m_menuCamera = camera; }

    const glm::mat4& GetTransform() const { return m_transform; }
    void SetTransform(const glm::mat4& transform) { m_transform = transform; }
    bool GetCullFront() const { return m_cullFront != 0; }
    void SetCullFront(bool cullFront) { m_cullFront = cullFront ? 1 : 0; }
    Camera* GetMenuCamera() const { return m_menuCamera; }
    Camera* GetOwnCamera() const { return m_ownCamera.get(); }

private:
    Camera* m_menuCamera = nullptr;
    std::unique_ptr<Camera> m_ownCamera;
    glm::mat4 m_transform{1.0f};
    int m_cullFront = 0;
};

using GUIDrawable = GUIMeshGeometry;

class TS_API GUITriangleMesh : public GUIElement
{
public:
    struct HookArguments
    {
        glm::ivec3 color;    // 0 to 255
        float mouthOpening;  // amplitude / 8192
        int emotion;         // the configuration value "avatarEmotion"
    };
    using Hook = std::function<void(GUIMeshGeometry& geometry, const HookArguments& arguments)>;

    const char* GetClassName() const override { return "TriangleMesh"; }

    // Stores the drawable only when the slot is empty; true when stored.
    bool SetGeometry(GUIMeshGeometry* geometry, int slot);
    GUIMeshGeometry* GetGeometry(int slot) const;
    // Empties a slot (the drawable is not deleted).
    void RemoveGeometry(int slot);

    using GUIElement::SetColor;
    void SetColor(const glm::ivec3& color) { m_meshColor = color; }
    void SetColor(int r, int g, int b) { m_meshColor = glm::ivec3(r, g, b); }
    const glm::ivec3& GetMeshColor() const { return m_meshColor; }
    // The drawables are the original's (not owned by the copy); colour and amplitude are copied.
    GUIElement* CloneSelf() const override;
    void SetAmplitude(const int* amplitude) { m_amplitude = amplitude; }

    void SetHook(int slot, Hook hook);

    // Where the emotion comes from; the default reads the configuration value "avatarEmotion".
    static void SetEmotionSource(std::function<int()> source);

protected:
    void DrawSelf(const glm::mat4& transform) override;

private:
    std::map<int, GUIMeshGeometry*> m_geometries;
    std::map<int, Hook> m_hooks;
    glm::ivec3 m_meshColor{255, 255, 255};
    const int* m_amplitude = nullptr;
    glm::vec4 m_lastPlacement{-1.0f};
};
}  // namespace QV
