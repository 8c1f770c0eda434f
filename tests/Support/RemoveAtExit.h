#pragma once

// Scratch folders a test program makes once for its whole run (private home folders) are removed when the
// program ends normally, so repeated runs do not fill /tmp. Forked children leave them alone: only the process
// that registered a folder removes it.

#include <unistd.h>

#include <string>
#include <vector>

#include <boost/filesystem.hpp>

namespace TestSupport
{

inline void RemoveAtExit(const std::string& folder)
{
    struct Remover
    {
        pid_t owner = ::getpid();
        std::vector<std::string> folders;
        ~Remover()
        {
            if (::getpid() != owner)
                return;
            for (const std::string& folder : folders)
            {
                boost::system::error_code error;
                boost::filesystem::remove_all(folder, error);
            }
        }
    };
    static Remover s_remover;
    s_remover.folders.push_back(folder);
}

} // namespace TestSupport
