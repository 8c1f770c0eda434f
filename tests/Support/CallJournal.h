#pragma once

// The journal the recording scene objects append to: one line per call, "Class::Operation", in the order the
// calls were made, from any thread. Tests read it to check the order in which a project drives its managers.

#include <mutex>
#include <string>
#include <vector>

namespace TestSupport
{

class CallJournal
{
public:
    static void Append(std::string entry)
    {
        std::lock_guard<std::mutex> lock(Mutex());
        Entries().push_back(std::move(entry));
    }
    // A copy, so that a test reads it while a worker may still append.
    static std::vector<std::string> Get()
    {
        std::lock_guard<std::mutex> lock(Mutex());
        return Entries();
    }
    static void Clear()
    {
        std::lock_guard<std::mutex> lock(Mutex());
        Entries().clear();
    }

private:
    static std::mutex& Mutex()
    {
        static std::mutex s_mutex;
        return s_mutex;
    }
    static std::vector<std::string>& Entries()
    {
        static std::vector<std::string> s_entries;
        return s_entries;
    }
};

} // namespace TestSupport
