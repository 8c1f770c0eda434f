/*
 * Fetches a structure file over HTTP by its identifier, parses it, and leaves an encoded cache in
 * the program data folder and the downloaded text in Documents. DownloadPDB drives the sequence:
 * Fetch blocks its caller until the web service answers or Cancel wakes it, then LoadPDB, which
 * also works alone on a local file, parses and writes the cache. The state value carries progress
 * and cancellation between threads, while m_mutex guards the current transfer, the reader and the
 * last message.
 */
#include "Tables/MultivariateData/MolecularDownloader.h"

#include <cctype>
#include <exception>

#include <boost/filesystem.hpp>

#include "Framework/ConfigSettings/ConfigManager.h"
#include "Tables/MultivariateData/StructureReader.h"
#include "Network/WebUtils/WebUtils.h"
#include "ProjectFileIO/DBAccessor.h"
#include "ProjectFileIO/SafeName.h"
#include "Framework/FileSystem/AtomicFile.h"
#include "Framework/FileSystem/QVFileSystem.h"
#include "Framework/QVAssert.h"

namespace fs = boost::filesystem;

// One request and its outcome, shared by the waiting Fetch, the service's callback and Cancel. The
// mutex guards the flags and results below it, and `ended` is signalled once either flag is set.
struct MolecularDownloader::Transfer
{
    WebUtils::UrlRequest request;
    std::mutex mutex;
    std::condition_variable ended;
    bool done = false;
    bool cancelled = false;
    long status = 0;
    std::string body;
    std::string failure;
};

namespace
{
// User information in the address ("user:password@host") or a query string (a token) are credentials.
bool EndpointCarriesCredentials(const std::string& endpoint)
{
    const size_t scheme = endpoint.find("://");
    const size_t start = scheme == std::string::npos ? 0 : scheme + 3;
    const size_t end = endpoint.find_first_of("/?#", start);
    const std::string authority = endpoint.substr(start, end == std::string::npos ? std::string::npos : end - start);
    return authority.find('@') != std::string::npos || endpoint.find('?') != std::string::npos;
}

std::string UpperCase(const std::string& text)
{
    std::string upper = text;
    // The cast matters: std::toupper is undefined for negative char values, which bytes beyond
    // ASCII can be.
    for (char& c : upper)
        c = char(std::toupper(static_cast<unsigned char>(c)));
    return upper;
}

// A private folder for a download under the temporary root, removed with the object.
class DownloadFolder
{
public:
    DownloadFolder()
    {
        const fs::path base = QV::FileSystem::GetAbsolutePath("", QV::Location::Temp);
        boost::system::error_code error;
        fs::create_directories(base, error);
        std::string pattern = (base / "ts-structure-XXXXXX").string();
        // mkdtemp overwrites the six X characters in place, hence the mutable string. On failure
        // m_path stays empty, which the user of the folder has to check.
        if (::mkdtemp(pattern.data()))
            m_path = pattern;
    }
    ~DownloadFolder()
    {
        boost::system::error_code error;
        // The error_code form keeps a failed removal from throwing out of the destructor.
        if (!m_path.empty())
            fs::remove_all(m_path, error);
    }
    // Two copies would both remove the same folder.
    DownloadFolder(const DownloadFolder&) = delete;
    DownloadFolder& operator=(const DownloadFolder&) = delete;
    const fs::path& Path() const { return m_path; }

private:
    fs::path m_path;
};
} // namespace

// An empty argument falls back to the configured setting. Fetch appends the file name directly, so
// the endpoint has to bring its own trailing separator.
MolecularDownloader::MolecularDownloader(std::string endpoint)
    : m_endpoint(endpoint.empty() ? ConfigManager::GetStringVariable(k_endpointSetting) : std::move(endpoint))
{
}

MolecularDownloader::~MolecularDownloader()
{
    Cancel();
}

// The identifier becomes part of both the request address and local file names, so dots, slashes
// and other separators are refused here, before either is built.
bool MolecularDownloader::IsArchiveIdentifier(const std::string& identifier)
{
    if (identifier.empty() || identifier.size() > k_maxIdentifierLength)
        return false;
    for (char c : identifier)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_')
            return false;
    return true;
}

// Fetch reads the limits when it builds a request, so a change counts from the next request, not
// for one under way.
void MolecularDownloader::SetLimits(uint64_t maxFileBytes, uint32_t deadlineSeconds)
{
    m_maxFileBytes = maxFileBytes;
    m_deadlineSeconds = deadlineSeconds;
}

std::string MolecularDownloader::GetLastMessage() const
{
    std::lock_guard lock(m_mutex);
    return m_lastMessage;
}

// The last reader is kept after parsing ends, so its progress stays readable until another load
// replaces it.
int MolecularDownloader::GetParsingPercentage() const
{
    std::lock_guard lock(m_mutex);
    return m_reader ? int(m_reader->GetProgress()) : 0;
}

// Takes m_mutex itself, so callers release it first. It also replaces a Cancelled state with
// Failed.
void MolecularDownloader::Fail(const std::string& message)
{
    m_state = Failed;
    {
        std::lock_guard lock(m_mutex);
        m_lastMessage = message;
    }
    NotificationMessage("%s", message.c_str());
}

void MolecularDownloader::Cancel()
{
    // Set before the lock is taken: a Fetch or LoadPDB that has yet to register its transfer or
    // reader sees the state, and one that has registered is reached through the pointers below.
    m_state = Cancelled;
    std::lock_guard lock(m_mutex);
    if (m_transfer)
    {
        {
            // The flag changes under the transfer's mutex so that the waiting fetch cannot miss
            // the wake-up between testing its condition and going to sleep.
            std::lock_guard transferLock(m_transfer->mutex);
            m_transfer->cancelled = true;
        }
        // A request still queued is taken out and answered as cancelled; the waiting fetch ends on the flag.
        WebUtils::Service::GetInstance().Cancel(m_transfer->request);
        m_transfer->ended.notify_all();
    }
    if (m_reader)
        m_reader->Cancel();
}

// Returns the HTTP status, or 0 when there was no complete answer. `failure` then holds the cause
// if one is known; a cancel seen before the request is queued leaves it empty.
long MolecularDownloader::Fetch(const std::string& fileName, std::string& body, std::string& failure)
{
    auto transfer = std::make_shared<Transfer>();
    WebUtils::UrlRequest& request = transfer->request;
    request.SetMethod(WebUtils::UrlRequest::HTTP_GET);
    request.SetUrl(m_endpoint + fileName);
    request.SetMaxBodySize(m_maxFileBytes);
    request.SetDeadline(m_deadlineSeconds);
    request.SetFailuresReportedByCaller();
    if (EndpointCarriesCredentials(m_endpoint))
        request.SetSecretInPathOrBody();
    // The callback holds only the transfer: it may run after this fetch has given up on a cancel.
    std::weak_ptr<Transfer> weak = transfer;
    // A shared pointer in the callback would form a cycle, since the transfer owns the request
    // that carries the callback.
    request.SetFinishedCallback(
        [weak](WebUtils::UrlResponsePtr response)
        {
            const std::shared_ptr<Transfer> shared = weak.lock();
            if (!shared)
                return;
            std::lock_guard lock(shared->mutex);
            if (response)
            {
                // An error status is an answer (the response then counts as failed, its status kept); a
                // transfer that ended without one has status 0 and a cause.
                shared->status = response->GetStatus();
                // A 200 whose transfer did not complete is turned into status 0 with a cause, so a
                // partial body is not taken for the file.
                if (shared->status == 200 && response->IsDone())
                    response->GetBodyAsString(shared->body);
                else if (shared->status == 200 || shared->status == 0)
                {
                    shared->status = 0;
                    shared->failure = WebUtils::FailureCause(*response);
                }
            }
            // Set for a null response too, otherwise the waiting fetch would not wake.
            shared->done = true;
            shared->ended.notify_all();
        });
    {
        std::lock_guard lock(m_mutex);
        // Cancel writes the state without holding m_mutex, so it can change right after this load.
        // The exchange then fails instead of overwriting Cancelled with Downloading.
        int running = m_state.load();
        // A cancel that came before the transfer is registered is not lost.
        if (running == Cancelled || !m_state.compare_exchange_strong(running, Downloading))
            return 0;
        m_transfer = transfer;
    }
    WebUtils::Service::GetInstance().AddRequest(request);
    long status = 0;
    {
        std::unique_lock lock(transfer->mutex);
        // The condition covers spurious wake-ups and an answer that arrived before the wait began.
        transfer->ended.wait(lock, [&] { return transfer->done || transfer->cancelled; });
        if (transfer->cancelled)
            failure = "cancelled";
        else
        {
            status = transfer->status;
            body = std::move(transfer->body);
            failure = transfer->failure;
        }
    }
    // The transfer's mutex is released by now. Cancel takes m_mutex first and the transfer's
    // second, so holding them here in the opposite order could deadlock.
    std::lock_guard lock(m_mutex);
    m_transfer.reset();
    return status;
}

bool MolecularDownloader::DownloadPDB(const std::string& identifier)
{
    // Clears a cancel left from an earlier run, which would make Fetch return at once.
    m_state = Idle;
    m_downloadPercentage = 0;
    if (!IsArchiveIdentifier(identifier))
    {
        Fail("Not a structure identifier: \"" + identifier.substr(0, 64) + "\" (letters, digits and _ only)");
        return false;
    }
    if (m_endpoint.empty())
    {
        Fail(std::string("No structure archive is configured (the setting ") + k_endpointSetting + ")");
        return false;
    }
    std::string fileName = identifier + ".pdb", body, failure;
    long status = Fetch(fileName, body, failure);
    // Only a 404 leads to the second format: "1abc" is asked for as 1abc.pdb, then as 1abc.cif.
    // Other statuses end the download.
    if (status == 404 && m_state != Cancelled)
    {
        fileName = identifier + ".cif";
        status = Fetch(fileName, body, failure);
    }
    if (status != 200)
    {
        std::string message = "Failed to download " + identifier + " Response: " + std::to_string(status);
        if (!failure.empty())
            message += " (" + failure + ")";
        Fail(message);
        return false;
    }
    // Catches a cancel that came after Fetch had already taken the body.
    if (m_state == Cancelled)
    {
        Fail("Download of " + identifier + " cancelled");
        return false;
    }
    // Read from a private copy: the file in Documents is written only once the structure has been read and
    // cached, so that a failure leaves the user's files as they were.
    DownloadFolder folder;
    const fs::path downloaded = folder.Path() / fileName;
    // The empty path is tested first, because the joined path would then be a bare file name in
    // the working directory.
    if (folder.Path().empty() || !WriteFileAtomically(downloaded, body))
    {
        Fail("Failed to save the download of " + identifier + " to the temporary folder");
        return false;
    }
    // Has to match the name LoadPDB forms, "1abc.pdb" giving "1ABC.bin", so that the cache can be
    // removed again below.
    const fs::path cache = QV::FileSystem::GetAbsolutePath(UpperCase(downloaded.stem().string()) + ".bin",
                                                           QV::Location::ProgramData);
    if (!LoadPDB(downloaded.string()))
        return false;
    const fs::path document = QV::FileSystem::GetAbsolutePath(fileName, QV::Location::Documents);
    boost::system::error_code error;
    fs::create_directories(document.parent_path(), error);
    // LoadPDB has left the state at Done, so Cancelled here means a cancel since then. Either
    // failure also takes back the cache just written.
    if (m_state == Cancelled || !WriteFileAtomically(document, body))
    {
        fs::remove(cache, error);
        Fail(m_state == Cancelled ? "Download of " + identifier + " cancelled"
                                  : "Failed to save " + document.string());
        return false;
    }
    m_state = Done;
    return true;
}

// Chooses the reader by extension, compared case-sensitively, so ".PDB" is refused. The cache is
// named by the upper-cased stem alone: a.pdb and A.cif share A.bin, and the later load replaces
// the earlier.
bool MolecularDownloader::LoadPDB(const std::string& path)
{
    m_state = Parsing;
    const fs::path file(path);
    const std::string stem = file.stem().string(), extension = file.extension().string();
    std::unique_ptr<StructureReader> reader;
    if (extension == ".pdb" || extension == ".ent" || extension == ".brk")
        reader = std::make_unique<PDBReader>();
    else if (extension == ".cif")
        reader = std::make_unique<MMCIFReader>();
    const std::string cacheName = UpperCase(stem) + ".bin";
    if (!reader || !ProjectIO::IsSafeName(cacheName))
    {
        {
            std::lock_guard lock(m_mutex);
            // Drops the previous reader so that the parsing percentage falls back to 0.
            m_reader.reset();
        }
        Fail("Not a structure file: " + file.filename().string());
        return false;
    }
    // Ownership moves to m_reader, and this pointer lets Read run without m_mutex, leaving
    // progress queries and Cancel free to take the lock meanwhile.
    StructureReader* running = reader.get();
    {
        std::lock_guard lock(m_mutex);
        m_reader = std::move(reader);
        // A cancel that came before the reader was registered found no reader to stop, so it is
        // passed on here.
        if (m_state == Cancelled)
            running->Cancel();
    }
    // The reader has said why when it returns none.
    const MolecularStructure* structure = running->Read(path);
    // A cancel during parsing ends as Failed, and nothing is written to the cache.
    if (!structure || m_state == Cancelled)
    {
        m_state = Failed;
        return false;
    }
    std::string bytes;
    try
    {
        bytes = ProjectIO::DBAccessor::Encode(*structure);
    }
    catch (const std::exception& e)
    {
        Fail("Failed to store " + stem + ": " + e.what());
        return false;
    }
    const fs::path cache = QV::FileSystem::GetAbsolutePath(cacheName, QV::Location::ProgramData);
    boost::system::error_code error;
    fs::create_directories(cache.parent_path(), error);
    if (!WriteFileAtomically(cache, bytes))
    {
        Fail("Failed to save " + cache.string());
        return false;
    }
    m_state = Done;
    return true;
}
