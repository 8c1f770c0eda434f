/*
 * Keeps the mode it is given; the other calls do nothing.
 */
#include "Presentations/Podium.h"

Podium::Podium(Core*) {}

Podium::~Podium() = default;

void Podium::Update(float) {}

void Podium::Draw(QV::Model*) {}

void Podium::Hide() {}

void Podium::SetMode(int mode)
{
    m_mode = mode;
}
