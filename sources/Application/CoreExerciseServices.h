#pragma once

// The services running exercises use, over Core's head-up display, VR selector and event manager and over the
// menu machine (its states, its displays' views and the tool chain the menus know). Missing pieces answer as a
// desktop without a headset, menus or tools would.

#include <memory>

#include "Foundation/LearningModules/Exercise.h"
#include "TsApi.h"

class Core;
class MenuStateMachine;

class TS_API CoreExerciseServices final : public IExerciseServices
{
public:
    CoreExerciseServices(Core* core, MenuStateMachine* menus) : m_core(core), m_menus(menus) {}

    void ShowMessage(const std::string& text, int32_t durationMs, bool flag) override;
    void ShowMessageColored(const std::string& text, int32_t durationMs, glm::vec2 offset, int32_t flag) override;
    void ShowLargeMessage(const std::string& text, int32_t durationMs) override;
    bool UsesHeadset() const override;

    int32_t GetFrontMenuType() const override;
    void PushMenu(int32_t type) override;
    void PopMenu() override;
    bool IsMenuOpen() const override;
    void SetIsMenuOpen(bool open, bool refreshDisplays) override;
    void SetMenuButtonEnabled(bool enabled) override;
    void OnMenuButton() override;
    void ReloadViewerPodium() override;
    bool ShowMultipleChoiceQuestion(std::function<void(const std::string&)> submit,
                                    const std::vector<std::string>& options, const std::string& prompt,
                                    int32_t sequence, int32_t total, const std::string& chosen) override;
    bool ShowSurvey(std::function<void()> completion, const std::vector<std::string>& options,
                    const std::string& prompt) override;
    bool IsViewVisible(int32_t view) const override;
    void SetViewVisible(int32_t view, bool visible) override;
    QV::EventManager* GetEventManager() const override;

    std::string GetHandToolName(bool primary) const override;
    int32_t GetVRState() const override;
    std::string GetControllerModelNumber(bool hand) const override;

private:
    Core* m_core;
    MenuStateMachine* m_menus;
};
