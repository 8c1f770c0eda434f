/*
 * Checks how MemoryReserver shares out a byte budget: when a request is granted or has to wait,
 * when the owner is asked to purge, and how bytes come back as reservations, their copies and
 * their parts are dropped. The fixture installs two hooks on the reserver, one that counts
 * requests and one that runs a purge action which a test can swap. Where a request is expected to
 * keep waiting, it runs on a thread of its own, and the test thread follows it through the purge
 * counter instead of sleeping. Reports are read back through a log capture, and some figures are
 * also compared with what Profiler shows.
 */
#include "Framework/MemoryManagement/MemoryReserver.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "Framework/Profiler.h"
#include "Framework/QVAssert.h"
#include "Support/LogCapture.h"

namespace
{
using namespace std::chrono_literals;

// Bounded waits only turn a hang into a failure; nothing here depends on timing.
constexpr auto k_failAfter = 20s;

// Fragments of messages to look for in the captured log. For the first three, tests that expect a
// report ask only for a count above zero, and then at most that it stays the same, so they don't
// depend on how many matches one report makes.
constexpr const char* k_tooLarge = "Critical error. Trying to allocate more memory than allowed";
constexpr const char* k_uninitialized = "Uninitialized MemoryReservation was used!";
constexpr const char* k_notEnough = "Initial reservation happened to be not enough.";
constexpr const char* k_purgeFreedNothing = "the purge freed nothing";

// A count that other threads bump and the test waits on.
class Counter
{
public:
    void Bump()
    {
        // The waiter tests m_count under this same mutex, so an increment can't slip in between
        // its check and its sleep.
        std::lock_guard lock(m_mutex);
        ++m_count;
        m_changed.notify_all();
    }
    bool WaitFor(int atLeast)
    {
        std::unique_lock lock(m_mutex);
        // Returns the predicate's final value, so a timeout gives false. The count only rises, so
        // "at least" still holds when several bumps arrive before the waiter wakes.
        return m_changed.wait_for(lock, k_failAfter, [&] { return m_count >= atLeast; });
    }
    int Get()
    {
        std::lock_guard lock(m_mutex);
        return m_count;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    int m_count = 0;
};

// Searches a list of entries fetched from Profiler; -1 means that the id has no entry.
char ThreadStateOf(int threadId)
{
    for (const Profiler::ThreadEntry& entry : Profiler::GetInstance()->GetThreadStates())
        if (entry.id == threadId)
            return entry.state;
    return -1;
}

// True when `call` completes on another thread: shows that the budget lock is not held by the caller.
bool CompletesOnAnotherThread(const std::function<void()>& call)
{
    // The explicit launch policy matters: a deferred call would not start here, and wait_for would
    // return deferred instead of ready.
    auto done = std::async(std::launch::async, call);
    return done.wait_for(k_failAfter) == std::future_status::ready;
}

// Gives each test a freshly reset reserver, whose limit is 0 until the test sets one.
class MemoryReserverTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_reserver.Reset([this] { m_reserveCalls.Bump(); },
                         [this]
                         {
                             // The action is copied under the mutex but called outside it, so a
                             // slow action doesn't block OnPurge.
                             std::function<void()> action;
                             {
                                 std::lock_guard lock(m_purgeMutex);
                                 action = m_onPurge;
                             }
                             if (action)
                                 action();
                             // Bumped after the action has returned: once WaitFor(n) succeeds, at
                             // least n purges have finished and their effects can be checked.
                             m_purgeCalls.Bump();
                         });
    }

    void OnPurge(std::function<void()> action)
    {
        std::lock_guard lock(m_purgeMutex);
        m_onPurge = std::move(action);
    }

    // Starts a reservation on its own thread; the future holds it once granted.
    std::future<MemoryReservation> ReserveAsync(size_t bytes)
    {
        return std::async(std::launch::async, [this, bytes] { return m_reserver.MakeAReservation(bytes); });
    }

    static bool IsWaiting(std::future<MemoryReservation>& pending)
    {
        // A thread that hasn't reached the reserver yet also counts as waiting, so tests first
        // wait for some purge calls to know that the request was really refused.
        return pending.wait_for(0s) != std::future_status::ready;
    }

    static bool Granted(std::future<MemoryReservation>& pending)
    {
        return pending.wait_for(k_failAfter) == std::future_status::ready;
    }

    MemoryReserver m_reserver;
    Counter m_reserveCalls;
    Counter m_purgeCalls;
    // Guards m_onPurge, which the test thread may replace while a waiting thread is in the purge
    // hook.
    std::mutex m_purgeMutex;
    std::function<void()> m_onPurge;
    TestSupport::LogCapture m_log;
};

// The sum of use and request must stay below the limit, not reach it: 0 + 99 < 100 is granted at
// once, without a purge.
TEST_F(MemoryReserverTest, GrantsStrictlyBelowLimitAndWaitsForARelease)
{
    m_reserver.SetLimit(100);
    std::optional<MemoryReservation> first = m_reserver.MakeAReservation(99);
    EXPECT_EQ(m_reserver.GetUsed(), 99u);
    EXPECT_EQ(first->GetSize(), 99u);
    EXPECT_EQ(m_reserveCalls.Get(), 1);
    EXPECT_EQ(m_purgeCalls.Get(), 0);

    // 99 + 1 is not below 100: the request waits, asking the owner to purge on every pass, and is shown
    // to the overlay as waiting for memory.
    std::mutex seenMutex;
    int waiterId = 0;
    char waiterState = -1;
    // The hook runs on the requesting thread, so the current thread id is the waiter's, and its
    // state is read in the middle of the wait.
    OnPurge(
        [&]
        {
            std::lock_guard lock(seenMutex);
            waiterId = Profiler::CurrentThreadId();
            waiterState = ThreadStateOf(waiterId);
        });
    auto pending = ReserveAsync(1);
    // Three finished purges mean that the request was refused on repeated passes, and that
    // waiterId and waiterState are filled in.
    ASSERT_TRUE(m_purgeCalls.WaitFor(3));
    EXPECT_TRUE(IsWaiting(pending));
    EXPECT_EQ(m_reserver.GetUsed(), 99u);
    {
        std::lock_guard lock(seenMutex);
        EXPECT_EQ(waiterState, Profiler::WaitingForMemory);
    }

    // Returns the 99 bytes; 0 + 1 < 100 then lets the waiter in without a further action by the
    // owner.
    first.reset();
    ASSERT_TRUE(Granted(pending));
    MemoryReservation second = pending.get();
    EXPECT_EQ(second.GetSize(), 1u);
    EXPECT_EQ(m_reserver.GetUsed(), 1u);
    // Still one call per request: the reserve hook doesn't run again on the passes of the wait
    // loop.
    EXPECT_EQ(m_reserveCalls.Get(), 2);
    std::lock_guard lock(seenMutex);
    EXPECT_EQ(ThreadStateOf(waiterId), Profiler::Working);
    EXPECT_EQ(m_log.Count(k_tooLarge), 0u);
}

// 80 + 50 is over the limit, so the request purges. The action drops the 80 bytes from inside the
// hook, and the next check, 0 + 50 < 100, succeeds after a single purge.
TEST_F(MemoryReserverTest, PurgeThatFreesMemoryLetsTheWaiterIn)
{
    m_reserver.SetLimit(100);
    std::optional<MemoryReservation> cached = m_reserver.MakeAReservation(80);
    OnPurge([&] { cached.reset(); });
    MemoryReservation fresh = m_reserver.MakeAReservation(50);
    EXPECT_EQ(m_purgeCalls.Get(), 1);
    EXPECT_EQ(m_reserver.GetUsed(), 50u);
}

// After Reset the limit is 0, and no sum is below 0, so even 10 bytes wait. Setting a limit later
// must wake the request that is already waiting.
TEST_F(MemoryReserverTest, WithoutALimitEveryRequestWaitsAndIsReportedOnce)
{
    auto pending = ReserveAsync(10);
    // The report comes between the first and the second purge of the wait loop.
    ASSERT_TRUE(m_purgeCalls.WaitFor(2));
    const size_t reports = m_log.Count(k_tooLarge);
    EXPECT_GT(reports, 0u);
    ASSERT_TRUE(m_purgeCalls.WaitFor(5));
    EXPECT_TRUE(IsWaiting(pending));
    // Three more passes have gone by and the count hasn't moved, so the report belongs to the
    // request and not to each pass.
    EXPECT_EQ(m_log.Count(k_tooLarge), reports);

    m_reserver.SetLimit(100);
    ASSERT_TRUE(Granted(pending));
    EXPECT_EQ(m_reserver.GetUsed(), 10u);
    EXPECT_EQ(m_log.Count(k_tooLarge), reports);
}

// 150 bytes can never fit below 100. Such a request is let through once nothing else is in use,
// since it would otherwise wait forever; the use then exceeds the limit.
TEST_F(MemoryReserverTest, RequestLargerThanTheLimitIsReportedOnceAndGrantedAlone)
{
    m_reserver.SetLimit(100);
    std::optional<MemoryReservation> small = m_reserver.MakeAReservation(30);

    auto large = ReserveAsync(150);
    ASSERT_TRUE(m_purgeCalls.WaitFor(2));
    const size_t reports = m_log.Count(k_tooLarge);
    EXPECT_GT(reports, 0u);
    ASSERT_TRUE(m_purgeCalls.WaitFor(5));
    EXPECT_TRUE(IsWaiting(large));
    EXPECT_EQ(m_log.Count(k_tooLarge), reports);

    small.reset();
    ASSERT_TRUE(Granted(large));
    std::optional<MemoryReservation> held = large.get();
    EXPECT_EQ(m_reserver.GetUsed(), 150u);
    EXPECT_EQ(m_log.Count(k_tooLarge), reports);

    // While it is in use nothing else fits.
    const int purgesBefore = m_purgeCalls.Get();
    auto next = ReserveAsync(1);
    ASSERT_TRUE(m_purgeCalls.WaitFor(purgesBefore + 2));
    EXPECT_TRUE(IsWaiting(next));
    held.reset();
    ASSERT_TRUE(Granted(next));
    EXPECT_EQ(m_reserver.GetUsed(), 1u);
}

// Three reservations of 300 make 900. With the limit at 400, the first purge leaves 600 and the
// second 300, which fits, so SetLimit returns after two purges with one reservation still cached.
TEST_F(MemoryReserverTest, SetLimitBelowUsePurgesUntilTheUseFits)
{
    m_reserver.SetLimit(1000);
    std::deque<MemoryReservation> cache;
    for (int i = 0; i < 3; ++i)
        cache.push_back(m_reserver.MakeAReservation(300));
    OnPurge([&] { cache.pop_front(); });

    m_reserver.SetLimit(400);
    EXPECT_EQ(m_purgeCalls.Get(), 2);
    EXPECT_EQ(m_reserver.GetUsed(), 300u);
    EXPECT_EQ(m_reserver.GetLimit(), 400u);
    EXPECT_EQ(Profiler::GetInstance()->GetRAMLimit(), 400u);
    EXPECT_EQ(m_log.Count(k_purgeFreedNothing), 0u);
}

// The purge leaves the use at 600, so SetLimit stops after one call instead of looping. The new
// limit stays in force although the use is above it.
TEST_F(MemoryReserverTest, SetLimitGivesUpWhenAPurgeFreesNothing)
{
    m_reserver.SetLimit(1000);
    MemoryReservation stuck = m_reserver.MakeAReservation(600);

    m_reserver.SetLimit(100);
    EXPECT_EQ(m_purgeCalls.Get(), 1);
    EXPECT_EQ(m_reserver.GetLimit(), 100u);
    EXPECT_EQ(m_reserver.GetUsed(), 600u);
    EXPECT_EQ(m_log.Count(k_purgeFreedNothing), 1u);
}

// Both callbacks ask another thread to read the budget. If the reserver held its lock while
// calling them, that thread would be stuck, and so would a purge action that drops a reservation.
TEST_F(MemoryReserverTest, BudgetLockIsFreeWhilePurgingAndReporting)
{
    m_reserver.SetLimit(100);
    std::optional<MemoryReservation> held = m_reserver.MakeAReservation(60);

    // Atomic because the hooks also run on the waiting thread; the checks on these counters come
    // after the request has been granted.
    std::atomic<int> purgesChecked{0};
    std::atomic<int> purgesBlocked{0};
    OnPurge(
        [&]
        {
            ++purgesChecked;
            if (!CompletesOnAnotherThread([&] { m_reserver.GetUsed(); }))
                ++purgesBlocked;
        });
    std::atomic<int> reportsChecked{0};
    std::atomic<int> reportsBlocked{0};
    m_log.OnMessage(
        [&](const std::string& piece)
        {
            // The callback sees other messages too, such as the one about a purge that freed
            // nothing, and skips them.
            if (piece.find(k_tooLarge) == std::string::npos)
                return;
            ++reportsChecked;
            if (!CompletesOnAnotherThread([&] { m_reserver.GetLimit(); }))
                ++reportsBlocked;
        });

    // From SetLimit: the purge runs while the use is above the new limit.
    m_reserver.SetLimit(50);
    // From a waiting request, which also reports itself as too large for the limit.
    auto pending = ReserveAsync(70);
    // One purge comes from SetLimit and two from the waiting request. The too-large report lies
    // between those two, so it has been made by now.
    ASSERT_TRUE(m_purgeCalls.WaitFor(3));
    held.reset();
    ASSERT_TRUE(Granted(pending));

    EXPECT_GE(purgesChecked.load(), 3);
    EXPECT_EQ(purgesBlocked.load(), 0);
    EXPECT_GT(reportsChecked.load(), 0);
    EXPECT_EQ(reportsBlocked.load(), 0);
}

// Copies share one claim on the budget: dropping the first of two leaves the 40 bytes in use,
// dropping the second returns them. Profiler's figure has to follow.
TEST_F(MemoryReserverTest, LastCopyOfAReservationReturnsItsBytes)
{
    m_reserver.SetLimit(1000);
    std::optional<MemoryReservation> reservation = m_reserver.MakeAReservation(40);
    std::optional<MemoryReservation> copy = *reservation;
    copy.reset();
    EXPECT_EQ(m_reserver.GetUsed(), 40u);
    EXPECT_EQ(Profiler::GetInstance()->GetReservedRAM(), 40u);
    reservation.reset();
    EXPECT_EQ(m_reserver.GetUsed(), 0u);
    EXPECT_EQ(Profiler::GetInstance()->GetReservedRAM(), 0u);
}

// A sub-reservation takes its bytes from the parent, 40 - 10 = 30, and not from the budget, whose
// use stays at 40 until the parent goes.
TEST_F(MemoryReserverTest, SubReservationReturnsItsBytesToTheParent)
{
    m_reserver.SetLimit(1000);
    std::optional<MemoryReservation> parent = m_reserver.MakeAReservation(40);
    std::optional<MemoryReservation> child = parent->MakeAReservation(10);
    EXPECT_EQ(parent->GetSize(), 30u);
    EXPECT_EQ(child->GetSize(), 10u);

    child.reset();
    EXPECT_EQ(parent->GetSize(), 40u);
    EXPECT_EQ(m_reserver.GetUsed(), 40u);
    parent.reset();
    EXPECT_EQ(m_reserver.GetUsed(), 0u);
}

// A child holds on to its parent, so 40 bytes stay in use while only the 4-byte grandchild is
// left. Dropping it unwinds the chain: 4 bytes go to the child, 10 to the parent and 40 to the
// budget.
TEST_F(MemoryReserverTest, SubReservationKeepsItsParentAliveAcrossGenerations)
{
    m_reserver.SetLimit(1000);
    std::optional<MemoryReservation> parent = m_reserver.MakeAReservation(40);
    std::optional<MemoryReservation> child = parent->MakeAReservation(10);
    std::optional<MemoryReservation> grandchild = child->MakeAReservation(4);
    EXPECT_EQ(child->GetSize(), 6u);

    parent.reset();
    child.reset();
    EXPECT_EQ(m_reserver.GetUsed(), 40u);
    grandchild.reset();
    EXPECT_EQ(m_reserver.GetUsed(), 0u);
    EXPECT_EQ(m_log.Count(k_uninitialized) + m_log.Count(k_notEnough), 0u);
}

// Unlike a carved child, a split-off part returns straight to the budget: dropping the 10 bytes
// lowers the use to 30, and the first reservation doesn't grow back.
TEST_F(MemoryReserverTest, SplitOffMakesSiblingsThatReturnSeparately)
{
    m_reserver.SetLimit(1000);
    std::optional<MemoryReservation> first = m_reserver.MakeAReservation(40);
    std::optional<MemoryReservation> second = first->SplitOff(10);
    EXPECT_EQ(first->GetSize(), 30u);
    EXPECT_EQ(second->GetSize(), 10u);

    second.reset();
    EXPECT_EQ(m_reserver.GetUsed(), 30u);
    first.reset();
    EXPECT_EQ(m_reserver.GetUsed(), 0u);
}

// Splitting zero bytes off an empty reservation is quiet. Carving 5 bytes from it is reported as
// uninitialized and as not enough, and gives a reservation of size 0.
TEST_F(MemoryReserverTest, EmptyReservation)
{
    MemoryReservation empty;
    EXPECT_EQ(empty.GetSize(), 0u);

    MemoryReservation nothing = empty.SplitOff(0);
    EXPECT_EQ(nothing.GetSize(), 0u);
    EXPECT_EQ(m_log.Count(k_uninitialized), 0u);

    MemoryReservation carved = empty.MakeAReservation(5);
    EXPECT_GT(m_log.Count(k_uninitialized), 0u);
    EXPECT_GT(m_log.Count(k_notEnough), 0u);
    EXPECT_EQ(carved.GetSize(), 0u);
    EXPECT_EQ(empty.GetSize(), 0u);
}

// After Continue, a request larger than the reservation gets what the reservation holds, and the budget
// gets back exactly what it gave.
TEST_F(MemoryReserverTest, OversizedCarveOrSplitTakesWhatIsHeld)
{
    struct Case
    {
        const char* name;
        std::function<MemoryReservation(MemoryReservation&)> take;
    };
    const std::vector<Case> cases = {
        {"SplitOff", [](MemoryReservation& r) { return r.SplitOff(50); }},
        {"MakeAReservation", [](MemoryReservation& r) { return r.MakeAReservation(50); }},
    };
    m_reserver.SetLimit(1000);
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const size_t reportsBefore = m_log.Count(k_notEnough);
        std::optional<MemoryReservation> source = m_reserver.MakeAReservation(40);
        std::optional<MemoryReservation> taken = c.take(*source);
        EXPECT_GT(m_log.Count(k_notEnough), reportsBefore);
        EXPECT_EQ(taken->GetSize(), 40u);
        EXPECT_EQ(source->GetSize(), 0u);
        // The source goes first, while the taken part still holds the 40 bytes. The use must reach
        // 0 in both cases, whether the part returns to its parent or to the budget.
        source.reset();
        taken.reset();
        EXPECT_EQ(m_reserver.GetUsed(), 0u);
    }
}

TEST_F(MemoryReserverTest, ReservationCountsOnlyAfterTheBudgetGrantedIt)
{
    MemoryReserver noHooks;
    noHooks.Reset({}, {});
    noHooks.SetLimit(100);
    // Calling an empty std::function throws. The exception leaves before any bytes are counted,
    // and the thread must not stay marked as waiting.
    EXPECT_THROW(noHooks.MakeAReservation(10), std::bad_function_call);
    EXPECT_EQ(noHooks.GetUsed(), 0u);
    EXPECT_EQ(ThreadStateOf(Profiler::CurrentThreadId()), Profiler::Working);

    MemoryReserver noPurge;
    noPurge.Reset([] {}, {});
    noPurge.SetLimit(100);
    MemoryReservation held = noPurge.MakeAReservation(50);
    // 50 bytes are above the new limit of 10, so SetLimit calls the missing purge hook; the
    // exception must leave the use unchanged.
    EXPECT_THROW(noPurge.SetLimit(10), std::bad_function_call);
    EXPECT_EQ(noPurge.GetUsed(), 50u);
}

// A reserver that was never reset also shows a limit of 0, but it grants at once instead of
// waiting. The reservation has its size and can be split, while the use stays at 0.
TEST_F(MemoryReserverTest, ReserverBeforeResetGrantsUnaccounted)
{
    MemoryReserver neverReset;
    EXPECT_EQ(neverReset.GetLimit(), 0u);
    EXPECT_EQ(neverReset.GetUsed(), 0u);
    std::optional<MemoryReservation> reservation = neverReset.MakeAReservation(10);
    EXPECT_EQ(reservation->GetSize(), 10u);
    MemoryReservation part = reservation->SplitOff(4);
    EXPECT_EQ(part.GetSize(), 4u);
    reservation.reset();
    EXPECT_EQ(neverReset.GetUsed(), 0u);
}

// Copies of a reserver share a budget. Reset gives m_reserver a new one, and the reservation
// returns its 40 bytes to the budget that granted it, still reached through oldCopy.
TEST_F(MemoryReserverTest, ResetLeavesOtherCopiesOnTheOldBudget)
{
    m_reserver.SetLimit(100);
    MemoryReserver oldCopy = m_reserver;
    std::optional<MemoryReservation> reservation = oldCopy.MakeAReservation(40);

    m_reserver.Reset([] {}, [] {});
    EXPECT_EQ(m_reserver.GetLimit(), 0u);
    EXPECT_EQ(m_reserver.GetUsed(), 0u);
    EXPECT_EQ(oldCopy.GetLimit(), 100u);
    EXPECT_EQ(oldCopy.GetUsed(), 40u);

    reservation.reset();
    EXPECT_EQ(oldCopy.GetUsed(), 0u);
    EXPECT_EQ(m_reserver.GetUsed(), 0u);
}

TEST_F(MemoryReserverTest, ConcurrentReservationsBalanceAndStayBelowTheLimit)
{
    constexpr size_t k_limit = 100;
    m_reserver.SetLimit(k_limit);
    std::atomic<bool> overLimit{false};
    std::vector<std::thread> threads;
    // Four threads ask for up to 60 bytes each against a limit of 100, so they often have to wait
    // for one another. A thread holds nothing while it asks, because its reservations end with
    // each pass of the loop, so the waits can't form a cycle.
    for (unsigned seed = 1; seed <= 4; ++seed)
    {
        threads.emplace_back(
            [&, seed]
            {
                std::mt19937 random(seed);
                // With at least 2 bytes, the half split off below is never empty; with at most 60,
                // no request is too large for the limit.
                std::uniform_int_distribution<size_t> size(2, 60);
                for (int i = 0; i < 200; ++i)
                {
                    MemoryReservation whole = m_reserver.MakeAReservation(size(random));
                    if (m_reserver.GetUsed() >= k_limit)
                        overLimit = true;
                    MemoryReservation half = whole.SplitOff(whole.GetSize() / 2);
                    MemoryReservation child = half.MakeAReservation(half.GetSize());
                    // Hands the child to another thread, so that a reservation is also dropped
                    // away from the thread that made it.
                    std::thread([moved = std::move(child)] {}).join();
                }
            });
    }
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_FALSE(overLimit.load());
    EXPECT_EQ(m_reserver.GetUsed(), 0u);
}
}  // namespace
