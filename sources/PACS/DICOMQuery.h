#pragma once

// The front end's access to PACS servers: the user's list of servers (kept in the configuration variable
// "dicomServerJsonStr"), a study search on one server (a study-level C-FIND in the Study Root model, preceded
// by a C-ECHO) and the retrieve of one study into the local folder "TempDCM" (a C-MOVE whose destination is
// this program's own AE title, the configuration variable "aeTitle", with the server delivering the images
// over a storage association it opens to this program on the retrieve port).
//
// Every call runs on the caller's thread and blocks for the whole exchange. Failures never leave a call as an
// exception: they are logged, and the text of the last one is kept for the caller (GetLastError).
//
// Server list format ("dicomServerJsonStr"): a JSON array of objects with the string members "name",
// "aeTitle", "host" and "port", written with JsonCpp's styled writer (members in key order). The reader takes
// any member order, ignores other members and reads a missing member as "".

#include <cstdint>
#include <string>
#include <vector>

#include "TsApi.h"

namespace Json
{
class Value;
}

// One configured PACS server.
struct TS_API DicomServerInfo
{
    std::string name;    // shown to the user; never sent
    std::string aeTitle; // the server's AE title (called AE title)
    std::string host;    // host name or address
    std::string port;    // TCP port, decimal text

    bool operator==(const DicomServerInfo&) const = default;
};

// One study. As the key of a search, `name`, `id`, `studyDate` and `modality` are matching values (DICOM
// matching: wildcards in names, a date range "from-to", "" for any); as a result every field is filled.
struct TS_API DicomEntry
{
    std::string name;             // Patient's Name (0010,0010)
    std::string id;               // Patient ID (0010,0020)
    std::string studyDate;        // Study Date (0008,0020)
    std::string studyID;          // result: Study Instance UID (0020,000D); not a key
    std::string studyDescription; // result: Study Description (0008,1030); not a key
    std::string modality;         // Modalities in Study (0008,0061); several joined by "\"

    bool operator==(const DicomEntry&) const = default;
};

using DicomServerList = std::vector<DicomServerInfo>;
using DicomEntryList = std::vector<DicomEntry>;

class TS_API DICOMQuery
{
public:
    // The port on which a retrieve listens for the server's storage association unless told otherwise.
    static constexpr uint16_t k_defaultRetrievePort = 1117;

    // The stored server list, in its order ("" or a text that is no JSON array of objects: an empty list;
    // elements that are no objects are skipped).
    static std::vector<DicomServerInfo> LoadServers();
    // Replaces the stored list: sets "dicomServerJsonStr", saves the configuration, notifies its listener.
    void SaveServers(const std::vector<DicomServerInfo>& servers);
    // The list as it is stored: an array of objects with "name", "aeTitle", "host" and "port".
    static Json::Value ServersToJson(const std::vector<DicomServerInfo>& servers);

    // The studies the server reports for the key, in the order of its responses; empty when none was found
    // or the exchange failed (GetLastError says why).
    std::vector<DicomEntry> Query(DicomServerInfo server, const DicomEntry& key);

    // Empties the retrieve folder "TempDCM" (under the local application-data root) and fetches the study
    // whose Study Instance UID is `studyID` into it, one file "<modality>.<SOP Instance UID>" per instance.
    // `patientID` names the patient in messages only: the study is asked for by its unique key. Only the
    // server retrieved from (its AE title calling ours) may deliver. One retrieve runs at a time in a process;
    // a second call waits for the first. What arrived stays in the folder whatever the outcome.
    void Load(DicomServerInfo server, const std::string& patientID, const std::string& studyID);

    // The text of the failure of the last Query or Load of this object; "" when it succeeded.
    const std::string& GetLastError() const { return m_lastError; }

    // The port a retrieve listens on (the server must know our AE title at this host and port).
    void SetRetrievePort(uint16_t port) { m_retrievePort = port; }
    uint16_t GetRetrievePort() const { return m_retrievePort; }
    // How long a search or retrieve waits for the server's next message before giving up (seconds, > 0; the
    // association's own exchanges wait at most 30 seconds).
    void SetNetworkTimeout(int seconds) { m_networkTimeout = seconds > 0 ? seconds : 1; }

    // The absolute path of the retrieve folder.
    static std::string GetRetrieveFolder();

private:
    std::string m_lastError;
    uint16_t m_retrievePort = k_defaultRetrievePort;
    int m_networkTimeout = 60;
};
