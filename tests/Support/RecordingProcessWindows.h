#pragma once

// A process-window layer for tests without a window system: windows are numbered handles with a visible flag;
// every call that changes something is recorded as a line ("hide 2", "show 1", "open console", "close console").
// OpenConsole can bring up windows of its own (AddOnConsole), as a console window appears beside the hidden ones.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "Platform/ProcessWindows.h"

namespace TestSupport
{
class RecordingProcessWindows final : public Platform::IProcessWindows
{
public:
    static Platform::WindowHandle Handle(int number) { return reinterpret_cast<Platform::WindowHandle>(intptr_t(number)); }

    void Add(int number, bool visible) { m_windows.push_back({number, visible}); }
    // A window that OpenConsole makes visible (and adds when it is not yet there).
    void AddOnConsole(int number) { m_consoleWindows.push_back(number); }

    std::vector<Platform::WindowHandle> List() override
    {
        std::vector<Platform::WindowHandle> handles;
        for (const auto& [number, visible] : m_windows)
            handles.push_back(Handle(number));
        return handles;
    }
    bool IsVisible(Platform::WindowHandle window) override
    {
        const Window* found = Find(window);
        return found && found->second;
    }
    void Hide(Platform::WindowHandle window) override { Set(window, false, "hide "); }
    void Show(Platform::WindowHandle window) override { Set(window, true, "show "); }
    void OpenConsole() override
    {
        m_calls.push_back("open console");
        for (int number : m_consoleWindows)
        {
            if (Window* found = Find(Handle(number)))
                found->second = true;
            else
                m_windows.push_back({number, true});
        }
    }
    void CloseConsole() override { m_calls.push_back("close console"); }

    // The numbers of the visible windows, in list order.
    std::vector<int> Visible() const
    {
        std::vector<int> numbers;
        for (const auto& [number, visible] : m_windows)
            if (visible)
                numbers.push_back(number);
        return numbers;
    }
    const std::vector<std::string>& Calls() const { return m_calls; }
    void ClearCalls() { m_calls.clear(); }

private:
    using Window = std::pair<int, bool>;

    Window* Find(Platform::WindowHandle window)
    {
        for (Window& entry : m_windows)
            if (Handle(entry.first) == window)
                return &entry;
        return nullptr;
    }
    void Set(Platform::WindowHandle window, bool visible, const char* verb)
    {
        m_calls.push_back(verb + std::to_string(intptr_t(window)));
        if (Window* found = Find(window))
            found->second = visible;
    }

    std::vector<Window> m_windows;
    std::vector<int> m_consoleWindows;
    std::vector<std::string> m_calls;
};
} // namespace TestSupport
