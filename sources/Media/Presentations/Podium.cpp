/*
 * Stores the podium's mode and passes calls on to the desk, if one is installed; SetMode stores
 * the mode before the desk hears of it.
 */
#include "Media/Presentations/Podium.h"

Podium::~Podium()
{
    m_desk.reset();
}

void Podium::SetDesk(std::unique_ptr<IPodiumDesk> desk)
{
    m_desk = std::move(desk);
}

void Podium::Update(float dt)
{
    if (m_desk)
        m_desk->Update(dt);
}

void Podium::Draw(QV::Model* model)
{
    if (m_desk)
        m_desk->Draw(model);
}

void Podium::Hide()
{
    if (m_desk)
        m_desk->Hide();
}

void Podium::SetMode(int mode)
{
    m_mode = mode;
    if (m_desk)
        m_desk->ModeChanged(mode);
}
