#pragma once

// The presenter's desk in a headset: a half ring in front of the presenter with a row of buttons, the handles of
// the teleprompter and the studio camera, and the slides around it. Two modes: recorder (1) and viewer (0).
// Core owns the one podium; the frame update calls Update, the frame drawing calls Draw while a headset is in
// use and the podium is visible; the hand flip menu and the voice commands show and hide it.
//
// Until the presentation studio is built (its own issue), the podium keeps its visible flag and its mode and
// has nothing to show: no models, no buttons, no handles, no previews.

#include <cstdint>

#include "TsApi.h"

class Core;

namespace QV
{
class Model;
}

class TS_API Podium
{
public:
    explicit Podium(Core* core);
    ~Podium();
    Podium(const Podium&) = delete;
    Podium& operator=(const Podium&) = delete;

    // The per-frame step; dt in seconds.
    void Update(float dt);
    // Draws the half ring and the buttons through the frame's model renderer.
    void Draw(QV::Model* model);
    // Hides everything the podium shows; the visible flag is kept.
    void Hide();

    // Whether the podium is wanted; Update shows or hides it accordingly. Hidden at first.
    bool GetIsVisible() const { return m_visible; }
    void SetIsVisible(bool visible) { m_visible = visible; }

    // 1 recorder (the first mode), 0 viewer; other values are only kept.
    int GetMode() const { return m_mode; }
    void SetMode(int mode);

private:
    int32_t m_mode = 1;
    bool m_visible = false;
};
