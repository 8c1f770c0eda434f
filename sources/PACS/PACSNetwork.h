#pragma once

// Helpers shared by the search and the retrieve: the network code of the PACS module (PACSModuleApi.h).

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmnet/assoc.h>
#include <dcmtk/dcmnet/dcmlayer.h>

#include "PACS/DICOMQuery.h"
#include "PACS/PACSModuleApi.h"


// The time-out of association requests, releases and aborts: 30 seconds, or the network time-out when shorter.
inline int PACSAssociationTimeout(int networkTimeout)
{
    return networkTimeout < 30 ? networkTimeout : 30;
}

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

// Where the retrieve port listens: `configured` (the setting "pacsRetrieveAddress") when set (an IPv4
// address, "0.0.0.0" for every interface), else the local address of the route to `host` (127.0.0.1 for a
// loopback server). False, with `error`, when the host cannot be resolved or routed to.
bool PACSRetrieveListenAddress(const std::string& configured, const std::string& host, uint16_t port,
                               std::string& address, std::string& error);

// Makes the acceptor network listen on `address`:`port` instead of every interface (the toolkit binds the
// wildcard address). False, with `error`, when that address and port cannot be had.
bool PACSListenOnlyOn(T_ASC_Network* network, const std::string& address, uint16_t port, std::string& error);
