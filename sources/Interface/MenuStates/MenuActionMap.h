#pragma once

// The action table of a menu page: an ordered map from a GUI action string to its handler. The pages of the tool
// selection, help, mesh review, multiple-choice and survey states hear actions from every view, so an action of
// no handler is usual (the furniture's own); it is logged as a warning with the page's source unit and line, and
// nothing else happens.

#include <functional>
#include <map>
#include <string>

#include "Render/GUI/BasicEvents.h"
#include "Framework/QVAssert.h"

class MenuActionMap
{
public:
    using Handler = std::function<void(const QV::BasicEvents::GUIAction&)>;

    void Bind(const std::string& action, Handler handler) { m_handlers[action] = std::move(handler); }
    void Clear() { m_handlers.clear(); }
    bool Has(const std::string& action) const { return m_handlers.count(action) != 0; }
    size_t Size() const { return m_handlers.size(); }

    // Runs the action's handler; false (and the warning naming `unit` and `line`) when there is none.
    bool Dispatch(const QV::BasicEvents::GUIAction& event, const char* unit, int line) const
    {
        const auto found = m_handlers.find(event.action);
        if (found == m_handlers.end())
        {
            Print(1, "Unknown event: %s", event.action.c_str());
            PrintFunc("File:%s\nline:%d\n", unit, line);
            return false;
        }
        // A copy: the handler may pop its state or rebind the table while it runs.
        const Handler run = found->second;
        run(event);
        return true;
    }

private:
    std::map<std::string, Handler> m_handlers;
};
