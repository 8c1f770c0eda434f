// The retrieve of one study: a C-MOVE in the Study Root model at study level, asking for the study by its
// Study Instance UID with our own AE title as the destination, while the server's storage association is
// served on the same thread (PACSSubAssociationCallback).
//
// Steps of PACSRetrieveDICOM:
//  1. Open the network as acceptor and requestor on the retrieve port (the storage association arrives there),
//     listening only at the address of the route to the server; every association the network makes or takes
//     has the total time limit of PACSDeadlineLayer.
//  2. Request an association to the server, proposing Study Root FIND (context 1) and MOVE (context 3).
//  3. Send one C-MOVE and serve sub-associations until its final response; every wait is bounded by the
//     network time-out, so a silent server ends the retrieve instead of holding the caller.
//  4. Release (or abort) the association and drop the network.
// The retrieve port is one per process: DICOMQuery::Load lets one retrieve run at a time.

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>

#include <unistd.h>

#include <boost/filesystem.hpp>

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dctk.h>
#include <dcmtk/dcmdata/dcdict.h>
#include <dcmtk/dcmdata/dcuid.h>
#include <dcmtk/dcmnet/assoc.h>
#include <dcmtk/dcmnet/dimse.h>
#include <dcmtk/dcmnet/diutil.h>

#include "PACS/DICOMQuery.h"
#include "PACS/DICOMStoreReceiver.h"
#include "PACS/PACSNetwork.h"

namespace
{
struct PACSMoveCallbackData
{
    int responses = 0;
};

std::string PACSStatusText(Uint16 status)
{
    char text[160];
    std::snprintf(text, sizeof(text), "%s (0x%04x)", DU_cmoveStatusString(status), unsigned(status));
    return text;
}

void PACSMoveCallback(void* callbackData, T_DIMSE_C_MoveRQ* /*request*/, int responseCount,
                      T_DIMSE_C_MoveRSP* response)
{
    static_cast<PACSMoveCallbackData*>(callbackData)->responses = responseCount;
    Print(0, "Received Move Response %d (%s)", responseCount, DU_cmoveStatusString(response->DimseStatus));
}

// Puts one "key=value" into `keys`: the key is a tag "gggg,eeee" (hexadecimal) or a name of the data
// dictionary; without "=" the element is empty. False, with a warning, when the key cannot be used.
bool PACSAddMoveKey(DcmDataset& keys, const std::string& text)
{
    const size_t equals = text.find('=');
    const std::string name = text.substr(0, equals);
    const std::string value = equals == std::string::npos ? std::string() : text.substr(equals + 1);
    unsigned group = 0xffff, element = 0xffff;
    DcmTagKey key(0xffff, 0xffff);
    if (std::sscanf(text.c_str(), "%x,%x=", &group, &element) == 2)
    {
        key.set(Uint16(group), Uint16(element));
    }
    else
    {
        const DcmDataDictionary& dictionary = dcmDataDict.rdlock();
        const DcmDictEntry* entry = dictionary.findEntry(name.c_str());
        if (entry)
            key = entry->getKey();
        dcmDataDict.rdunlock();
        if (!entry)
        {
            PACS_LOG(1, "bad key format or dictionary name not found in dictionary: %s", name.c_str());
            return false;
        }
    }
    DcmTag tag(key);
    if (tag.error().bad())
    {
        PACS_LOG(1, "unknown tag: (%04x,%04x)", key.getGroup(), key.getElement());
        return false;
    }
    DcmElement* created = nullptr;
    if (DcmItem::newDicomElement(created, tag).bad() || !created)
    {
        PACS_LOG(1, "cannot create element for tag: (%04x,%04x)", key.getGroup(), key.getElement());
        return false;
    }
    if (!value.empty() && created->putString(value.c_str()).bad())
    {
        PACS_LOG(1, "cannot put tag value: (%04x,%04x)=\"%s\"", key.getGroup(), key.getElement(), value.c_str());
        delete created;
        return false;
    }
    if (keys.insert(created, OFTrue).bad())
    {
        PACS_LOG(1, "cannot insert tag: (%04x,%04x)", key.getGroup(), key.getElement());
        delete created;
        return false;
    }
    return true;
}


// A data set as the toolkit prints it, for the log.
std::string PACSDump(DcmDataset& dataset)
{
    std::ostringstream text;
    dataset.print(text);
    return text.str();
}

// One C-MOVE on the association; the failure text (or "") in `error`.
OFCondition PACSMoveSCU(T_ASC_Association* association, T_ASC_Network* network, DcmDataset& keys,
                        PACSStoreSession& session, int timeoutSeconds, std::string& error)
{
    const DIC_US messageID = association->nextMsgID++;
    const T_ASC_PresentationContextID context =
        ASC_findAcceptedPresentationContextID(association, UID_MOVEStudyRootQueryRetrieveInformationModel);
    if (context == 0)
        return DIMSE_NOVALIDPRESENTATIONCONTEXTID;
    Print(0, "Sending Move Request (MsgID %d)", int(messageID));
    Print(0, "Request Identifiers:\n%s", PACSDump(keys).c_str());

    T_DIMSE_C_MoveRQ request;
    std::memset(&request, 0, sizeof(request));
    request.MessageID = messageID;
    OFStandard::strlcpy(request.AffectedSOPClassUID, UID_MOVEStudyRootQueryRetrieveInformationModel,
                        sizeof(request.AffectedSOPClassUID));
    request.Priority = DIMSE_PRIORITY_MEDIUM;
    request.DataSetType = DIMSE_DATASET_PRESENT;
    OFStandard::strlcpy(request.MoveDestination, association->params->DULparams.callingAPTitle,
                        sizeof(request.MoveDestination));

    T_DIMSE_C_MoveRSP response;
    std::memset(&response, 0, sizeof(response));
    DcmDataset* statusDetail = nullptr;
    DcmDataset* responseIdentifiers = nullptr;
    PACSMoveCallbackData callbackData;
    const OFCondition condition =
        DIMSE_moveUser(association, context, &request, &keys, PACSMoveCallback, &callbackData, DIMSE_NONBLOCKING,
                       timeoutSeconds, network, PACSSubAssociationCallback, &session, &response, &statusDetail,
                       &responseIdentifiers, OFTrue);
    if (condition.good())
    {
        if (response.DimseStatus != STATUS_Success && response.DimseStatus != STATUS_MOVE_Cancel)
        {
            const char* kind = response.DimseStatus == STATUS_MOVE_Warning_SubOperationsCompleteOneOrMoreFailures
                                   ? "warning"
                                   : "error";
            PACS_LOG(1, "Move response with %s status (%s)", kind, DU_cmoveStatusString(response.DimseStatus));
            error = "The server ended the retrieve with " + std::string(kind) + " status " +
                    PACSStatusText(response.DimseStatus);
            if ((response.opts & O_MOVE_NUMBEROFFAILEDSUBOPERATIONS) && response.NumberOfFailedSubOperations != 0)
                error += ", " + std::to_string(response.NumberOfFailedSubOperations) + " instance(s) failed";
        }
        // A server that knows our AE title at another host or port (one where something accepts) sends the study
        // there and reports success: what it counts as sent must have arrived here.
        else if (response.DimseStatus == STATUS_Success &&
                 (response.opts & O_MOVE_NUMBEROFCOMPLETEDSUBOPERATIONS) &&
                 int(response.NumberOfCompletedSubOperations) > session.filesWritten)
        {
            PACS_LOG(1, "Move response counts %d instance(s) sent, %d arrived",
                     int(response.NumberOfCompletedSubOperations), session.filesWritten);
            error = "The server reports " + std::to_string(response.NumberOfCompletedSubOperations) +
                    " instance(s) sent, but " + std::to_string(session.filesWritten) + " arrived here";
        }
        Print(0, "Received Final Move Response (%s)", DU_cmoveStatusString(response.DimseStatus));
    }
    else
    {
        PACS_LOG(2, "Move Request Failed: %s", condition.text());
        error = std::string("Move Request Failed: ") + condition.text();
    }
    if (statusDetail)
        Print(0, "Status Detail:\n%s", PACSDump(*statusDetail).c_str());
    if (responseIdentifiers)
        Print(0, "Response Identifiers:\n%s", PACSDump(*responseIdentifiers).c_str());
    delete statusDetail;
    delete responseIdentifiers;
    return condition;
}

void PACSCountMatch(void* count, T_DIMSE_C_FindRQ*, int, T_DIMSE_C_FindRSP*, DcmDataset*)
{
    ++*static_cast<int*>(count);
}

// How many studies of this UID the server holds (a study-level C-FIND on the open association); -1 when the
// search fails.
int PACSStudyMatches(T_ASC_Association* association, const std::string& studyInstanceUID, int timeoutSeconds)
{
    const T_ASC_PresentationContextID context =
        ASC_findAcceptedPresentationContextID(association, UID_FINDStudyRootQueryRetrieveInformationModel);
    if (context == 0)
        return -1;
    DcmDataset keys;
    PACSAddMoveKey(keys, "QueryRetrieveLevel=STUDY");
    PACSAddMoveKey(keys, "StudyInstanceUID=" + studyInstanceUID);
    T_DIMSE_C_FindRQ request;
    std::memset(&request, 0, sizeof(request));
    request.MessageID = association->nextMsgID++;
    OFStandard::strlcpy(request.AffectedSOPClassUID, UID_FINDStudyRootQueryRetrieveInformationModel,
                        sizeof(request.AffectedSOPClassUID));
    request.Priority = DIMSE_PRIORITY_MEDIUM;
    request.DataSetType = DIMSE_DATASET_PRESENT;
    T_DIMSE_C_FindRSP response;
    std::memset(&response, 0, sizeof(response));
    int responses = 0;
    int matches = 0;
    DcmDataset* statusDetail = nullptr;
    const OFCondition condition = DIMSE_findUser(association, context, &request, &keys, responses, PACSCountMatch,
                                                 &matches, DIMSE_NONBLOCKING, timeoutSeconds, &response, &statusDetail);
    delete statusDetail;
    return condition.good() && response.DimseStatus == STATUS_Success ? matches : -1;
}

} // namespace

// The whole retrieve; the failure text (or "") in `error`.
void PACSRetrieveDICOM(const PACSRetrieveRequest& retrieve, std::string& error)
{
    DcmDataset keys;
    PACSAddMoveKey(keys, "QueryRetrieveLevel=STUDY");
    PACSAddMoveKey(keys, "StudyInstanceUID=" + retrieve.studyInstanceUID);
    if (!dcmDataDict.isDictionaryLoaded())
        PACS_LOG(1, "no data dictionary loaded, check environment variable: %s", DCM_DICT_ENVIRONMENT_VARIABLE);

    boost::system::error_code fileError;
    if (!boost::filesystem::is_directory(retrieve.folder, fileError))
    {
        PACS_LOG(2, "specified output directory does not exist");
        error = "The retrieve folder " + retrieve.folder + " does not exist";
        return;
    }
    if (::access(retrieve.folder.c_str(), W_OK) != 0)
    {
        PACS_LOG(2, "specified output directory is not writeable");
        error = "The retrieve folder " + retrieve.folder + " is not writeable";
        return;
    }

    // The server's storage association arrives by the route to it: the port listens there only.
    std::string listenAddress;
    if (!PACSRetrieveListenAddress(retrieve.listenAddress, retrieve.peerHost, retrieve.peerPort, listenAddress, error))
    {
        PACS_LOG(2, "%s", error.c_str());
        return;
    }
    T_ASC_Network* network = nullptr;
    OFCondition condition = ASC_initializeNetwork(NET_ACCEPTORREQUESTOR, retrieve.retrievePort,
                                                  PACSAssociationTimeout(retrieve.timeoutSeconds), &network);
    std::string listenError;
    if (condition.bad() ||
        (listenAddress != "0.0.0.0" && !PACSListenOnlyOn(network, listenAddress, retrieve.retrievePort, listenError)))
    {
        const std::string why = condition.bad() ? std::string(condition.text()) : listenError;
        PACS_LOG(2, "cannot create network: %s", why.c_str());
        error = "Cannot listen on the retrieve port " + std::to_string(retrieve.retrievePort) + " at " +
                listenAddress + ": " + why;
        if (network)
            ASC_dropNetwork(&network);
        return;
    }
    // Outlives the network, which only borrows it.
    PACSDeadlineLayer deadline(retrieve.timeLimitSeconds);
    ASC_setTransportLayer(network, &deadline, 0);

    T_ASC_Parameters* parameters = nullptr;
    condition = ASC_createAssociationParameters(&parameters, ASC_DEFAULTMAXPDU);
    if (condition.bad())
        PACS_LOG(2, "%s", condition.text());
    T_ASC_Association* association = nullptr;
    if (parameters)
    {
        ASC_setAPTitles(parameters, retrieve.ownAETitle.c_str(), retrieve.peerAETitle.c_str(), nullptr);
        ASC_setTransportLayerType(parameters, OFTrue);
        char localHost[256] = {};
        ::gethostname(localHost, sizeof(localHost) - 1);
        const std::string peerAddress = retrieve.peerHost + ":" + std::to_string(retrieve.peerPort);
        ASC_setPresentationAddresses(parameters, localHost, peerAddress.c_str());
        const char* syntaxes[] = {gLocalByteOrder == EBO_LittleEndian ? UID_LittleEndianExplicitTransferSyntax
                                                                      : UID_BigEndianExplicitTransferSyntax,
                                  gLocalByteOrder == EBO_LittleEndian ? UID_BigEndianExplicitTransferSyntax
                                                                      : UID_LittleEndianExplicitTransferSyntax,
                                  UID_LittleEndianImplicitTransferSyntax};
        ASC_addPresentationContext(parameters, 1, UID_FINDStudyRootQueryRetrieveInformationModel, syntaxes, 3);
        condition =
            ASC_addPresentationContext(parameters, 3, UID_MOVEStudyRootQueryRetrieveInformationModel, syntaxes, 3);
        if (condition.bad())
            PACS_LOG(2, "%s", condition.text());

        Print(0, "Requesting Association");
        condition = ASC_requestAssociation(network, parameters, &association);
        if (condition.bad())
        {
            if (condition == DUL_ASSOCIATIONREJECTED)
            {
                T_ASC_RejectParameters reject;
                ASC_getRejectParameters(parameters, &reject);
                OFString text;
                ASC_printRejectParameters(text, &reject);
                PACS_LOG(2, "Association Rejected:\n%s", text.c_str());
                error = "The server refused the association: " + std::string(text.c_str());
            }
            else
            {
                PACS_LOG(2, "Association Request Failed:\n%s", condition.text());
                error = "Cannot reach the server " + retrieve.peerAETitle + " at " + peerAddress + ": " +
                        condition.text();
            }
        }
        else
        {
            OFString negotiated;
            ASC_dumpParameters(negotiated, parameters, ASC_ASSOC_AC);
            Print(0, "Association Parameters Negotiated:\n%s", negotiated.c_str());
            if (ASC_countAcceptedPresentationContexts(parameters) == 0)
                PACS_LOG(2, "No Acceptable Presentation Contexts");
            Print(0, "Association Accepted (Max Send PDV: %lu)",
                  static_cast<unsigned long>(association->sendPDVLength));
        }
    }

    // An association the toolkit handed back after a refusal is only destroyed, never used.
    if (association && condition.good())
    {
        PACSStoreSession session;
        session.folder = retrieve.folder;
        session.ownAETitle = retrieve.ownAETitle;
        session.peerAETitle = retrieve.peerAETitle;
        session.timeoutSeconds = retrieve.timeoutSeconds;
        session.useTransportLayer = true;
        condition = PACSMoveSCU(association, network, keys, session, retrieve.timeoutSeconds, error);
        // A server that does not know our AE title, or knows it at another port, fails the move (or aborts it)
        // without ever opening a storage association; its answer alone does not say which setting is wrong.
        // A search on the association, still open after a failed status, tells a missing study apart.
        if (!error.empty() && session.associationsReceived == 0 && !deadline.Expired())
        {
            if (condition.good() && PACSStudyMatches(association, retrieve.studyInstanceUID, retrieve.timeoutSeconds) == 0)
                error = "The server " + retrieve.peerAETitle + " has no study " + retrieve.studyInstanceUID + " (" +
                        error + ")";
            else
                error += ". No storage association arrived: check that the server knows our AE title \"" +
                         retrieve.ownAETitle + "\" (setting aeTitle) as a move destination at this host and the "
                         "retrieve port " + std::to_string(retrieve.retrievePort) + " (listening at " + listenAddress +
                         ")";
        }
        // Refused deliveries fail the move's sub-operations, which the server reports; the refusals say why.
        if (session.associationsRefused != 0 && !error.empty())
            error += "; " + std::to_string(session.associationsRefused) +
                     " storage association(s) refused (only " + retrieve.peerAETitle + " may deliver, to " +
                     retrieve.ownAETitle + ")";
        if (condition == EC_Normal)
        {
            Print(0, "Releasing Association");
            const OFCondition released = ASC_releaseAssociation(association);
            if (released.bad())
                PACS_LOG(2, "Association Release Failed:\n%s", released.text());
        }
        else if (condition == DUL_PEERREQUESTEDRELEASE)
        {
            PACS_LOG(2, "Protocol Error: Peer requested release (Aborting)");
            Print(0, "Aborting Association");
            const OFCondition aborted = ASC_abortAssociation(association);
            if (aborted.bad())
                PACS_LOG(2, "Association Abort Failed: %s", aborted.text());
        }
        else if (condition == DUL_PEERABORTEDASSOCIATION)
        {
            Print(0, "Peer Aborted Association");
        }
        else
        {
            PACS_LOG(2, "Move SCU Failed: %s", condition.text());
            if (error.empty())
                error = std::string("Move SCU Failed: ") + condition.text();
            Print(0, "Aborting Association");
            const OFCondition aborted = ASC_abortAssociation(association);
            if (aborted.bad())
                PACS_LOG(2, "Association Abort Failed: %s", aborted.text());
        }
    }
    if (association)
    {
        const OFCondition destroyed = ASC_destroyAssociation(&association);
        if (destroyed.bad())
            PACS_LOG(2, "%s", destroyed.text());
    }
    else if (parameters)
    {
        ASC_destroyAssociationParameters(&parameters);
    }
    const OFCondition dropped = ASC_dropNetwork(&network);
    if (dropped.bad())
        PACS_LOG(2, "%s", dropped.text());
    if (deadline.Expired())
    {
        error = "The retrieve from " + retrieve.peerAETitle + " at " + retrieve.peerHost + ":" +
                std::to_string(retrieve.peerPort) + " stopped: " + PACSTimeLimitText(deadline.Seconds());
        PACS_LOG(2, "%s", error.c_str());
    }
}
