// Action callbacks: order, trigger masks, and removal of one owner's callbacks from every action; and the
// object scene's groups.

#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "GLFWCallbacks/InputManager.h"
#include "InteractiveObject/InteractiveObject.h"
#include "InteractiveObject/ObjectScene.h"

namespace
{
// The returned callback holds a reference to log and its own copy of mark, so the string must
// outlive every trigger. The owner is just an address that serves as an identity; nothing here
// reads through it.
std::unique_ptr<InputManager::ActionCallback> Callback(const void* owner, std::string& log, char mark)
{
    auto callback = std::make_unique<InputManager::ActionCallback>();
    callback->owner = owner;
    callback->function = [&log, mark] { log += mark; };
    return callback;
}
} // namespace

TEST(InputManager, RemovingAnOwnerKeepsTheOthersInOrder)
{
    InputManager input;
    std::string log;
    int a = 0, b = 0;
    input.AddActionCallback(48, 2, Callback(&a, log, 'a'));
    input.AddActionCallback(48, 2, Callback(&b, log, 'b'));
    input.AddActionCallback(48, 1, Callback(&a, log, 'c'));
    input.AddActionCallback(48, 2, Callback(&b, log, 'd'));
    input.AddActionCallback(7, 2, Callback(&a, log, 'e'));

    input.TriggerAction(48, 2);
    EXPECT_EQ(log, "abd") << "the mask 1 callback does not answer trigger 2";

    input.RemoveCallbacksOf(&a);
    // Owners are listed once per callback, not once per owner, so b appears twice.
    EXPECT_EQ(input.GetOwners(48), (std::list<const void*>{&b, &b}));
    EXPECT_TRUE(input.GetOwners(7).empty());
    log.clear();
    // Trigger 3 covers masks 1 and 2, so the removed callback c would also show up here if it had
    // survived; trigger 2 would not reveal it.
    input.TriggerAction(48, 3);
    EXPECT_EQ(log, "bd");
}

TEST(ObjectScene, AddsOnceRemovesAndClearsByGroup)
{
    ObjectScene scene;
    auto object = std::make_shared<InteractiveObject>();
    scene.AddObject(object, "Default");
    // The repeated add must leave one entry in the group, while the add to another group below
    // still counts.
    scene.AddObject(object, "Default");
    scene.AddObject(object, "MVD");
    EXPECT_EQ(scene.GetGroup("Default").size(), 1u);
    scene.RemoveObject(object, "Default");
    EXPECT_FALSE(scene.Contains(object, "Default"));
    EXPECT_TRUE(scene.Contains(object, "MVD"));
    scene.ClearGroup("MVD");
    EXPECT_TRUE(scene.GetGroup("MVD").empty());
}
