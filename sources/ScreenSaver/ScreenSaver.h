#pragma once

// Stand-in for the screen saver, until the idle display is built: off unless a test turns it on. While the
// screen saver runs nobody looks through the headset, so the volume is not clipped at the head.

#include "TsApi.h"

class TS_API ScreenSaver
{
public:
    ScreenSaver() = default;
    ScreenSaver(const ScreenSaver&) = delete;
    ScreenSaver& operator=(const ScreenSaver&) = delete;

    bool GetIsScreenSaverOn() const { return m_isOn; }

    void SetIsScreenSaverOnForTest(bool on) { m_isOn = on; }

private:
    bool m_isOn = false;
};
