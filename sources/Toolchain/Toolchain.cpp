#include "Toolchain/Toolchain.h"

void Toolchain::SetControllers(std::list<QV::VR::IControllerPtr>* controllers,
                               const QV::VR::IControllerPtr& primary, const QV::VR::IControllerPtr& secondary)
{
    if (primary == m_primary && secondary == m_secondary)
        return;
    ++m_setControllers;
    m_controllers = controllers;
    m_primary = primary;
    m_secondary = secondary;
    if (m_secondary)
        m_secondary->m_secondary = true;
    if (m_primary)
        m_primary->m_secondary = false;
    RebuildTools();
}
