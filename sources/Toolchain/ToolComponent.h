#pragma once

// The base of every tool component: scenes, devices, menu actions, object movers, pointers, radial menus, each
// tool's logic and its menu. A component belongs to one Tool (a plain pointer: the tool's component vector owns
// the component), and answers the controller events of that tool in the order of its input mode and priority
// (Tool::ForEachComponent). Every concrete class is registered by its class name (ToolchainRegistry) and has a
// constructor whose only argument is the owning tool; the factory sets input mode and priority afterwards.

#include <cstdint>

#include <glm/glm.hpp>

#include "Render/VR/QVVR.h"
#include "TsApi.h"

namespace pugi
{
class xml_node;
}
class Tool;
class DefaultToolScene;
class DefaultToolDevices;
class LinePointerComponent;
class VoxelProject;
namespace StateSync
{
class WorldState;
}

class TS_API ToolComponent
{
public:
    // Input modes: an "always" component sees every event; a "queue" component only while no earlier one
    // consumed it.
    static constexpr int32_t k_queue = 0;
    static constexpr int32_t k_always = 1;

    explicit ToolComponent(Tool* owner) : m_owner(owner) {}
    ToolComponent(const ToolComponent&) = delete;
    ToolComponent& operator=(const ToolComponent&) = delete;

    // Controller events; true when the component consumed the event.
    virtual bool OnPress(QV::VR::IControllerPtr controller, QV::VR::IControllerPtr other,
                         QV::VR::IController::Button button);
    virtual bool OnUnpress(QV::VR::IControllerPtr controller, QV::VR::IControllerPtr other,
                           QV::VR::IController::Button button);
    virtual bool OnTouch(QV::VR::IControllerPtr controller, QV::VR::IControllerPtr other,
                         QV::VR::IController::Button button);
    virtual bool OnUntouch(QV::VR::IControllerPtr controller, QV::VR::IControllerPtr other,
                           QV::VR::IController::Button button);
    virtual void OnTwoControllers(QV::VR::IControllerPtr first, QV::VR::IControllerPtr second);
    virtual ~ToolComponent();
    // The component's element of "Toolchain.xml"; the document is gone after loading, so keep copies.
    virtual void LoadParameters(const pugi::xml_node& node);
    virtual void Update(float dt);
    // An inert scene is neither initialised nor drawn.
    virtual bool IsInert() const { return true; }
    // True when the tool cannot be used in the current context (the menus grey it out).
    virtual bool IsUnavailable() const { return false; }
    // What a tool draws for another user holding it, beyond its scene: called on the components of the tool the
    // tool chain keeps for other users, after the owner's controller was posed at that user's hand. `slot` is
    // the user's slot in the room's shared state, whose fields come from the peer and are checked before use.
    virtual void DrawForPeer(const StateSync::WorldState& world, int slot);

    int32_t GetInputMode() const { return m_inputMode; }
    int32_t GetPriority() const { return m_priority; }
    void SetInputMode(int32_t mode) { m_inputMode = mode; }
    void SetPriority(int32_t priority) { m_priority = priority; }
    Tool* GetOwner() const { return m_owner; }

    // The owner's components of these kinds, or null.
    DefaultToolScene* GetScene() const;
    DefaultToolDevices* GetDevices() const;
    LinePointerComponent* GetLinePointer() const;

    // The current project of the owner's core: the attached one while it is current, else the bound one; null
    // without either.
    VoxelProject* GetCurrentProject() const;
    // Whether a second (attached) project is bound beside the current bound one, so that box edits go to both.
    bool HasBoundSecondProject() const;
    // The point 0.07 in front of the controller, in room space.
    glm::vec3 GetPointerTip(const QV::VR::IControllerPtr& controller) const;
    // The same point in the current project's coordinates; (0, 0, 0) without a current project.
    glm::vec3 GetPointerTipInProject(const QV::VR::IControllerPtr& controller) const;
    // Draws the controller's pointing ray from 0.05 to `length` (1000 when not above 0) along its pointing axis,
    // through the geometry renderer; with `share` the line also goes to the other users.
    void DrawControllerRay(const QV::VR::IControllerPtr& controller, float length, float width,
                           const glm::ivec3& colour, bool share) const;

private:
    int32_t m_inputMode = k_always;
    int32_t m_priority = 0;
    Tool* m_owner;
};
