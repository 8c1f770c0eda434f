#pragma once

// Helpers shared by the search and the retrieve. Internal to the PACS client.

#include <cstdint>
#include <string>

#include "PACS/DICOMQuery.h"
#include "QV/QVAssert.h"

// Level 0 information, 1 warning, 2 error; warnings and errors are followed by the location line.
#define PACS_LOG(level, ...)                                                                                  \
    do                                                                                                        \
    {                                                                                                         \
        const int pacsLogLevel_ = (level);                                                                    \
        Print(pacsLogLevel_, __VA_ARGS__);                                                                    \
        if (pacsLogLevel_ != 0)                                                                               \
            PrintFunc("File:%s\nline:%d\n", __FILE__, __LINE__);                                              \
    } while (false)

// The server's port as a number. The text is read as a decimal number after optional blanks (characters
// after the number are ignored, so "104 " and "104" are the same port); no number, or one outside 1..65535:
// false, with `error` saying so.
bool PACSParsePort(const DicomServerInfo& server, uint16_t& port, std::string& error);

// The time-out of association requests, releases and aborts: 30 seconds, or the network time-out when shorter.
inline int PACSAssociationTimeout(int networkTimeout)
{
    return networkTimeout < 30 ? networkTimeout : 30;
}

// The absolute path of the retrieve folder "TempDCM" under the local application-data root.
std::string PACSRetrieveFolder();
