#pragma once

// Stand-in for the tool chain until the tool model is built (the issue on the tool chain framework): it keeps
// the controllers a device hands it, by the same rule the tools will need, and counts tool rebuilds. There are no
// tools yet, so button events go nowhere.

#include <list>

#include "MenuStates/IMenuToolchain.h"
#include "QV/VR/QVVR.h"
#include "TsApi.h"

class TS_API Toolchain final : public QV::VRControllerListener, public IMenuToolchain
{
public:
    Toolchain() = default;

    // What the menus ask: slot 0 on both hands, the held controllers, and no tool that could carry the menu.
    int32_t GetActiveSlot(bool) const override { return 0; }
    QV::VR::IControllerPtr GetController() const override { return m_primary; }
    QV::VR::IControllerPtr GetOtherController() const override { return m_secondary; }
    bool GrabWithActiveTool(const QV::VR::IControllerPtr&, const std::shared_ptr<InteractivePoint>&, const glm::mat4&,
                            const glm::vec3&) override
    {
        return false;
    }

    void OnPress(const QV::VR::IControllerPtr&, const QV::VR::IControllerPtr&, QV::VR::IController::Button) override
    {
    }
    void OnUnpress(const QV::VR::IControllerPtr&, const QV::VR::IControllerPtr&,
                   QV::VR::IController::Button) override
    {
    }
    void OnTouch(const QV::VR::IControllerPtr&, const QV::VR::IControllerPtr&, QV::VR::IController::Button) override
    {
    }
    void OnUntouch(const QV::VR::IControllerPtr&, const QV::VR::IControllerPtr&,
                   QV::VR::IController::Button) override
    {
    }
    // A call with the primary and secondary already held is ignored. Otherwise both are kept with the list, the
    // secondary's flag is set and the primary's cleared, and the tools of both hands are rebuilt.
    void SetControllers(std::list<QV::VR::IControllerPtr>* controllers, const QV::VR::IControllerPtr& primary,
                        const QV::VR::IControllerPtr& secondary) override;
    // Rebuilds the tools of both hands for the current device.
    void RebuildTools() { ++m_rebuilds; }

    const QV::VR::IControllerPtr& GetPrimaryController() const { return m_primary; }
    const QV::VR::IControllerPtr& GetSecondaryController() const { return m_secondary; }
    std::list<QV::VR::IControllerPtr>* GetControllerList() const { return m_controllers; }
    int GetRebuildCount() const { return m_rebuilds; }
    int GetSetControllersCount() const { return m_setControllers; }

private:
    std::list<QV::VR::IControllerPtr>* m_controllers = nullptr;
    QV::VR::IControllerPtr m_primary;
    QV::VR::IControllerPtr m_secondary;
    int m_rebuilds = 0;
    int m_setControllers = 0;
};
