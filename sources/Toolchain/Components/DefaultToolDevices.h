#pragma once

// Which controllers belong to which hand, for the components of one tool. The tool chain hands every tool the
// device list and both hand controllers whenever it assigns controllers to hands (SetDevices); the object mover
// and the tools' own logic ask it for their own controller and for the other hand's.
//
// Hand slot 0 is the primary hand and slot 1 the secondary hand (SwapsHandControllers). A hand slot left empty
// by the caller is filled with the first controller of the device list that no slot holds yet.

#include <list>

#include "Toolchain/ToolComponent.h"

class TS_API DefaultToolDevices : public ToolComponent
{
public:
    using ToolComponent::ToolComponent;
    ~DefaultToolDevices() override;

    bool IsInert() const override { return false; }

    // The secondary controller given to SetDevices, else hand slot 1.
    virtual QV::VR::IControllerPtr GetSecondaryController() const;
    // The primary controller given to SetDevices, else hand slot 0.
    virtual QV::VR::IControllerPtr GetPrimaryController() const;
    virtual QV::VR::IControllerPtr GetHandController0() const { return m_handController0; }
    virtual QV::VR::IControllerPtr GetHandController1() const { return m_handController1; }
    virtual void SetDevices(const std::list<QV::VR::IControllerPtr>& devices, const QV::VR::IControllerPtr& secondary,
                            const QV::VR::IControllerPtr& primary);
    virtual bool HasHandController1() const { return m_handController1 != nullptr; }
    // True: hand slot 0 takes the primary controller.
    virtual bool SwapsHandControllers() const { return true; }

    const std::list<QV::VR::IControllerPtr>& GetDeviceList() const { return m_devices; }

private:
    QV::VR::IControllerPtr m_secondaryController;
    QV::VR::IControllerPtr m_primaryController;
    QV::VR::IControllerPtr m_handController0;
    QV::VR::IControllerPtr m_handController1;
    std::list<QV::VR::IControllerPtr> m_devices;
};
