// The scene object factory's default menu state machine. The factory stands with the projects, below the menus,
// so the one product of it that lives above it is made here, beside the menus.

#include "Interface/MenuStates/MenuStateMachine.h"
#include "Scene/Projects/SceneObjectFactory.h"

std::unique_ptr<MenuStateMachine> SceneObjectFactory::MakeMenuStateMachine()
{
    return std::make_unique<MenuStateMachine>();
}
