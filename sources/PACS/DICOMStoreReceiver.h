#pragma once

// The receiving side of a retrieve: while a C-MOVE is pending, the server opens a storage association to this
// program on the retrieve port and sends the study's instances as C-STORE requests (possibly after a C-ECHO).
// The move service (DIMSE_moveUser) calls PACSSubAssociationCallback whenever the listening network or the
// open storage association has something to deliver; everything runs on the thread of the retrieve.
//
// Who may deliver: an association is accepted only when it calls our own AE title and comes from the AE
// title of the server the study is retrieved from; anything else is rejected (calling or called AE title not
// recognised). Each instance becomes the file "<modality>.<SOP Instance UID>" in the session's folder, where
// the modality is the toolkit's abbreviation for the SOP class ("OT" when it has none). An instance whose
// SOP Instance UID is no plain UID (digits and dots, at most 64 characters) is never turned into a path: it is
// answered with status 0xC000 and not written.
//
// Internal to the PACS client (and its tests); not part of the public interface.

#include <string>

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmnet/assoc.h>
#include <dcmtk/dcmnet/dimse.h>

#include "PACS/PACSModuleApi.h"

struct PACSStoreSession
{
    std::string folder;      // absolute path of the folder the instances are written to
    std::string ownAETitle;  // the called AE title an association must name
    std::string peerAETitle; // the calling AE title an association must come from
    int timeoutSeconds = 60; // the longest wait for the next part of a message
    bool useTransportLayer = false; // associations go through the network's transport layer (its time limit)
    // What happened, for the caller.
    int filesWritten = 0;
    int associationsReceived = 0;
    int associationsRefused = 0;
};

// The sub-operation hook of DIMSE_moveUser. `data` is the PACSStoreSession. No network: nothing. No open
// association: accept one (PACSAcceptSubAssociation). An open one: serve its next command (PACSServeSubOperation).
void PACSSubAssociationCallback(void* data, T_ASC_Network* network, T_ASC_Association** association);

// Receives one association request on the network and accepts or rejects it; the slot holds the accepted
// association or stays empty.
OFCondition PACSAcceptSubAssociation(PACSStoreSession& session, T_ASC_Network* network,
                                     T_ASC_Association** association);

// Serves the next command of the open association (DIMSE_NODATAAVAILABLE when none is waiting); closes and
// empties the slot when the association ends.
OFCondition PACSServeSubOperation(PACSStoreSession& session, T_ASC_Association** association);

