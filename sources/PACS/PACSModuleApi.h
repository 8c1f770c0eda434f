#pragma once

// What the PACS client (DICOMQuery.cpp, in the engine) and its network code share. The network code
// (DICOMSearch.cpp, DICOMRetrieve.cpp, DICOMStoreReceiver.cpp, PACSTransport.cpp) is the only caller of the DICOM
// network library: it is the engine module libtessaly_pacs.so (PACSModule.cpp), which alone links that library
// and the RPC, Kerberos and TCP-wrapper libraries behind it, so a process that reaches no PACS server never
// loads them. The engine reads the settings and hands them over in the requests; the module logs through the
// engine's log. Internal to the PACS client.

#include <cstdint>
#include <string>
#include <vector>

#include "PACS/DICOMQuery.h"
#include "Framework/QVAssert.h"

// Level 0 information, 1 warning, 2 error; warnings and errors are followed by the location line.
#define PACS_LOG(level, ...)                                                                                  \
    do                                                                                                        \
    {                                                                                                         \
        const int pacsLogLevel_ = (level);                                                                    \
        Print(pacsLogLevel_, __VA_ARGS__);                                                                    \
        if (pacsLogLevel_ != 0)                                                                               \
            PrintFunc("File:%s\nline:%d\n", __FILE__, __LINE__);                                              \
    } while (false)

// A study search: a C-ECHO, then a study-level C-FIND in the Study Root model.
struct PACSSearchRequest
{
    DicomServerInfo server;
    uint16_t port = 0; // the server's port, parsed
    DicomEntry key;
    std::string ownAETitle;    // the setting "aeTitle"
    int timeoutSeconds = 60;   // the network time-out
    int timeLimitSeconds = 60; // PACSAssociationTimeLimit
};

// The retrieve of one study into a folder (DICOMRetrieve.cpp says how).
struct PACSRetrieveRequest
{
    std::string peerHost;
    uint16_t peerPort = 0;
    std::string peerAETitle;
    uint16_t retrievePort = DICOMQuery::k_defaultRetrievePort;
    std::string ownAETitle;
    std::string studyInstanceUID;
    std::string folder;
    int timeoutSeconds = 60;
    int timeLimitSeconds = 60;
    std::string listenAddress; // the setting "pacsRetrieveAddress" ("" : the route's own address)
};

// The engine's log, as the module calls it: a line of a level (0 information, 1 warning, 2 error), and raw text.
struct PACSLog
{
    void (*line)(int level, const char* text);
    void (*raw)(const char* text);
};

struct PACSFunctions
{
    void (*setLog)(const PACSLog& log);
    // The studies found; `error` the failure ("" on success).
    std::vector<DicomEntry> (*search)(const PACSSearchRequest& request, std::string& error);
    // `error` the failure ("" on success).
    void (*retrieve)(const PACSRetrieveRequest& request, std::string& error);
};

inline constexpr const char* k_pacsModule = "libtessaly_pacs.so";
inline constexpr const char* k_pacsModuleEntry = "ts_module_pacs";

// The network code's functions themselves (in the module, and in programs that link that code directly).
std::vector<DicomEntry> PACSSearchStudies(const PACSSearchRequest& request, std::string& error);
void PACSRetrieveDICOM(const PACSRetrieveRequest& request, std::string& error);

// The longest time one association may take from its connection to its end, whatever the peer sends and
// however slowly: the setting "pacsAssociationTimeLimit" in seconds (60 when unset or not positive).
int PACSAssociationTimeLimit();

// The server's port as a number. The text is read as a decimal number after optional blanks (characters
// after the number are ignored, so "104 " and "104" are the same port); no number, or one outside 1..65535:
// false, with `error` saying so.
bool PACSParsePort(const DicomServerInfo& server, uint16_t& port, std::string& error);

// A plain UID: 1 to 64 characters, digits and dots.
inline bool PACSIsPlainUID(const std::string& uid)
{
    if (uid.empty() || uid.size() > 64)
        return false;
    for (const char c : uid)
        if (!(c == '.' || (c >= '0' && c <= '9')))
            return false;
    return true;
}
