#pragma once

// Holds the controllers of a tool's two hands. Inert until the default devices are built: the tool chain hands
// it the device list and both controllers whenever they change, and it keeps nothing.

#include <list>

#include "Toolchain/ToolComponent.h"

class TS_API DefaultToolDevices : public ToolComponent
{
public:
    using ToolComponent::ToolComponent;

    virtual void SetDevices(const std::list<QV::VR::IControllerPtr>& devices, const QV::VR::IControllerPtr& secondary,
                            const QV::VR::IControllerPtr& primary)
    {
        (void)devices;
        (void)secondary;
        (void)primary;
    }
};
