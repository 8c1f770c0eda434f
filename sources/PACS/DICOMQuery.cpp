// The server list, and the search and retrieve handed to the PACS module (PACSModuleApi.h).

#include "PACS/DICOMQuery.h"

#include <cerrno>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <stdexcept>

#include <boost/filesystem.hpp>
#include <json/json.h>

#include "Framework/ConfigSettings/ConfigManager.h"
#include "PACS/PACSModuleApi.h"
#include "Platform/EngineModule.h"
#include "Framework/FileSystem/QVFileSystem.h"
#include "Framework/QVAssert.h"
#include "Framework/QVJson.h"

namespace
{
const char* const k_pacsServerListVariable = "dicomServerJsonStr";

// Held by Load from start to end, because every DICOMQuery object in the process empties and fills
// the same folder.
std::mutex s_pacsRetrieveMutex;

// A missing member reads as null in JsonCpp, so it gives "" like a member of another type: a port
// stored as the number 104 instead of "104" comes back empty, and PACSParsePort then refuses it.
// The value passed in must be a JSON object, which LoadServers checks first.
std::string PACSQueryMember(const Json::Value& object, const char* name)
{
    const Json::Value& member = object[name];
    return member.isString() ? member.asString() : std::string();
}

// The text is passed as an argument and not as the format, so a percent sign in it is printed as
// it stands.
void PACSLogLine(int level, const char* text)
{
    Print(level, "%s", text);
}

void PACSLogRaw(const char* text)
{
    PrintFunc("%s", text);
}

Platform::EngineModule<PACSFunctions> s_pacsModule(k_pacsModule, k_pacsModuleEntry);

// The module's functions, with the engine's log handed to it; null with `error` when it cannot be loaded.
const PACSFunctions* PACSNetworkCode(std::string& error)
{
    static std::once_flag once;
    const PACSFunctions* functions = s_pacsModule.Get(&error);
    // Query and Load both get their functions here, so the log is in place before either uses the
    // network. A failed load leaves the flag unused, and the log is still handed over if a later
    // call succeeds.
    if (functions)
        std::call_once(once, [functions] { functions->setLog(PACSLog{&PACSLogLine, &PACSLogRaw}); });
    return functions;
}

// Load deletes this folder by the same name and root, so the two places must change together.
std::string PACSRetrieveFolder()
{
    return QV::FileSystem::GetAbsolutePath("TempDCM", QV::Location::LocalAppData).string();
}
} // namespace

std::vector<DicomServerInfo> DICOMQuery::LoadServers()
{
    const std::string text = ConfigManager::GetStringVariable(k_pacsServerListVariable);
    std::vector<DicomServerInfo> servers;
    Json::Value root;
    std::string error;
    if (!QV::ParseJson(text, root, &error))
    {
        // An empty setting just means that no server was stored yet, so it is not logged.
        if (!text.empty())
            PACS_LOG(1, "The stored PACS server list is no valid JSON (%s); no servers", error.c_str());
        return servers;
    }
    if (!root.isArray())
        return servers;
    for (const Json::Value& element : root)
    {
        // A stored element of another type is skipped: the rest of the list stays usable.
        if (!element.isObject())
            continue;
        // The values follow the declaration order of DicomServerInfo. All four are strings, so a
        // swapped pair would still compile.
        servers.push_back({PACSQueryMember(element, "name"), PACSQueryMember(element, "aeTitle"),
                           PACSQueryMember(element, "host"), PACSQueryMember(element, "port")});
    }
    return servers;
}

Json::Value DICOMQuery::ServersToJson(const std::vector<DicomServerInfo>& servers)
{
    // Typed as an array from the start, so an empty list is stored as an array and not as null.
    Json::Value root(Json::arrayValue);
    for (const DicomServerInfo& server : servers)
    {
        Json::Value object(Json::objectValue);
        object["name"] = server.name;
        object["aeTitle"] = server.aeTitle;
        object["host"] = server.host;
        object["port"] = server.port;
        root.append(object);
    }
    return root;
}

void DICOMQuery::SaveServers(const std::vector<DicomServerInfo>& servers)
{
    const Json::Value root = ServersToJson(servers);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    Json::StyledWriter writer;
    const std::string text = writer.write(root);
#pragma GCC diagnostic pop
    ConfigManager::SetStringVariable(k_pacsServerListVariable, text);
}

std::string DICOMQuery::GetRetrieveFolder()
{
    return PACSRetrieveFolder();
}

std::vector<DicomEntry> DICOMQuery::Query(DicomServerInfo server, const DicomEntry& key)
{
    m_lastError.clear();
    PACSSearchRequest request;
    if (!PACSParsePort(server, request.port, m_lastError))
    {
        PACS_LOG(1, "%s", m_lastError.c_str());
        return {};
    }
    const PACSFunctions* network = PACSNetworkCode(m_lastError);
    if (!network)
    {
        // PACSNetworkCode has already put its reason into m_lastError; the sum is built before the
        // assignment, so the reason survives behind the new prefix.
        m_lastError = "The search cannot reach PACS servers: " + m_lastError;
        PACS_LOG(2, "%s", m_lastError.c_str());
        return {};
    }
    request.server = server;
    request.key = key;
    request.ownAETitle = ConfigManager::GetStringVariable("aeTitle");
    // This bounds one wait, the next value a whole association: a server that sends something
    // every 50 seconds never trips a 60-second wait, but still meets the total limit.
    request.timeoutSeconds = m_networkTimeout;
    request.timeLimitSeconds = PACSAssociationTimeLimit();
    try
    {
        return network->search(request, m_lastError);
    }
    catch (const std::exception& exception)
    {
        m_lastError = std::string("The search failed: ") + exception.what();
        PACS_LOG(2, "%s", m_lastError.c_str());
        return {};
    }
}

int PACSAssociationTimeLimit()
{
    const int seconds = ConfigManager::GetIntVariable("pacsAssociationTimeLimit");
    // Zero and negative settings fall back to 60, so the limit cannot be switched off: 0 gives 60,
    // 15 stays 15.
    return seconds > 0 ? seconds : 60;
}

// Sets `port` only on success and `error` only on failure; Load relies on this when it takes an
// empty text to mean success.
bool PACSParsePort(const DicomServerInfo& server, uint16_t& port, std::string& error)
{
    const char* text = server.port.c_str();
    while (*text == ' ' || *text == '\t')
        ++text;
    char* end = nullptr;
    // strtol sets errno on overflow but does not clear it, so a leftover ERANGE would make a good
    // port fail.
    errno = 0;
    const long value = std::strtol(text, &end, 10);
    if (end == text)
    {
        error = "The port \"" + server.port + "\" of the PACS server " + server.name + " is not a number";
        return false;
    }
    // The range is checked before narrowing: 70000 would otherwise wrap to 4464 in 16 bits and
    // reach another port.
    if (errno == ERANGE || value < 1 || value > 65535)
    {
        error = "The port \"" + server.port + "\" of the PACS server " + server.name + " is not a port (1 to 65535)";
        return false;
    }
    port = uint16_t(value);
    return true;
}

void DICOMQuery::Load(DicomServerInfo server, const std::string& patientID, const std::string& studyID)
{
    // Taken before the folder is emptied, or a second call would delete the files that a running
    // retrieve is still writing.
    std::lock_guard<std::mutex> lock(s_pacsRetrieveMutex);
    m_lastError.clear();
    // This comes before the port and UID checks, so a refused request also leaves the folder empty
    // and not holding the previous study.
    QV::FileSystem::Delete("TempDCM", QV::Location::LocalAppData);
    const std::string folder = PACSRetrieveFolder();
    boost::system::error_code fileError;
    boost::filesystem::create_directories(folder, fileError);

    PACSRetrieveRequest retrieve;
    // Carries the outcome through the steps below: while it is empty the retrieve goes on, and
    // whatever text it holds at the end becomes m_lastError.
    std::string reason;
    if (PACSParsePort(server, retrieve.peerPort, reason))
    {
        // An empty or listed UID would match more than the chosen study; a UID is never anything else.
        if (!PACSIsPlainUID(studyID))
            reason = "\"" + studyID + "\" is no Study Instance UID";
    }
    if (reason.empty())
    {
        retrieve.peerHost = server.host;
        retrieve.peerAETitle = server.aeTitle;
        retrieve.retrievePort = m_retrievePort;
        // Sent as the calling title, which PACSMoveSCU also copies into the move destination, so
        // the server must know this name to deliver here.
        retrieve.ownAETitle = ConfigManager::GetStringVariable("aeTitle");
        retrieve.studyInstanceUID = studyID;
        retrieve.folder = folder;
        retrieve.timeoutSeconds = m_networkTimeout;
        retrieve.timeLimitSeconds = PACSAssociationTimeLimit();
        retrieve.listenAddress = ConfigManager::GetStringVariable("pacsRetrieveAddress");
        Print(0, "Retrieving study %s of patient %s from %s", studyID.c_str(), patientID.c_str(),
              server.host.c_str());
        try
        {
            if (const PACSFunctions* network = PACSNetworkCode(reason))
                network->retrieve(retrieve, reason);
            else
                reason = "The retrieve cannot reach PACS servers: " + reason;
        }
        catch (const std::exception& exception)
        {
            reason = exception.what();
        }
    }
    if (!reason.empty())
    {
        PACS_LOG(1, "Could not load study %s from %s.", studyID.c_str(), server.host.c_str());
        Print(1, "%s", reason.c_str());
        m_lastError = reason;
    }
}
