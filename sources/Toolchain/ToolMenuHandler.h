#pragma once

// The base of the per-tool menu components: a tool component that also listens to the GUI actions and the
// button presses of its own menu. The menus subscribe both listener parts with the menu's event mask when they
// show the tool; the listener parts withdraw their subscriptions when the handler is destroyed.

#include <memory>
#include <string>
#include <vector>

#include <glm/glm.hpp>

#include "Render/GUI/EventManager.h"
#include "Toolchain/ToolComponent.h"

namespace QV
{
class GUIElement;
}

// A listener of GUIPress events whose handler is OnGUIPress (beside GUIActionListener's OnGUIAction, without
// the two OnEvent overloads hiding each other).
class TS_API ToolGUIPressListener : public QV::EventListener<QV::BasicEvents::GUIPress>
{
public:
    virtual void OnGUIPress(const QV::BasicEvents::GUIPress& press) = 0;

private:
    void OnEvent(const QV::BasicEvents::GUIPress& press) final { OnGUIPress(press); }
};

class TS_API ToolMenuHandler : public ToolComponent, public QV::GUIActionListener, public ToolGUIPressListener
{
public:
    explicit ToolMenuHandler(Tool* owner) : ToolComponent(owner) {}
    ~ToolMenuHandler() override;

    // A new tree of the tool's menu, owned by the caller (null when the handler has none). The handler keeps
    // no element of an earlier tree.
    virtual std::unique_ptr<QV::GUIElement> BuildMenu();
    // The project changed under the menu.
    virtual void ReloadProjectDependent() {}
    // Whether the menus add event-mask bit 32, respectively bit 1, when they register this menu.
    virtual bool UsesExtraEventMask() const { return false; }
    virtual bool UsesMenuEventMask() const { return false; }
    // The seven menu colours (RGBA 0 to 1) and their names, in the same order.
    virtual std::vector<glm::vec4> GetColors() const;
    virtual std::vector<std::string> GetColorNames() const;

    void OnGUIAction(const QV::BasicEvents::GUIAction&) override {}
    void OnGUIPress(const QV::BasicEvents::GUIPress&) override {}

protected:
    // Loads the menu's GUI description and returns its root; BuildMenu hands it out.
    virtual std::unique_ptr<QV::GUIElement> LoadMenu();
};
