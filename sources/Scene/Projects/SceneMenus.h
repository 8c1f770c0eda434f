#pragma once

// What the projects ask of the in-room interface above them: the menu state machine, the tablet and the screen
// saver. Core hands out one ISceneMenus, which the interface layer implements over Core's menus, tablet and
// screen saver; without one of them its calls do nothing and its questions answer "no".

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include <glm/glm.hpp>

#include "TsApi.h"

class TS_API ISceneMenus
{
public:
    virtual ~ISceneMenus() = default;

    // The menus: whether the menu of the given type is on top, and the rebuilds a project's change asks for.
    virtual bool IsMenuState(int32_t type) const = 0;
    virtual bool IsProjectBaseState() const = 0;
    virtual void RefreshProjectBaseState() = 0;
    virtual void SetAreHiddenToolsDirty(bool dirty) = 0;
    virtual void ReloadWristMenu(int32_t channelCount, bool attachedProjectExists) = 0;
    virtual void SetShouldRegenerateNarratorMenu() = 0;

    // The tablet: whether there is one, the open tab (-1 while it is closed), and the analysis results it shows.
    virtual bool HasTablet() const = 0;
    virtual int32_t OpenTabletTab() const = 0;
    virtual void SetTabletHistogram(const std::vector<glm::vec4>& bins, const glm::mat4& colours) = 0;
    virtual void SetTabletAverageIntensities(const std::array<std::optional<double>, 4>& averages,
                                             const glm::mat4& colours) = 0;
    virtual void SetTabletPorosity(float fraction) = 0;
    virtual void SetTabletColocalization(const glm::vec2& fractions) = 0;

    virtual bool IsScreenSaverOn() const = 0;
};
