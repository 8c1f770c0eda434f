#pragma once

// The one way a reader reports: READER_LOG(level, format, ...).
//
// Level 0 is the verbose level: notes about valid input (a header line the reader skips, a cell size it
// ignores); hosts show it only when asked for everything. Levels 1 (warning) and 2 (error) are followed by
// the location line "File:%s\nline:%d\n", which hosts keep out of the user's sight unless verbose.
//
// Bad input is ordinary for a reader: a truncated file, an odd header, a second file laid out otherwise
// than the first. It is reported with READER_LOG (and refused by the reader's result), never with TSASSERT,
// whose report shows the user a source path and asks a question nobody can answer. TSASSERT stays for
// callers that break the reader's contract (a request for part of a plane from a plane-wise reader).

#include "Framework/QVAssert.h"

#define READER_LOG(level, ...)                                                                                \
    do                                                                                                        \
    {                                                                                                         \
        const int readerLogLevel_ = (level);                                                                  \
        Print(readerLogLevel_, __VA_ARGS__);                                                                  \
        if (readerLogLevel_ != 0)                                                                             \
            PrintFunc("File:%s\nline:%d\n", __FILE__, __LINE__);                                              \
    } while (false)
