#pragma once

// Fetches a molecular structure file by its archive identifier (or takes a structure file the user has), reads
// it with the PDB or mmCIF reader and writes the structure cache file ("<STEM>.bin" in the per-user
// ProgramData folder) that a project's structure list loads by name.
//
// DownloadPDB and LoadPDB block their caller; GetState, the percentages and Cancel may be called from another
// thread meanwhile. A download asks the archive for "<id>.pdb", and for "<id>.cif" when that is not there
// (404). The reply is bounded in size (k_maxFileBytes) and in its whole time (k_deadlineSeconds); an endpoint
// that carries credentials is used over https only. The downloaded file ("<id>.pdb" or "<id>.cif" in the
// Documents folder) and the cache file are written whole or not at all: a failed or cancelled download leaves
// neither a partial file nor a changed one, and removes only what it wrote itself. Identifiers are archive
// identifiers: letters, digits and underscores, at most k_maxIdentifierLength of them.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "TsApi.h"

class StructureReader;

class TS_API MolecularDownloader
{
public:
    enum State : int
    {
        Idle = 0,
        Downloading = 1,
        Parsing = 2,
        Done = 3,
        Failed = 4,
        Cancelled = 5,
    };

    static constexpr uint64_t k_maxFileBytes = uint64_t(1) << 30;
    static constexpr uint32_t k_deadlineSeconds = 600;
    static constexpr size_t k_maxIdentifierLength = 32;
    // The configuration that names the archive's download address: the file name is appended to it.
    static constexpr const char* k_endpointSetting = "structureArchiveEndpoint";

    // The endpoint from the configuration (k_endpointSetting) unless given.
    explicit MolecularDownloader(std::string endpoint = std::string());
    ~MolecularDownloader();
    MolecularDownloader(const MolecularDownloader&) = delete;
    MolecularDownloader& operator=(const MolecularDownloader&) = delete;

    // True when the structure's cache file was written; a failure is shown as a notification.
    bool DownloadPDB(const std::string& identifier);
    // Reads the file (".pdb", ".ent", ".brk" or ".cif", case as written) and writes its cache file.
    bool LoadPDB(const std::string& path);
    // Stops the running step; the state is Cancelled until that step has ended (Failed).
    void Cancel();

    int GetState() const { return m_state.load(); }
    int GetDownloadPercentage() const { return m_downloadPercentage.load(); }
    int GetParsingPercentage() const;
    // The text of the last failure shown, empty when none.
    std::string GetLastMessage() const;

    static bool IsArchiveIdentifier(const std::string& identifier);
    // Bounds of one reply: its body and its whole time (k_maxFileBytes and k_deadlineSeconds unless set).
    void SetLimits(uint64_t maxFileBytes, uint32_t deadlineSeconds);

private:
    struct Transfer;

    // The HTTP status of the fetch of `fileName`, 0 when no answer came (a cancel, a refused address, a reply
    // too large or too slow); `body` holds the reply of a 200.
    long Fetch(const std::string& fileName, std::string& body, std::string& failure);
    void Fail(const std::string& message);

    std::string m_endpoint;
    uint64_t m_maxFileBytes = k_maxFileBytes;
    uint32_t m_deadlineSeconds = k_deadlineSeconds;
    std::unique_ptr<StructureReader> m_reader;
    mutable std::mutex m_mutex; // the reader's pointer, the running transfer and the message
    std::shared_ptr<Transfer> m_transfer;
    std::string m_lastMessage;
    std::atomic<int> m_state{Idle};
    std::atomic<int> m_downloadPercentage{0};
};
