/*
 * Stores the controllers of both hands and fills empty hand slots from the device list. SetDevices
 * writes the given controllers first and the slots after them; the getters fall back to a slot
 * when no controller was given for that hand.
 */
#include "Toolchain/Components/DefaultToolDevices.h"

DefaultToolDevices::~DefaultToolDevices() = default;

QV::VR::IControllerPtr DefaultToolDevices::GetSecondaryController() const
{
    return m_secondaryController ? m_secondaryController : m_handController1;
}

QV::VR::IControllerPtr DefaultToolDevices::GetPrimaryController() const
{
    return m_primaryController ? m_primaryController : m_handController0;
}

void DefaultToolDevices::SetDevices(const std::list<QV::VR::IControllerPtr>& devices,
                                    const QV::VR::IControllerPtr& secondary, const QV::VR::IControllerPtr& primary)
{
    // GetDeviceList hands out this same list, so a caller may pass it back; the copy is then
    // skipped.
    if (&devices != &m_devices)
        m_devices = devices;
    m_secondaryController = secondary;
    m_primaryController = primary;
    if (SwapsHandControllers())
    {
        m_handController0 = m_primaryController;
        m_handController1 = m_secondaryController;
    }
    else
    {
        m_handController0 = m_secondaryController;
        m_handController1 = m_primaryController;
    }
    // Hand slots the caller left empty take the first controllers of the list that no slot holds yet.
    for (const QV::VR::IControllerPtr& device : m_devices)
    {
        if (!device || device->GetKind() != 2)
            continue;
        // Comparing with the other slot keeps one controller from filling both hands.
        if (!m_handController0 && device != m_handController1)
            m_handController0 = device;
        else if (!m_handController1 && device != m_handController0)
            m_handController1 = device;
    }
}
