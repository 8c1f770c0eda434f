/*
 * Keeps ids in an array laid out as a binary tree and compares them through a key table owned
 * elsewhere. Push appends an id and sifts it up; the two pops move the last id to the root and
 * sift it down. The sift helpers and Key take no lock, so they must run while a public method
 * holds the mutex. That mutex guards the id array and the table pointer, not the key values, so
 * callers must keep key changes apart from heap calls themselves.
 */
#include "ProjectFileIO/MinHeap.h"

#include <utility>

#include "Framework/QVAssert.h"

void MinHeap::SetKeys(const std::vector<uint64_t>* keys)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // Ids already in the heap are neither checked nor reordered, so a new table must cover them
    // and Rebuild must follow.
    m_keys = keys;
}

bool MinHeap::Push(uint64_t id)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    // An id past the key table would make every later comparison read outside it, so it is refused.
    if (!m_keys || id >= m_keys->size())
    {
        const unsigned long long keys = m_keys ? m_keys->size() : 0;
        // The table size was copied under the lock, so the report can run without holding up other
        // threads.
        lock.unlock();
        TSASSERT_TEXT("x < values->size()", false, "Invalid position");
        Print(2, "MinHeap: id %llu has no key (table of %llu), not pushed", static_cast<unsigned long long>(id), keys);
        return false;
    }
    m_ids.push_back(id);
    SiftUp(m_ids.size() - 1);
    return true;
}

bool MinHeap::Top(uint64_t& id) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_ids.empty())
        return false;
    id = m_ids.front();
    return true;
}

bool MinHeap::Pop()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_ids.empty())
        return false;
    // With one id left this assigns it to itself, and the pop then empties the array, so there is
    // nothing to sift.
    m_ids.front() = m_ids.back();
    m_ids.pop_back();
    if (!m_ids.empty())
        SiftDown(0);
    return true;
}

bool MinHeap::PopTop(uint64_t& id)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_ids.empty())
        return false;
    // With separate Top and Pop calls, another thread could push a smaller id in between and Pop
    // would remove that one unseen.
    id = m_ids.front();
    m_ids.front() = m_ids.back();
    m_ids.pop_back();
    if (!m_ids.empty())
        SiftDown(0);
    return true;
}

void MinHeap::Rebuild()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // Starts at the last parent, as leaves are already in order: 7 ids give i = 2, 1, 0.
    // Decrementing inside the test keeps the unsigned index from wrapping, and 0 or 1 ids run no
    // step.
    for (size_t i = m_ids.size() / 2; i-- > 0;)
        SiftDown(i);
}

void MinHeap::Clear()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_ids.clear();
}

size_t MinHeap::Size() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_ids.size();
}

std::vector<uint64_t> MinHeap::Ids() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_ids;
}

void MinHeap::SiftDown(size_t i)
{
    const size_t size = m_ids.size();
    for (;;)
    {
        const size_t left = 2 * i + 1;
        if (left >= size)
            return;
        size_t child = left;
        // Of two children the right one wins only when strictly smaller, so equal keys keep their places.
        if (left + 1 < size && Key(left + 1) < Key(left))
            child = left + 1;
        // Stops on equal keys too, which saves swaps that would not improve the order.
        if (!(Key(child) < Key(i)))
            return;
        std::swap(m_ids[i], m_ids[child]);
        i = child;
    }
}

void MinHeap::SiftUp(size_t i)
{
    while (i > 0)
    {
        const size_t parent = (i - 1) / 2;
        if (!(Key(i) < Key(parent)))
            return;
        std::swap(m_ids[i], m_ids[parent]);
        i = parent;
    }
}
