#pragma once

// Ending another program by its name, as the headset kiosk does with the runtime's monitor. The name is handed
// on as one argument, never through a shell, so no text of it is ever interpreted. The Linux adapter looks for
// processes of this user whose program name is exactly that name; the scripted double records the requests.

#include <string>
#include <vector>

#include "TsApi.h"

namespace Platform
{
class TS_API IProcessControl
{
public:
    virtual ~IProcessControl() = default;
    // Ends every process named `name` at once (no chance to clean up). False with the reason in `error` when
    // none runs or one could not be ended.
    virtual bool KillByName(const std::string& name, std::string& error) = 0;
};

class TS_API LinuxProcessControl final : public IProcessControl
{
public:
    bool KillByName(const std::string& name, std::string& error) override;
};

class TS_API ScriptedProcessControl final : public IProcessControl
{
public:
    bool KillByName(const std::string& name, std::string& error) override;
    // The answer to give; a false answer comes with `error`.
    void SetAnswer(bool answer, const std::string& error = "")
    {
        m_answer = answer;
        m_error = error;
    }
    const std::vector<std::string>& GetRequests() const { return m_requests; }

private:
    std::vector<std::string> m_requests;
    bool m_answer = true;
    std::string m_error;
};
} // namespace Platform
