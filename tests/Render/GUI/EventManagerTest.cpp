/*
 * Checks how events travel from EventManager through a channel per event type to the subscribed
 * listeners. A dispatch reaches a listener when the two masks share a bit and the listener is not
 * disabled, in the order of subscription. The recorders write down what they receive, so most
 * tests compare a journal of "name:key" entries with the expected sequence. Other tests change
 * subscriptions or destroy objects, some from inside a running handler, to pin down the lifetime
 * rules between manager and listeners.
 */
#include "Render/GUI/EventManager.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

using QV::BasicEvents::GUIAction;
using QV::BasicEvents::OnKeyEvent;
using QV::BasicEvents::OnScrollEvent;

namespace
{
// Records every call in one shared journal, and can run an action from inside its handler.
struct Journal
{
    // Shared by several recorders, so the order of the entries is the order of the calls across
    // listeners.
    std::vector<std::string> calls;
};

// The journal is held by reference and must outlive the recorder. The entry is written before the
// action runs, so events sent from within the action appear after it.
class KeyRecorder : public QV::EventListener<OnKeyEvent>
{
public:
    KeyRecorder(Journal& journal, std::string name) : m_journal(journal), m_name(std::move(name)) {}
    void OnEvent(const OnKeyEvent& event) override
    {
        m_journal.calls.push_back(m_name + ":" + std::to_string(event.key));
        // Calling an empty std::function throws, and most recorders have no action set.
        if (m_onEvent)
            m_onEvent();
    }
    std::function<void()> m_onEvent;

private:
    Journal& m_journal;
    std::string m_name;
};

// Listens to two types; one disabled flag covers both.
class KeyAndScroll : public QV::EventListener<OnKeyEvent>, public QV::EventListener<OnScrollEvent>
{
public:
    void OnEvent(const OnKeyEvent&) override { ++keys; }
    void OnEvent(const OnScrollEvent&) override { ++scrolls; }
    int keys = 0;
    int scrolls = 0;
};

// Stores a copy of each action, so the fields can be checked after the dispatch has ended.
class ActionRecorder : public QV::GUIActionListener
{
public:
    void OnGUIAction(const GUIAction& action) override { seen.push_back(action); }
    std::vector<GUIAction> seen;
};

// Only the key varies between the tests; the other fields are fixed.
OnKeyEvent Key(int key) { return OnKeyEvent{key, 0, 1, 0}; }
}  // namespace

TEST(EventTypeIdTest, DistinctPerTypeAndStable)
{
    const int key = QV::EventTypeId<OnKeyEvent>();
    const int scroll = QV::EventTypeId<OnScrollEvent>();
    const int action = QV::EventTypeId<GUIAction>();
    EXPECT_NE(key, scroll);
    EXPECT_NE(key, action);
    EXPECT_NE(scroll, action);
    EXPECT_EQ(QV::EventTypeId<OnKeyEvent>(), key);
}

TEST(EventTypeIdTest, ConcurrentFirstUseGivesOneId)
{
    // Local to this test, so no other code can have asked for its id and the first use really
    // happens in the racing threads.
    struct FreshType {};
    std::vector<int> ids(8, -1);
    std::vector<std::thread> threads;
    for (size_t i = 0; i < ids.size(); ++i)
        threads.emplace_back([&ids, i] { ids[i] = QV::EventTypeId<FreshType>(); });
    for (std::thread& thread : threads)
        thread.join();
    // One distinct value means that all eight threads got the same id; a slot never written would
    // show up as an extra -1.
    EXPECT_EQ(std::set<int>(ids.begin(), ids.end()).size(), 1u);
    EXPECT_NE(ids[0], QV::EventTypeId<OnKeyEvent>());
}

TEST(EventManagerTest, MaskSelectsListeners)
{
    struct Case
    {
        int64_t listenerMask;
        int64_t dispatchMask;
        bool heard;
    };
    // The event is heard when the bitwise AND of both masks is not zero: 9 & 8 is 8 and is heard,
    // 2 & 1 is 0 and is not.
    const Case cases[] = {
        {1, 1, true},
        {1 | 8, 8, true},
        {2, 1, false},
        {QV::k_allEventsMask, 1024, true},
        {QV::k_allEventsMask, INT64_MIN, false},  // the highest bit is outside the all-bits mask
        {0, QV::k_allEventsMask, false},
    };
    for (const Case& c : cases)
    {
        Journal journal;
        QV::EventManager manager;
        KeyRecorder listener(journal, "a");
        manager.Subscribe<OnKeyEvent>(&listener, c.listenerMask);
        manager.Dispatch(Key(5), c.dispatchMask);
        EXPECT_EQ(journal.calls.size(), c.heard ? 1u : 0u) << c.listenerMask << " / " << c.dispatchMask;
    }
}

TEST(EventManagerTest, ListenerWithoutRecordedMaskHearsNothing)
{
    Journal journal;
    QV::EventManager manager;
    KeyRecorder listener(journal, "a");
    // Adding to the channel directly makes the object a listener but records no mask. Its mask
    // then reads 0, which shares no bit with any dispatch.
    manager.GetChannel<OnKeyEvent>()->AddListener(&listener);
    EXPECT_TRUE(manager.GetChannel<OnKeyEvent>()->IsSubscribed(&listener));
    EXPECT_EQ(manager.GetChannel<OnKeyEvent>()->GetMask(&listener), 0);
    manager.Dispatch(Key(1), QV::k_allEventsMask);
    EXPECT_TRUE(journal.calls.empty());
}

TEST(EventManagerTest, OrderResubscriptionAndPause)
{
    Journal journal;
    QV::EventManager manager;
    KeyRecorder a(journal, "a"), b(journal, "b"), c(journal, "c");
    // Subscribed as b, a, c so that the order of subscription differs from that of names and
    // declarations.
    manager.Subscribe<OnKeyEvent>(&b, 1);
    manager.Subscribe<OnKeyEvent>(&a, 1);
    manager.Subscribe<OnKeyEvent>(&c, 1);
    manager.Subscribe<OnKeyEvent>(&b, 2);  // replaces the mask, keeps the place
    EXPECT_EQ(manager.GetChannel<OnKeyEvent>()->GetListenerCount(), 3u);
    EXPECT_EQ(b.GetEventManager(), &manager);

    // Mask 3 is 1 | 2 and so reaches b through bit 2 and the others through bit 1.
    manager.Dispatch(Key(1), 3);
    EXPECT_EQ(journal.calls, (std::vector<std::string>{"b:1", "a:1", "c:1"}));
    journal.calls.clear();
    manager.Dispatch(Key(2), 1);
    // b is missing because its second subscription replaced mask 1 by 2; had the masks been merged
    // to 3, it would be heard here.
    EXPECT_EQ(journal.calls, (std::vector<std::string>{"a:2", "c:2"}));
    journal.calls.clear();

    // Disabling keeps the subscription and only stops delivery.
    a.SetDisabled(true);
    manager.Dispatch(Key(3), 3);
    EXPECT_EQ(journal.calls, (std::vector<std::string>{"b:3", "c:3"}));
}

TEST(EventManagerTest, OneDisabledFlagPerObject)
{
    QV::EventManager manager;
    KeyAndScroll both;
    manager.Subscribe<OnKeyEvent>(&both, 1);
    manager.Subscribe<OnScrollEvent>(&both, 1);
    // Disabled through one base and enabled again through the object, while both event types are
    // checked each time.
    static_cast<QV::EventListener<OnScrollEvent>&>(both).SetDisabled(true);
    manager.Dispatch(Key(1), 1);
    manager.Dispatch(OnScrollEvent{1.0f, true, 0}, 1);
    EXPECT_EQ(both.keys, 0);
    EXPECT_EQ(both.scrolls, 0);
    both.SetDisabled(false);
    manager.Dispatch(Key(1), 1);
    manager.Dispatch(OnScrollEvent{1.0f, true, 0}, 1);
    EXPECT_EQ(both.keys, 1);
    EXPECT_EQ(both.scrolls, 1);
}

TEST(EventManagerTest, UnsubscribeAllTakesTheObjectAddress)
{
    QV::EventManager manager;
    KeyAndScroll both;
    manager.Subscribe<OnKeyEvent>(&both, 1);
    manager.Subscribe<OnScrollEvent>(&both, 1);
    // The second base sits at another address than the object; the object's address removes both.
    manager.UnsubscribeAll(&both);
    EXPECT_FALSE(manager.GetChannel<OnKeyEvent>()->IsSubscribed(&both));
    EXPECT_FALSE(manager.GetChannel<OnScrollEvent>()->IsSubscribed(&both));
    manager.Dispatch(Key(1), 1);
    EXPECT_EQ(both.keys, 0);
}

TEST(EventManagerTest, DestroyedListenerUnsubscribes)
{
    Journal journal;
    QV::EventManager manager;
    {
        // The inner scope ends the listener's life while the manager lives on; its destructor has
        // to remove it from the channel.
        KeyRecorder gone(journal, "gone");
        manager.Subscribe<OnKeyEvent>(&gone, 1);
    }
    EXPECT_EQ(manager.GetChannel<OnKeyEvent>()->GetListenerCount(), 0u);
    manager.Dispatch(Key(1), 1);
    EXPECT_TRUE(journal.calls.empty());
}

TEST(EventManagerTest, ManagerDestroyedBeforeItsListeners)
{
    Journal journal;
    // Declared outside the scope so that it outlives the manager, the reverse of the test above.
    KeyRecorder listener(journal, "a");
    {
        QV::EventManager manager;
        manager.Subscribe<OnKeyEvent>(&listener, 1);
    }
    EXPECT_EQ(listener.GetEventManager(), nullptr);  // its destructor must not reach the freed manager
}

// Handlers that change the channel they are called from.
TEST(EventManagerTest, HandlerUnsubscribesOrDeletesALaterListener)
{
    // Runs once with a plain unsubscription and once with a deletion, as both take a listener away
    // while the dispatch has yet to reach it.
    for (const bool deleteIt : {false, true})
    {
        Journal journal;
        QV::EventManager manager;
        KeyRecorder first(journal, "first");
        auto later = std::make_unique<KeyRecorder>(journal, "later");
        KeyRecorder last(journal, "last");
        manager.Subscribe<OnKeyEvent>(&first, 1);
        manager.Subscribe<OnKeyEvent>(later.get(), 1);
        manager.Subscribe<OnKeyEvent>(&last, 1);
        first.m_onEvent = [&]
        {
            if (deleteIt)
                later.reset();
            else
                manager.Unsubscribe<OnKeyEvent>(later.get());
        };
        manager.Dispatch(Key(7), 1);
        // The removed listener is not called, and the one behind it is not skipped although the
        // list changed during the walk.
        EXPECT_EQ(journal.calls, (std::vector<std::string>{"first:7", "last:7"})) << deleteIt;
    }
}

TEST(EventManagerTest, NewListenerAtAFreedListenersAddressIsNotCalledByTheRunningDispatch)
{
    Journal journal;
    QV::EventManager manager;
    KeyRecorder first(journal, "first");
    auto later = std::make_unique<KeyRecorder>(journal, "later");
    manager.Subscribe<OnKeyEvent>(&first, 1);
    manager.Subscribe<OnKeyEvent>(later.get(), 1);
    first.m_onEvent = [&]
    {
        // End the listener and build the replacement in the same storage, so it surely has its address.
        later->~KeyRecorder();
        // Placement new reuses the storage owned by the unique_ptr, which therefore destroys the
        // replacement at the end of the test.
        new (later.get()) KeyRecorder(journal, "replacement");
        manager.Subscribe<OnKeyEvent>(later.get(), 1);
        // Cleared so that the second dispatch does not rebuild the listener again.
        first.m_onEvent = nullptr;
    };
    manager.Dispatch(Key(1), 1);
    // The address matches a listener that was due in this dispatch, so comparing pointers alone
    // would have called the replacement here.
    EXPECT_EQ(journal.calls, (std::vector<std::string>{"first:1"}));
    manager.Dispatch(Key(2), 1);
    EXPECT_EQ(journal.calls, (std::vector<std::string>{"first:1", "first:2", "replacement:2"}));
}

TEST(EventManagerTest, ListenerAddedDuringDispatchWaitsForTheNextOne)
{
    Journal journal;
    QV::EventManager manager;
    KeyRecorder first(journal, "first");
    KeyRecorder added(journal, "added");
    manager.Subscribe<OnKeyEvent>(&first, 1);
    // Runs again in the second dispatch, where it only renews the same mask, so "added" is still
    // called once.
    first.m_onEvent = [&] { manager.Subscribe<OnKeyEvent>(&added, 1); };
    manager.Dispatch(Key(1), 1);
    EXPECT_EQ(journal.calls, (std::vector<std::string>{"first:1"}));
    manager.Dispatch(Key(2), 1);
    EXPECT_EQ(journal.calls, (std::vector<std::string>{"first:1", "first:2", "added:2"}));
}

TEST(EventManagerTest, NestedDispatch)
{
    Journal journal;
    QV::EventManager manager;
    KeyRecorder outer(journal, "outer");
    KeyRecorder inner(journal, "inner");
    manager.Subscribe<OnKeyEvent>(&outer, 1);
    // The nested dispatch uses mask 2, which this listener has and the outer one lacks, so only
    // this one hears key 9.
    manager.Subscribe<OnKeyEvent>(&inner, 1 | 2);
    outer.m_onEvent = [&]
    {
        outer.m_onEvent = nullptr;
        manager.Dispatch(Key(9), 2);
    };
    manager.Dispatch(Key(1), 1);
    // The nested event is delivered in full before the outer dispatch moves on, so inner gets 9
    // ahead of 1.
    EXPECT_EQ(journal.calls, (std::vector<std::string>{"outer:1", "inner:9", "inner:1"}));
}

TEST(EventManagerTest, GUIActionListenerSubscribesOnceAndCarriesAllFields)
{
    QV::EventManager manager;
    ActionRecorder listener;
    manager.SubscribeGUIActionListener(&listener, 1);
    // Subscribing again replaces mask 1 by 4 and adds no second entry, so the dispatch with 1
    // below goes unheard and the one with 4 arrives once.
    manager.SubscribeGUIActionListener(&listener, 4);
    EXPECT_EQ(manager.GetChannel<GUIAction>()->GetListenerCount(), 1u);
    EXPECT_EQ(manager.GetChannel<GUIAction>()->GetMask(&listener), 4);

    GUIAction action;
    EXPECT_TRUE(action.adjusting);
    action.action = "button_ok";
    action.argument = "3";
    action.checked = true;
    action.value = 0.25f;
    action.value2 = 0.75f;
    // Set against its default of true, so a field dropped on the way would be noticed.
    action.adjusting = false;
    action.pointerIndex = 1;
    manager.Dispatch(action, 1);
    EXPECT_TRUE(listener.seen.empty());
    manager.Dispatch(action, 4);
    // Has to stop the test on a mismatch, because the next line takes the first element.
    ASSERT_EQ(listener.seen.size(), 1u);
    const GUIAction& seen = listener.seen[0];
    EXPECT_EQ(seen.action, "button_ok");
    EXPECT_EQ(seen.argument, "3");
    EXPECT_TRUE(seen.checked);
    EXPECT_FLOAT_EQ(seen.value, 0.25f);
    EXPECT_FLOAT_EQ(seen.value2, 0.75f);
    EXPECT_FALSE(seen.adjusting);
    EXPECT_EQ(seen.pointerIndex, 1);

    manager.UnsubscribeGUIActionListener(&listener);
    manager.Dispatch(action, 4);
    // The count stays at 1 although the mask matches, so the listener is really gone.
    EXPECT_EQ(listener.seen.size(), 1u);
}
