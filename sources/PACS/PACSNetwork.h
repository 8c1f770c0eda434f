#pragma once

// Helpers shared by the search and the retrieve. Internal to the PACS client.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmnet/assoc.h>
#include <dcmtk/dcmnet/dcmlayer.h>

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

// The longest time one association may take from its connection to its end, whatever the peer sends and
// however slowly: the setting "pacsAssociationTimeLimit" in seconds (60 when unset or not positive).
int PACSAssociationTimeLimit();
// The failure text of an association that ran past its time limit.
std::string PACSTimeLimitText(int seconds);

// The toolkit's transport for the PACS client's associations: plain TCP, but every connection it makes (a
// search's or a retrieve's association, and each storage association a server opens to us) ends when its
// time limit has passed from its start, so that a peer that trickles bytes or keeps silent cannot hold it.
// Handed to the network as its transport layer, with the association parameters' transport type set (the
// toolkit uses a network's layer only for such associations).
class PACSDeadlineLayer : public DcmTransportLayer
{
public:
    explicit PACSDeadlineLayer(int seconds) : m_seconds(seconds) {}
    DcmTransportConnection* createConnection(DcmNativeSocketType socket, OFBool useSecureLayer) override;
    // Whether some connection ran out of time.
    bool Expired() const { return m_expired->load(); }
    int Seconds() const { return m_seconds; }

private:
    int m_seconds;
    std::shared_ptr<std::atomic<bool>> m_expired = std::make_shared<std::atomic<bool>>(false);
};

// Where the retrieve port listens: the setting "pacsRetrieveAddress" when set (an IPv4 address, "0.0.0.0"
// for every interface), else the local address of the route to `host` (127.0.0.1 for a loopback server).
// False, with `error`, when the host cannot be resolved or routed to.
bool PACSRetrieveListenAddress(const std::string& host, uint16_t port, std::string& address, std::string& error);

// Makes the acceptor network listen on `address`:`port` instead of every interface (the toolkit binds the
// wildcard address). False, with `error`, when that address and port cannot be had.
bool PACSListenOnlyOn(T_ASC_Network* network, const std::string& address, uint16_t port, std::string& error);
