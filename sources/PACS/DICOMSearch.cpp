// The study search: a C-ECHO, then a study-level C-FIND in the Study Root model (network code of the PACS
// module, PACSModuleApi.h).

#include <cstdio>
#include <string>
#include <vector>

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcuid.h>
#include <dcmtk/dcmnet/scu.h>

#include "PACS/PACSNetwork.h"

namespace
{
// The toolkit's client, with its transport layer settable (the time-limited one, not a secure one).
class PACSSearchSCU : public DcmSCU
{
public:
    using DcmSCU::useSecureConnection;
};

// Every element read from one response, as its whole string value (values of a multi-valued element joined
// by backslashes); a missing element reads as "".
DicomEntry PACSQueryEntry(DcmDataset& identifier)
{
    auto read = [&identifier](const DcmTagKey& tag)
    {
        OFString value;
        identifier.findAndGetOFStringArray(tag, value);
        return std::string(value.c_str());
    };
    DicomEntry entry;
    entry.studyID = read(DCM_StudyInstanceUID);
    entry.name = read(DCM_PatientName);
    entry.id = read(DCM_PatientID);
    entry.studyDate = read(DCM_StudyDate);
    entry.studyDescription = read(DCM_StudyDescription);
    entry.modality = read(DCM_ModalitiesInStudy);
    return entry;
}
} // namespace

std::vector<DicomEntry> PACSSearchStudies(const PACSSearchRequest& request, std::string& error)
{
    const DicomServerInfo& server = request.server;
    const DicomEntry& key = request.key;
    std::vector<DicomEntry> studies;

    DcmDataset identifier;
    identifier.putAndInsertString(DCM_QueryRetrieveLevel, "STUDY");
    identifier.putAndInsertString(DCM_StudyInstanceUID, "");
    identifier.putAndInsertString(DCM_PatientName, key.name.c_str());
    identifier.putAndInsertString(DCM_PatientID, key.id.c_str());
    identifier.putAndInsertString(DCM_StudyDate, key.studyDate.c_str());
    identifier.putAndInsertString(DCM_StudyID, "");
    identifier.putAndInsertString(DCM_StudyDescription, "");
    identifier.putAndInsertString(DCM_ModalitiesInStudy, key.modality.c_str());

    // Declared before the search's network, which only borrows it.
    PACSDeadlineLayer deadline(request.timeLimitSeconds);
    PACSSearchSCU scu;
    scu.setAETitle(request.ownAETitle.c_str());
    scu.setPeerHostName(server.host.c_str());
    scu.setPeerPort(request.port);
    scu.setPeerAETitle(server.aeTitle.c_str());
    scu.setACSETimeout(Uint32(PACSAssociationTimeout(request.timeoutSeconds)));
    // A server that stops answering in the middle of the search does not hold the caller for ever.
    scu.setDIMSEBlockingMode(DIMSE_NONBLOCKING);
    scu.setDIMSETimeout(Uint32(request.timeoutSeconds));
    OFList<OFString> syntaxes;
    syntaxes.push_back(UID_LittleEndianExplicitTransferSyntax);
    syntaxes.push_back(UID_BigEndianExplicitTransferSyntax);
    syntaxes.push_back(UID_LittleEndianImplicitTransferSyntax);
    for (const char* abstractSyntax :
         {UID_FINDStudyRootQueryRetrieveInformationModel, UID_MOVEStudyRootQueryRetrieveInformationModel,
          UID_MOVEPatientRootQueryRetrieveInformationModel, UID_VerificationSOPClass})
        scu.addPresentationContext(abstractSyntax, syntaxes);

    OFCondition condition = scu.initNetwork();
    if (condition.good())
        condition = scu.useSecureConnection(&deadline);
    if (condition.bad())
    {
        PACS_LOG(2, "Unable to set up the network: %s", condition.text());
        error = std::string("Unable to set up the network: ") + condition.text();
    }
    if (condition.good())
    {
        condition = scu.negotiateAssociation();
        if (condition.bad())
        {
            PACS_LOG(2, "Unable to negotiate association: %s", condition.text());
            error = std::string("Unable to negotiate association with ") + server.aeTitle + " at " +
                          server.host + ":" + server.port + ": " + condition.text();
        }
    }
    // Without an association nothing more can be asked: the later steps would only fail one by one.
    if (condition.good())
    {
        const OFCondition echo = scu.sendECHORequest(0);
        if (echo.bad())
            PACS_LOG(2, "Could not process C-ECHO with the server: %s", echo.text());

        T_ASC_PresentationContextID context = 0;
        for (const char* syntax : {UID_LittleEndianExplicitTransferSyntax, UID_BigEndianExplicitTransferSyntax,
                                   UID_LittleEndianImplicitTransferSyntax})
            if (context == 0)
                context = scu.findPresentationContextID(UID_FINDStudyRootQueryRetrieveInformationModel, syntax);
        if (context == 0)
            PACS_LOG(2, "There is no uncompressed presentation context for Study Root FIND");

        OFList<QRResponse*> responses;
        condition = scu.sendFINDRequest(context, &identifier, &responses);
        if (condition.good())
            Print(0, "There are %zu studies available", responses.size());
        for (auto it = responses.begin(); condition.good() && it != responses.end(); ++it)
        {
            if (!(*it)->m_dataset)
                continue;
            // A study without some attribute (Modalities in Study included) is still a study: it is kept with
            // that field empty, and the walk goes on.
            studies.push_back(PACSQueryEntry(*(*it)->m_dataset));
            Print(0, "%s", studies.back().name.c_str());
        }
        // The last response carries the outcome of the whole search.
        const Uint16 status = responses.empty() ? Uint16(STATUS_Success) : responses.back()->m_status;
        if (condition.good() && status != STATUS_Success)
        {
            char text[96];
            std::snprintf(text, sizeof(text), "The server ended the search with status 0x%04x", unsigned(status));
            PACS_LOG(2, "%s", text);
            error = text;
        }
        if (condition.bad())
        {
            PACS_LOG(2, "Unable to retrieve all studies: %s", condition.text());
            error = std::string("Unable to retrieve all studies: ") + condition.text();
        }
        for (QRResponse* response : responses)
            delete response;
        scu.closeAssociation(deadline.Expired() ? DCMSCU_ABORT_ASSOCIATION : DCMSCU_RELEASE_ASSOCIATION);
    }
    if (deadline.Expired())
    {
        error = "The search on " + server.aeTitle + " at " + server.host + ":" + server.port + " stopped: " +
                      PACSTimeLimitText(deadline.Seconds());
        PACS_LOG(2, "%s", error.c_str());
        studies.clear();
    }
    return studies;
}
