// Input actions: which phases fire a trigger mask, how wheel steps add up, pausing and removing an owner's
// callbacks, and the events that reach the manager through the event manager.

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "SceneObjects/Input/InputManager.h"
#include "Render/GUI/EventManager.h"

namespace
{
struct Owner
{
    std::string log;
    void Mark() { log += 'm'; }
};
} // namespace

TEST(InputManager, TriggerMasksFireOnTheirPhasesOnly)
{
    struct Case
    {
        int mask;
        int phase;
        bool fires;
    };
    const Case cases[] = {
        {3, 1, true},   {3, 2, true},   {3, 4, false}, // press and release
        {4, 4, true},   {4, 1, false},                 // repeat only
        {2, 3, true},                                  // a phase with several bits
        {8, 8, true},   {8, 1, false},  {16, 16, true}, {16, 8, false},
        {24, 8, false}, {24, 16, false},               // both wheel bits never fire
        {9, 1, true},   {9, 8, false},                 // press bit counts, the wheel bit alone does not
        {2, -1, true},  {1, 0, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(::testing::Message() << "mask " << c.mask << " phase " << c.phase);
        InputManager input;
        int fired = 0;
        input.AddActionCallback(9, c.mask, &fired, [&fired] { ++fired; });
        input.FireAction(9, c.phase);
        EXPECT_EQ(fired, c.fires ? 1 : 0);
    }
}

TEST(InputManager, WheelStepsAddUpAndTheRestOfABigStepIsDropped)
{
    struct Case
    {
        std::vector<float> steps;
        std::string fired; // u: scroll up, d: scroll down
    };
    const Case cases[] = {
        {{0.6f, 0.6f}, "u"},         {{0.6f}, ""},           {{-2.5f}, "d"},
        {{3.0f}, "u"},               {{3.0f, 0.5f}, "u"},    {{0.5f, -1.0f, -0.5f}, "d"},
        {{1.0f, 1.0f, -1.0f}, "uud"}, {{0.9f, -0.2f, 0.2f}, ""},
    };
    for (const Case& c : cases)
    {
        InputManager input;
        std::string fired;
        input.AddActionCallback(InputManager::k_wheelAction, 8, &fired, [&fired] { fired += 'u'; });
        input.AddActionCallback(InputManager::k_wheelAction, 16, &fired, [&fired] { fired += 'd'; });
        // Masks other than exactly 8 or 16 never hear the wheel, press bits included.
        input.AddActionCallback(InputManager::k_wheelAction, 9, &fired, [&fired] { fired += 'x'; });
        for (float step : c.steps)
            input.OnWheel(step);
        EXPECT_EQ(fired, c.fired) << "after " << ::testing::PrintToString(c.steps);
    }
}

TEST(InputManager, PausedOwnersKeepTheirPlaceAndRemovalKeepsTheOthersInOrder)
{
    InputManager input;
    std::string log;
    int a = 0, b = 0;
    const auto mark = [&log](char c) { return [&log, c] { log += c; }; };
    input.AddActionCallback(48, 2, &a, mark('a'));
    input.AddActionCallback(48, 2, &b, mark('b'));
    input.AddActionCallback(7, 2, &a, mark('e'));
    input.AddActionCallback(48, 2, &b, mark('d'));

    input.SetOwnerCallbacksPaused(&a, true);
    input.FireAction(48, 2);
    input.FireAction(7, 2);
    EXPECT_EQ(log, "bd");
    // Added while its owner is paused: it starts enabled and fires at once.
    input.AddActionCallback(48, 2, &a, mark('c'));
    log.clear();
    input.FireAction(48, 2);
    EXPECT_EQ(log, "bdc");
    input.SetOwnerCallbacksPaused(&a, false);
    log.clear();
    input.FireAction(48, 2);
    EXPECT_EQ(log, "abdc");

    int nobody = 0;
    input.RemoveOwnerCallbacks(&nobody);
    EXPECT_EQ(input.GetOwners(48), (std::list<const void*>{&a, &b, &b, &a}));
    input.RemoveOwnerCallbacks(&a);
    EXPECT_EQ(input.GetOwners(48), (std::list<const void*>{&b, &b}));
    EXPECT_TRUE(input.GetOwners(7).empty());
    log.clear();
    input.FireAction(48, 2);
    input.FireAction(7, 2);
    EXPECT_EQ(log, "bd");
}

TEST(InputManager, MemberCallbacksRunOnTheirOwner)
{
    InputManager input;
    Owner owner;
    input.AddActionCallback(27, 2, &owner, &Owner::Mark);
    input.FireAction(27, 1);
    input.FireAction(27, 2);
    input.FireAction(26, 2);
    EXPECT_EQ(owner.log, "m");
    EXPECT_EQ(input.GetOwners(27), std::list<const void*>{&owner});
}

// The window's key, button and scroll events reach the actions once the manager is subscribed; mouse buttons
// other than the three (sent as -1) reach nothing, and a manager that goes first leaves no listener behind.
TEST(InputManager, WindowEventsFireActionsThroughTheEventManager)
{
    QV::EventManager events;
    std::string log;
    {
        InputManager input;
        input.AddActionCallback(27, 2, &log, [&log] { log += 'n'; });
        input.AddActionCallback(0, 1, &log, [&log] { log += 'l'; });
        input.AddActionCallback(-1, 3, &log, [&log] { log += '?'; });
        input.AddActionCallback(InputManager::k_wheelAction, 8, &log, [&log] { log += 'u'; });

        QV::BasicEvents::OnKeyEvent key;
        key.key = 27;
        key.phase = 2;
        events.Dispatch(key, QV::k_allEventsMask);
        EXPECT_EQ(log, "") << "not subscribed yet";
        EXPECT_FALSE(input.IsListening());

        input.Subscribe(&events);
        EXPECT_TRUE(input.IsListening());
        events.Dispatch(key, QV::k_allEventsMask);
        QV::BasicEvents::OnMouseButtonEvent button;
        button.button = 0;
        button.phase = 1;
        events.Dispatch(button, QV::k_allEventsMask);
        button.button = -1;
        events.Dispatch(button, QV::k_allEventsMask);
        QV::BasicEvents::OnScrollEvent scroll;
        scroll.amount = 0.7f;
        events.Dispatch(scroll, QV::k_allEventsMask);
        events.Dispatch(scroll, QV::k_allEventsMask);
        EXPECT_EQ(log, "nlu");
        EXPECT_EQ(events.GetChannel<QV::BasicEvents::OnKeyEvent>()->GetListenerCount(), 1u);
    }
    EXPECT_EQ(events.GetChannel<QV::BasicEvents::OnKeyEvent>()->GetListenerCount(), 0u);
    EXPECT_EQ(events.GetChannel<QV::BasicEvents::OnScrollEvent>()->GetListenerCount(), 0u);
}
