// Build tool: packs asset folders into the data archive.
//
//   PackData <out data.qv> <folder>... [--skip <folder name>]...

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <boost/filesystem.hpp>

#include "Framework/QVAssert.h"
#include "Framework/QVDataArchive.h"

namespace
{
// Passes the format through unchanged and adds no newline, so each message has to bring its own.
void LogToStderr(const char* format, va_list arguments)
{
    std::vfprintf(stderr, format, arguments);
}
} // namespace

int main(int argc, char** argv)
{
    // Set ahead of the Pack call, so that anything reported through LoggingFunc while packing
    // reaches stderr.
    LoggingFunc = &LogToStderr;
    if (argc < 3)
    {
        std::fprintf(stderr, "usage: %s <out.qv> <folder>... [--skip <name>]...\n", argv[0]);
        return 2;
    }
    std::vector<boost::filesystem::path> folders;
    std::vector<std::string> skip;
    for (int arg = 2; arg < argc; ++arg)
    {
        // The inner ++arg consumes the name: for "--skip raw", "raw" goes to skip and the loop
        // then steps past it.
        if (std::strcmp(argv[arg], "--skip") == 0 && arg + 1 < argc)
            skip.push_back(argv[++arg]);
        else
            folders.push_back(boost::filesystem::absolute(argv[arg]));
    }
    // Exit code 1 means packing failed, while 2 is kept for wrong usage.
    return QV::DataArchive::Pack(folders, boost::filesystem::absolute(argv[1]), skip) ? 0 : 1;
}
