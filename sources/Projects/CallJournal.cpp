/*
 * Keeps one process-wide list of strings under a single mutex, so entries from several threads
 * land in the order they took the lock.
 */
#include "Projects/CallJournal.h"

#include <mutex>

namespace
{
std::mutex s_mutex;
std::vector<std::string> s_entries;
} // namespace

void CallJournal::Append(std::string entry)
{
    std::lock_guard<std::mutex> lock(s_mutex);
    s_entries.push_back(std::move(entry));
}

std::vector<std::string> CallJournal::Get()
{
    std::lock_guard<std::mutex> lock(s_mutex);
    return s_entries;
}

void CallJournal::Clear()
{
    std::lock_guard<std::mutex> lock(s_mutex);
    s_entries.clear();
}
