#pragma once

// The in-room interface as the projects see it (see Scene/Projects/SceneMenus.h), over Core's menu state machine,
// tablet and screen saver. Core makes one for itself and hands it out.

#include "Scene/Projects/SceneMenus.h"
#include "TsApi.h"

class InterfaceServices;

class TS_API CoreSceneMenus final : public ISceneMenus
{
public:
    explicit CoreSceneMenus(InterfaceServices* core) : m_core(core) {}

    bool IsMenuState(int32_t type) const override;
    bool IsProjectBaseState() const override;
    void RefreshProjectBaseState() override;
    void SetAreHiddenToolsDirty(bool dirty) override;
    void ReloadWristMenu(int32_t channelCount, bool attachedProjectExists) override;
    void SetShouldRegenerateNarratorMenu() override;
    bool HasTablet() const override;
    int32_t OpenTabletTab() const override;
    void SetTabletHistogram(const std::vector<glm::vec4>& bins, const glm::mat4& colours) override;
    void SetTabletAverageIntensities(const std::array<std::optional<double>, 4>& averages, const glm::mat4& colours) override;
    void SetTabletPorosity(float fraction) override;
    void SetTabletColocalization(const glm::vec2& fractions) override;
    bool IsScreenSaverOn() const override;

private:
    InterfaceServices* m_core;
};
