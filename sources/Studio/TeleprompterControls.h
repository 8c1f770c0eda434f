#pragma once

// The teleprompter's half of the studio controls the drone director reaches: the calls of the director's tool and
// page on Core's teleprompter. Without a teleprompter the getters answer false and empty and the setters do
// nothing. Frame thread only.

#include <string>
#include <vector>

#include <glm/glm.hpp>

#include "TsApi.h"

class StudioServices;

class TS_API TeleprompterControls
{
public:
    explicit TeleprompterControls(StudioServices* core) : m_core(core) {}

    bool HasTeleprompter() const;
    bool GetTeleprompterVisible() const;
    void SetTeleprompterVisible(bool visible);
    void SetTeleprompterPosition(const glm::vec3& position);
    void SetTeleprompterScrollSpeed(float speed);
    std::vector<std::string> GetScriptNames() const;
    std::string GetCurrentScriptName() const;
    void SetScript(const std::string& name);
    void ReloadScript();
    bool GetShowFullScript() const;
    void SetShowFullScript(bool full);
    glm::vec3 GetTeleprompterPosition() const;
    bool GetAutoScroll() const;
    void ToggleAutoScroll();
    bool IsScrollAtEnd() const;
    void ResetScroll();

private:
    StudioServices* m_core;
};
