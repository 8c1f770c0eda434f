/*
 * Runs the storage side of a retrieve as a small state machine whose state is the association
 * slot: empty means accept a request, filled means serve one command. An accepted association
 * brings C-STORE commands to PACSStoreSCP, which receives each instance into memory while
 * PACSStoreCallback writes it to the session's folder and sets the status sent back. The session
 * carries the limits in and the counters out. Code that ends an association must also null the
 * slot, because the next call chooses its step by it.
 */
#include "PACS/DICOMStoreReceiver.h"

#include <cstdio>
#include <cstring>
#include <string>

#include <boost/filesystem.hpp>

#include <dcmtk/dcmdata/dctk.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcuid.h>
#include <dcmtk/dcmnet/diutil.h>

#include "Framework/QVAssert.h"

namespace
{
// Accepted transfer syntaxes, most preferred first (the compressed ones so that nothing is converted on the
// way: a file arrives as the server holds it).
const char* const k_pacsReceiverSyntaxes[] = {
    "1.2.840.10008.1.2.4.91",  "1.2.840.10008.1.2.4.90",  "1.2.840.10008.1.2.4.51",  "1.2.840.10008.1.2.4.50",
    "1.2.840.10008.1.2.4.70",  "1.2.840.10008.1.2.4.81",  "1.2.840.10008.1.2.4.80",  "1.2.840.10008.1.2.5",
    "1.2.840.10008.1.2.4.100", "1.2.840.10008.1.2.4.101", "1.2.840.10008.1.2.4.102", "1.2.840.10008.1.2.4.103",
    "1.2.840.10008.1.2.4.104", "1.2.840.10008.1.2.4.105", "1.2.840.10008.1.2.4.106", "1.2.840.10008.1.2.4.107",
    "1.2.840.10008.1.2.4.108", "1.2.840.10008.1.2.1.99",  "1.2.840.10008.1.2.1",     "1.2.840.10008.1.2.2",
    "1.2.840.10008.1.2"};
// Derived from the table, so a new entry is offered without touching a second number; the 21
// entries above give 21.
constexpr int k_pacsReceiverSyntaxCount = int(sizeof(k_pacsReceiverSyntaxes) / sizeof(k_pacsReceiverSyntaxes[0]));

// Level 0 prints the message alone; other levels add the file and line of the place that uses the
// macro. The do/while form makes it one statement, so it can stand under an unbraced if. The level
// is evaluated more than once, so pass it no side effects.
#define PACS_RECEIVER_LOG(level, ...)                                                                          \
    do                                                                                                        \
    {                                                                                                         \
        Print((level), __VA_ARGS__);                                                                          \
        if ((level) != 0)                                                                                     \
            PrintFunc("File:%s\nline:%d\n", __FILE__, __LINE__);                                              \
    } while (false)

// What the store callback needs of one C-STORE.
struct PACSStoreRequestData
{
    // Borrowed, like file below: both outlive the DIMSE_storeProvider call, inside which the
    // callback runs.
    PACSStoreSession* session = nullptr;
    std::string fileName;
    // False until the UID has been checked, so a request that skipped the check is refused instead
    // of written.
    bool plainName = false;
    // Holds the data set being received together with its meta header, so saving it writes both.
    DcmFileFormat* file = nullptr;
};

// Pass abort only while the peer still believes the association is open; after a rejection or the
// peer's own abort there is nothing left to abort. The association is freed here, so pointers into
// its parameters die with it.
void PACSReceiverDropAssociation(T_ASC_Association** association, bool abort)
{
    if (abort)
        ASC_abortAssociation(*association);
    ASC_dropSCPAssociation(*association);
    ASC_destroyAssociation(association);
    *association = nullptr;
}

void PACSReceiverRemove(const std::string& path)
{
    // The error_code overload does not throw, and a file that is already gone is fine: callers
    // clean up without knowing how far the write came.
    boost::system::error_code ignored;
    boost::filesystem::remove(path, ignored);
}

void PACSStoreCallback(void* callbackData, T_DIMSE_StoreProgress* progress, T_DIMSE_C_StoreRQ* request,
                       char* /*imageFileName*/, DcmDataset** imageDataSet, T_DIMSE_C_StoreRSP* response,
                       DcmDataset** statusDetail)
{
    // The toolkit also calls this for progress during the transfer; the data set is complete only
    // at the end.
    if (progress->state != DIMSE_StoreEnd)
        return;
    PACSStoreRequestData& data = *static_cast<PACSStoreRequestData*>(callbackData);
    *statusDetail = nullptr;
    if (!imageDataSet || !*imageDataSet)
        return;
    // The UID comes from the peer and is part of the file name, and a slash in it would change the
    // path. The test therefore comes before any path is built. The refusal travels in the
    // response, so the association stays open for the next instance.
    if (!data.plainName)
    {
        PACS_RECEIVER_LOG(2, "Refused an instance whose SOP Instance UID is no plain UID: \"%s\"",
                          request->AffectedSOPInstanceUID);
        response->DimseStatus = STATUS_STORE_Error_CannotUnderstand;
        return;
    }
    // With folder /data/in, modality CT and UID 1.2.3 the final name is /data/in/CT.1.2.3 and the
    // temporary one /data/in/CT.1.2.3.part. Both lie in one folder, so the rename does not cross
    // file systems.
    const std::string path = (boost::filesystem::path(data.session->folder) / data.fileName).string();
    boost::system::error_code error;
    if (boost::filesystem::exists(path, error))
        PACS_RECEIVER_LOG(1, "DICOM file already exists, overwriting: %s", path.c_str());
    // Written beside its final name and renamed over it, so that the folder never shows a partial file. The
    // meta header is updated rather than made anew, which would drop the source AE title put into it.
    const std::string partial = path + ".part";
    // The syntax the data arrived in, so saving does not convert the pixel data.
    const E_TransferSyntax syntax = (*imageDataSet)->getOriginalXfer();
    const OFCondition written =
        data.file->saveFile(partial.c_str(), syntax, EET_ExplicitLength, EGL_recalcGL, EPD_noChange, 0, 0, EWM_updateMeta);
    boost::filesystem::rename(partial, path, error);
    if (written.bad() || error)
    {
        PACS_RECEIVER_LOG(2, "cannot write DICOM file: %s", path.c_str());
        response->DimseStatus = STATUS_STORE_Refused_OutOfResources;
        PACSReceiverRemove(partial);
        PACSReceiverRemove(path);
        return;
    }
    ++data.session->filesWritten;
    // A UID has at most 64 characters, so 128 bytes leave room for it and its terminator.
    char sopClass[128] = {};
    char sopInstance[128] = {};
    // Compares what the data set says about itself with what the command announced. This comes
    // after the write, so a mismatch changes only the status sent back; the file and its count
    // stay.
    if (!DU_findSOPClassAndInstanceInDataSet(*imageDataSet, sopClass, sizeof(sopClass), sopInstance,
                                             sizeof(sopInstance), OFFalse))
    {
        PACS_RECEIVER_LOG(2, "bad DICOM file: %s", data.fileName.c_str());
        response->DimseStatus = STATUS_STORE_Error_CannotUnderstand;
    }
    else if (std::strcmp(sopClass, request->AffectedSOPClassUID) != 0 ||
             std::strcmp(sopInstance, request->AffectedSOPInstanceUID) != 0)
    {
        response->DimseStatus = STATUS_STORE_Error_DataSetDoesNotMatchSOPClass;
    }
}

OFCondition PACSEchoSCP(T_ASC_Association* association, T_DIMSE_Message* message,
                        T_ASC_PresentationContextID contextID)
{
    Print(0, "Received Echo Request (MsgID %d)", int(message->msg.CEchoRQ.MessageID));
    const OFCondition answer =
        DIMSE_sendEchoResponse(association, contextID, &message->msg.CEchoRQ, STATUS_Success, nullptr);
    if (answer.bad())
        PACS_RECEIVER_LOG(2, "Echo SCP Failed: %s", answer.text());
    // A failed answer is returned so that PACSServeSubOperation aborts the association.
    return answer;
}

OFCondition PACSStoreSCP(PACSStoreSession& session, T_ASC_Association* association, T_DIMSE_Message* message,
                         T_ASC_PresentationContextID contextID)
{
    T_DIMSE_C_StoreRQ* request = &message->msg.CStoreRQ;
    // Taken from the class announced in the command, since the name is needed before the data set
    // has arrived.
    const char* modality = dcmSOPClassUIDToModality(request->AffectedSOPClassUID, "OT");
    PACSStoreRequestData data;
    data.session = &session;
    data.plainName = PACSIsPlainUID(request->AffectedSOPInstanceUID);
    data.fileName = std::string(modality) + "." + request->AffectedSOPInstanceUID;
    Print(0, "Received Store Request (MsgID %d, %s)", int(request->MessageID), modality);

    DcmFileFormat file;
    // Must be set before the receive, because the callback saves the file from inside
    // DIMSE_storeProvider.
    file.getMetaInfo()->putAndInsertString(DCM_SourceApplicationEntityTitle,
                                           association->params->DULparams.callingAPTitle);
    data.file = &file;
    // The data set belongs to file, so what the toolkit reads into it is what the callback saves
    // through data.file.
    DcmDataset* dataSet = file.getDataset();
    const OFCondition received =
        DIMSE_storeProvider(association, contextID, request, nullptr, OFTrue, &dataSet, PACSStoreCallback, &data,
                            DIMSE_NONBLOCKING, session.timeoutSeconds);
    // Reached when the transfer or the sending of the response fails, not when the callback merely
    // set an error status. Without a plain UID nothing was written and the name must not be used
    // as a path.
    if (received.bad())
    {
        PACS_RECEIVER_LOG(2, "Store SCP Failed: %s", received.text());
        if (data.plainName)
            PACSReceiverRemove((boost::filesystem::path(session.folder) / data.fileName).string());
    }
    return received;
}
} // namespace


OFCondition PACSAcceptSubAssociation(PACSStoreSession& session, T_ASC_Network* network,
                                     T_ASC_Association** association)
{
    OFCondition condition =
        ASC_receiveAssociation(network, association, ASC_DEFAULTMAXPDU, nullptr, nullptr,
                               session.useTransportLayer ? OFTrue : OFFalse, DUL_NOBLOCK, session.timeoutSeconds);
    if (condition.good())
    {
        Print(0, "Sub-Association Received");
        // Counted before the titles are compared, so refused requests are included: one good and
        // one refused request give 2 received and 1 refused.
        ++session.associationsReceived;
        const std::string calling = (*association)->params->DULparams.callingAPTitle;
        const std::string called = (*association)->params->DULparams.calledAPTitle;
        // The port is open to every host while a retrieve runs: only the server asked for the study may store
        // into the folder, and only when it addresses us.
        if (calling != session.peerAETitle || called != session.ownAETitle)
        {
            PACS_RECEIVER_LOG(1, "Refused a storage association from \"%s\" to \"%s\" (expected from \"%s\" to \"%s\")",
                              calling.c_str(), called.c_str(), session.peerAETitle.c_str(),
                              session.ownAETitle.c_str());
            ++session.associationsRefused;
            // When both titles are wrong, the calling one is reported.
            T_ASC_RejectParameters reject = {ASC_RESULT_REJECTEDPERMANENT, ASC_SOURCE_SERVICEUSER,
                                             calling != session.peerAETitle
                                                 ? ASC_REASON_SU_CALLINGAETITLENOTRECOGNIZED
                                                 : ASC_REASON_SU_CALLEDAETITLENOTRECOGNIZED};
            ASC_rejectAssociation(*association, &reject);
            PACSReceiverDropAssociation(association, false);
            // A refusal is a normal outcome: the slot is empty again and the next request can be
            // accepted.
            return EC_Normal;
        }
        const char* verification[] = {UID_VerificationSOPClass};
        // The order of our table decides, not the order of the peer's proposal: if one context
        // offers 1.2.840.10008.1.2 and 1.2.840.10008.1.2.4.70, the second is chosen because it
        // stands earlier in the table. Both calls must precede the acknowledgement, which sends
        // their results to the peer.
        condition = ASC_acceptContextsWithPreferredTransferSyntaxes((*association)->params, verification, 1,
                                                                    const_cast<const char**>(k_pacsReceiverSyntaxes),
                                                                    k_pacsReceiverSyntaxCount);
        if (condition.good())
            condition = ASC_acceptContextsWithPreferredTransferSyntaxes(
                (*association)->params, dcmAllStorageSOPClassUIDs, numberOfDcmAllStorageSOPClassUIDs,
                const_cast<const char**>(k_pacsReceiverSyntaxes), k_pacsReceiverSyntaxCount);
        if (condition.good())
            condition = ASC_acknowledgeAssociation(*association);
        if (condition.good())
        {
            Print(0, "Sub-Association Acknowledged (Max Send PDV: %lu)",
                  static_cast<unsigned long>((*association)->sendPDVLength));
            // Only reported: the association stays open and in the slot.
            if (ASC_countAcceptedPresentationContexts((*association)->params) == 0)
                Print(0, "    (but no valid presentation contexts)");
        }
    }
    if (condition.bad())
    {
        PACS_RECEIVER_LOG(2, "%s", condition.text());
        if (*association)
            PACSReceiverDropAssociation(association, false);
    }
    return condition;
}

OFCondition PACSServeSubOperation(PACSStoreSession& session, T_ASC_Association** association)
{
    // A zero wait only polls, so control goes straight back to the move service. Returning here
    // also keeps "nothing yet" away from the error branches below, which would abort the
    // association.
    if (!ASC_dataWaiting(*association, 0))
        return DIMSE_NODATAAVAILABLE;
    T_DIMSE_Message message;
    T_ASC_PresentationContextID contextID = 0;
    OFCondition condition =
        DIMSE_receiveCommand(*association, DIMSE_NONBLOCKING, session.timeoutSeconds, &contextID, &message, nullptr);
    if (condition.good())
    {
        switch (message.CommandField)
        {
        case DIMSE_C_STORE_RQ:
            condition = PACSStoreSCP(session, *association, &message, contextID);
            break;
        case DIMSE_C_ECHO_RQ:
            condition = PACSEchoSCP(*association, &message, contextID);
            break;
        default:
            PACS_RECEIVER_LOG(2, "Expected C-ECHO or C-STORE request but received DIMSE command 0x%04x",
                              unsigned(message.CommandField));
            // Ends in the last branch below, so an unexpected command costs the peer the
            // association.
            condition = DIMSE_BADCOMMANDTYPE;
            break;
        }
    }
    // The peer's release arrives as a bad condition from the receive, yet it is the regular end.
    // The condition is replaced by the result of the acknowledgement, so callers see that the
    // association has ended from the empty slot, not from the return value.
    if (condition == DUL_PEERREQUESTEDRELEASE)
    {
        condition = ASC_acknowledgeRelease(*association);
        ASC_dropSCPAssociation(*association, 180);
        ASC_destroyAssociation(association);
        *association = nullptr;
    }
    else if (condition == DUL_PEERABORTEDASSOCIATION)
    {
        PACSReceiverDropAssociation(association, false);
    }
    else if (condition.bad())
    {
        PACS_RECEIVER_LOG(2, "DIMSE failure (aborting sub-association): %s", condition.text());
        PACSReceiverDropAssociation(association, true);
    }
    return condition;
}

void PACSSubAssociationCallback(void* data, T_ASC_Network* network, T_ASC_Association** association)
{
    if (!network || !data)
        return;
    PACSStoreSession& session = *static_cast<PACSStoreSession*>(data);
    // Each call takes one step, and the returned conditions are dropped: the outcome stays in the
    // slot and the session's counters.
    if (*association == nullptr)
        PACSAcceptSubAssociation(session, network, association);
    else
        PACSServeSubOperation(session, association);
}
