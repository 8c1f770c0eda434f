#pragma once

// Rotary dials on a touchpad or thumbstick: circular thumb motion turns a selection over a fixed number of
// items. The owning tool sets the counts, flags, requested page and callback, sets `thumbActive` while the thumb
// is on the pad, calls Update once per frame while the tool is active, and reads the values, items and flip
// angle. Angles are radians; counter-clockwise thumb motion turns the dial forward.
//
// A dual dial holds two dials driven by one thumb: `page` (0 or 1) is the dial the thumb turns. A requested
// page flips over: the flip angle moves by 0.1 per update towards pi (odd page) or 0, and the page changes in
// the update where the angle crosses pi / 2.

#include <cstdint>
#include <functional>

#include <glm/glm.hpp>

#include "Render/VR/QVVR.h"
#include "TsApi.h"

struct TS_API TouchpadDial
{
    float value = 0.0f;
    float velocity = 0.0f;
    int32_t itemCount = 1;
    int32_t currentItem = 0;
    bool inertia = false;
    bool wrap = false;
    bool moved = false;
    float delta = 0.0f;
    bool thumbActive = false;
    glm::vec2 lastDirection{0.0f};
    int32_t page = 0;
    int32_t requestedPage = 0;
    float flipAngle = 0.0f;
    std::function<void()> itemChanged;

    static void Update(TouchpadDial& dial, const QV::VR::IControllerPtr& controller, float dt);
};

struct TS_API TouchpadDualDial
{
    float values[2] = {0.0f, 0.0f};
    float velocities[2] = {0.0f, 0.0f};
    int32_t itemCounts[2] = {1, 1};
    int32_t currentItems[2] = {0, 0};
    bool inertia[2] = {false, false};
    bool wrap = false;
    bool moved = false;
    float delta = 0.0f;
    bool thumbActive = false;
    glm::vec2 lastDirection{0.0f};
    int32_t page = 0;
    int32_t requestedPage = 0;
    float flipAngle = 0.0f;
    std::function<void()> itemChanged;

    static void Update(TouchpadDualDial& dial, const QV::VR::IControllerPtr& controller, float dt);
};
