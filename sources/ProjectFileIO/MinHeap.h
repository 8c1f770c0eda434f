#pragma once

// A binary min-heap of ids ordered by an outside key table (keys[id]). The keys may change while ids sit in the
// heap without the heap being told; Rebuild restores the order before the top is read. Every operation takes
// the heap's own mutex.

#include <cstdint>
#include <mutex>
#include <vector>

#include "TsApi.h"

class TS_API MinHeap
{
public:
    MinHeap() = default;
    MinHeap(const MinHeap&) = delete;
    MinHeap& operator=(const MinHeap&) = delete;

    // The key table is not owned; it must outlive the heap's use and have an entry for every id pushed.
    void SetKeys(const std::vector<uint64_t>* keys);

    // False, with nothing pushed, when `id` has no entry in the key table.
    bool Push(uint64_t id);
    // The id with the smallest key; false when the heap is empty.
    bool Top(uint64_t& id) const;
    // Removes the top; false when the heap is empty.
    bool Pop();
    // Top and Pop under one lock.
    bool PopTop(uint64_t& id);
    // Re-establishes the heap order bottom-up after the keys changed.
    void Rebuild();
    void Clear();

    size_t Size() const;
    bool Empty() const { return Size() == 0; }
    // The ids in heap order (a copy), for inspection.
    std::vector<uint64_t> Ids() const;

private:
    void SiftDown(size_t i);
    void SiftUp(size_t i);
    uint64_t Key(size_t i) const { return (*m_keys)[m_ids[i]]; }

    std::vector<uint64_t> m_ids;
    const std::vector<uint64_t>* m_keys = nullptr;
    mutable std::mutex m_mutex;
};
