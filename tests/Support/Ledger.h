#pragma once

// A ledger of acknowledged records: a writer under test appends "key<TAB>value" for every record the store
// acknowledged (its write returned true), synced line by line, to a file that lies outside the store's
// folders (ideally on another file system), so that a kill, a full disk or a lost folder cannot take the
// ledger with it. Afterwards the test reads the ledger and checks every line against what the store holds.
// A line cut short by a kill is not a record and is left out.

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace TestSupport
{

class LedgerWriter
{
public:
    explicit LedgerWriter(const std::string& path)
        : m_fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644))
    {
    }
    ~LedgerWriter()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    LedgerWriter(const LedgerWriter&) = delete;
    LedgerWriter& operator=(const LedgerWriter&) = delete;

    bool IsOpen() const { return m_fd >= 0; }
    // Appends one acknowledged record; true when the line is on disk. Keys and values hold no tab or line break.
    bool Acknowledge(const std::string& key, const std::string& value)
    {
        const std::string line = key + "\t" + value + "\n";
        size_t done = 0;
        while (done < line.size())
        {
            const ssize_t n = ::write(m_fd, line.data() + done, line.size() - done);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return false;
            done += size_t(n);
        }
        return ::fdatasync(m_fd) == 0;
    }

private:
    int m_fd;
};

// Every record of the ledger at `path`, the last value of each key (a key acknowledged twice holds the later).
inline std::map<std::string, std::string> ReadLedger(const std::string& path)
{
    std::map<std::string, std::string> records;
    std::ifstream in(path, std::ios::binary);
    std::string line;
    while (std::getline(in, line))
    {
        if (in.eof())
            break; // no line break: cut short
        const size_t tab = line.find('\t');
        if (tab != std::string::npos)
            records[line.substr(0, tab)] = line.substr(tab + 1);
    }
    return records;
}

// The keys of `records` whose value `lookup` does not find (lookup answers the stored value, or false).
inline std::vector<std::string> MissingRecords(const std::map<std::string, std::string>& records,
                                               const std::function<bool(const std::string&, std::string&)>& lookup)
{
    std::vector<std::string> missing;
    for (const auto& [key, value] : records)
    {
        std::string stored;
        if (!lookup(key, stored) || stored != value)
            missing.push_back(key);
    }
    return missing;
}

} // namespace TestSupport
