#include <gtest/gtest.h>

#include "ProjectFileIO/MinHeap.h"

namespace
{

std::vector<uint64_t> Drain(MinHeap& heap)
{
    std::vector<uint64_t> order;
    uint64_t id = 0;
    while (heap.PopTop(id))
        order.push_back(id);
    return order;
}

TEST(MinHeapTest, PopsInKeyOrderAfterTheKeysChangeAndARebuild)
{
    std::vector<uint64_t> keys = {50, 10, 40, 30, 20};
    MinHeap heap;
    heap.SetKeys(&keys);
    for (uint64_t id : {0, 1, 2, 3, 4})
        ASSERT_TRUE(heap.Push(id));
    uint64_t top = 99;
    ASSERT_TRUE(heap.Top(top));
    EXPECT_EQ(top, 1u);

    // Stamps change behind the heap's back, as touching nodes does.
    keys = {5, 60, 1, 70, 80};
    heap.Rebuild();
    EXPECT_EQ(Drain(heap), (std::vector<uint64_t>{2, 0, 1, 3, 4}));
    EXPECT_TRUE(heap.Empty());
    EXPECT_FALSE(heap.Pop());
    EXPECT_FALSE(heap.Top(top));
}

TEST(MinHeapTest, EqualKeysKeepTheirPlaces)
{
    // Among equal keys the entry higher in the heap goes first: pushes in order, nothing moves.
    std::vector<uint64_t> keys(6, 7);
    MinHeap heap;
    heap.SetKeys(&keys);
    for (uint64_t id : {3, 1, 5, 0})
        heap.Push(id);
    heap.Rebuild();
    EXPECT_EQ(heap.Ids(), (std::vector<uint64_t>{3, 1, 5, 0}));
    uint64_t id = 0;
    ASSERT_TRUE(heap.PopTop(id));
    EXPECT_EQ(id, 3u);
    // The last entry moved to the top stays there: its children are not strictly smaller.
    ASSERT_TRUE(heap.PopTop(id));
    EXPECT_EQ(id, 0u);
}

TEST(MinHeapTest, RefusesIdsWithoutAKey)
{
    std::vector<uint64_t> keys = {1, 2, 3};
    MinHeap heap;
    EXPECT_FALSE(heap.Push(0)); // no key table yet
    heap.SetKeys(&keys);
    EXPECT_FALSE(heap.Push(3));
    EXPECT_FALSE(heap.Push(1000));
    EXPECT_TRUE(heap.Push(2));
    EXPECT_EQ(heap.Size(), 1u);
    heap.Rebuild(); // would read past the key table if a refused id had gone in
    heap.Clear();
    EXPECT_TRUE(heap.Empty());
}

} // namespace
