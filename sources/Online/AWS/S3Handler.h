#pragma once

// The signed-in user's files in S3-compatible storage: whole-file downloads and uploads, one at a time from a
// queue, the listing and deletion of the user's objects, and an upload of the configuration after every change
// of a setting. Core owns one and updates it every frame; the front end queues transfers and hears of their end
// through its callback objects.
//
// The keys of the user's files start with the user prefix (the last ":" piece of the storage role id of the
// login) and "/". A transfer runs on the handler's own thread: an upload of more than 5 MiB goes in parts of at
// least 5 MiB, several at a time (at most 50 MiB held, libcurl's copies counted); a download is written to a temporary file beside its
// destination and renamed over it only once every byte has arrived, so a download that breaks off leaves the
// file that was there whole. A failed transfer is tried again a few times, with a growing pause, and then ends
// as cancelled, unless the service asked for a pause ("Retry-After") that would end past the transfer's deadline
// ("s3TransferSeconds", from its first attempt, retries and pauses included); a failure that the same request would
// meet again (a body past its bound, an untrusted peer) is not tried again. A download stops where the object's
// size known from the last listing ends, when the reply announces no length of its own, and at "s3MaxDownloadMiB".
// The configuration is uploaded from a private copy made at the change, one per upload, deleted when the upload
// ends. Storage settings and limits: AwsRequests.h.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <boost/filesystem/path.hpp>

#include "Network/WebUtils/AwsAuth.h"
#include "TsApi.h"

class CSharpCallback;
class UserAuthenticator;

namespace WebUtils
{
class UrlRequest;
class UrlResponse;
}

// One transfer as it runs: its state, its bytes, and the means to stop it.
class TS_API S3TransferHandle
{
public:
    enum class TransferStatus
    {
        NOT_STARTED = 0,
        IN_PROGRESS = 1,
        CANCELED = 2,
        FAILED = 3,
        COMPLETED = 4,
        ABORTED = 5,
        EXACT_OBJECT_ALREADY_EXISTS = 6,
    };

    S3TransferHandle(bool upload, boost::filesystem::path localFile, std::string key);

    TransferStatus GetStatus() const { return m_status.load(); }
    bool IsUpload() const { return m_upload; }
    // An upload sent in parts (its end is an abort of the multipart upload when cancelled).
    bool IsMultipart() const { return m_multipart.load(); }
    const boost::filesystem::path& GetLocalFile() const { return m_localFile; }
    const std::string& GetKey() const { return m_key; }
    uint64_t GetBytesTransferred() const { return m_bytes.load(); }
    uint64_t GetBytesTotalSize() const { return m_total.load(); }
    // The failure of the last attempt, for the log.
    std::string GetLastError() const;
    // How many attempts came before this one.
    int GetRetries() const { return m_retries; }

    // Stops the transfer: it ends as CANCELED (a multipart upload, whose parts are discarded, as ABORTED).
    void Cancel();
    bool IsCancelled() const { return m_cancelled.load(); }

    // The requests of the transfer, which a cancel stops.
    void Track(const std::shared_ptr<WebUtils::UrlRequest>& request);
    void Untrack(const WebUtils::UrlRequest* request);
    // A failed reply of the transfer: the pause it asks for before another attempt ("Retry-After"), and whether the
    // same request would fail the same way again.
    void NoteFailure(const WebUtils::UrlResponse& response);

private:
    friend class S3Handler;
    // Sleeps up to `milliseconds` unless the transfer is cancelled; true when it was.
    bool WaitUnlessCancelled(uint64_t milliseconds);
    // Whole seconds left until the transfer's deadline, at least 1.
    uint32_t SecondsLeft() const;

    const bool m_upload;
    const boost::filesystem::path m_localFile;
    const std::string m_key;
    int m_retries = 0;
    // The pause before this attempt, and the end of the whole transfer (GetTimeMs), carried from attempt to attempt.
    uint64_t m_pauseMs = 0;
    uint64_t m_deadlineMs = 0;
    // What the last failed reply asked for, in seconds (-1: nothing), and whether trying again is pointless.
    std::atomic<int64_t> m_retryAfterSeconds{-1};
    std::atomic<bool> m_finalFailure{false};
    std::atomic<TransferStatus> m_status{TransferStatus::NOT_STARTED};
    std::atomic<bool> m_multipart{false};
    std::atomic<bool> m_cancelled{false};
    std::atomic<uint64_t> m_bytes{0};
    std::atomic<uint64_t> m_total{0};
    mutable std::mutex m_mutex;
    std::condition_variable m_wake;
    std::string m_lastError;
    std::vector<std::shared_ptr<WebUtils::UrlRequest>> m_inFlight;
};
using S3TransferHandlePtr = std::shared_ptr<S3TransferHandle>;

struct TS_API S3TransferTask
{
    // A download: the key below the user prefix; an upload: the local file.
    boost::filesystem::path sourcePath;
    // A download: the local file; an upload: the whole key.
    boost::filesystem::path destinationPath;
    std::function<S3TransferHandlePtr()> StartTransfer;
    CSharpCallback* transferStartedCallback = nullptr;
    CSharpCallback* transferCompletedCallback = nullptr;
    S3TransferHandlePtr transferHandle;
};

class TS_API S3Handler
{
public:
    // Attempts of a transfer after its first failure, and the pause before the first of them (doubled each time).
    static constexpr int k_maxRetries = 3;
    static constexpr int k_firstRetryPauseMs = 250;
    static constexpr uint64_t k_partBytes = uint64_t(5) << 20;
    static constexpr uint64_t k_heapBytes = uint64_t(50) << 20;

    explicit S3Handler(UserAuthenticator* authenticator);
    ~S3Handler();
    S3Handler(const S3Handler&) = delete;
    S3Handler& operator=(const S3Handler&) = delete;

    // Takes the storage credentials and the user prefix of the login and uploads the configuration after every
    // change of a setting from now on.
    void SetCredentials();
    // Forgets them and stops the configuration uploads; queued tasks stay (they wait for credentials).
    void ClearCredentials();

    void AddDownloadTask(const boost::filesystem::path& sourcePath, const boost::filesystem::path& destinationPath,
                         CSharpCallback* transferStartedCallback = nullptr,
                         CSharpCallback* transferCompletedCallback = nullptr);
    // `key` is used as given: callers put the user prefix (or another folder) in it.
    void AddUploadTask(const boost::filesystem::path& sourcePath, const std::string& key,
                       CSharpCallback* transferStartedCallback = nullptr,
                       CSharpCallback* transferCompletedCallback = nullptr);

    // Frame thread: starts the front task when it has not started and there are credentials and a bucket.
    void Update();
    bool CancelTransfer(const boost::filesystem::path& sourcePath, const boost::filesystem::path& destinationPath);

    // `path` names the object below the user prefix.
    bool DeleteS3File(const boost::filesystem::path& path);
    // Every object below the user prefix (all pages of the listing), keyed without the prefix and its "/".
    std::map<std::string, int64_t> ListFiles();

    bool GetIsInProgress();
    float GetProgress() const { return m_progress.load(); }
    std::string GetUserPrefix() const;

private:
    // Starts an attempt of a transfer on the executor, after `pauseMs` (a retry); `deadlineMs` ends the whole transfer.
    S3TransferHandlePtr Launch(bool upload, const boost::filesystem::path& localFile, const std::string& key,
                               int retries, uint64_t pauseMs, uint64_t deadlineMs);
    // The end of a task: a private copy it uploaded is deleted. Under the queue lock.
    void ForgetTask(const S3TransferTask& task);
    // The size of the object `key` (a whole key) in the last listing; -1 when it was not listed.
    int64_t ListedSize(const std::string& key) const;
    void Run(const S3TransferHandlePtr& handle);
    void Download(const S3TransferHandlePtr& handle);
    void Upload(const S3TransferHandlePtr& handle);
    void UploadInParts(const S3TransferHandlePtr& handle, int file, uint64_t size);
    // The steps of UploadInParts. The start answers the upload's id (empty when there is none: `why` says
    // why); the parts and the completion answer their failure, empty when every part, or the whole upload, was
    // stored (the parts' tags go to `etags`, in part order). The abort discards the parts sent.
    std::string StartMultipartUpload(S3TransferHandle& handle, const WebUtils::AwsCredentials& credentials,
                                     const std::string& path, std::string& why);
    std::string SendParts(S3TransferHandle& handle, const WebUtils::AwsCredentials& credentials,
                          const std::string& path, const std::string& uploadQuery, int file, uint64_t size,
                          std::vector<std::string>& etags);
    std::string CompleteMultipartUpload(S3TransferHandle& handle, const WebUtils::AwsCredentials& credentials,
                                        const std::string& path, const std::string& uploadQuery,
                                        const std::vector<std::string>& etags);
    void AbortMultipartUpload(const WebUtils::AwsCredentials& credentials, const std::string& path,
                              const std::string& uploadQuery);
    // The status callback: the end (or failure) of the front task's transfer.
    void OnStatus(const S3TransferHandlePtr& handle);
    WebUtils::AwsCredentials Credentials() const;
    void Post(std::function<void()> job);
    void ExecutorLoop();

    UserAuthenticator* m_authenticator;
    mutable std::mutex m_credentialsMutex;
    WebUtils::AwsCredentials m_credentials;
    std::string m_userPrefix;
    bool m_configUploadInstalled = false;

    std::deque<S3TransferTask> m_tasks;
    // Local files the handler made for an upload of its own (configuration copies), deleted with their task.
    // Under the queue lock.
    std::set<boost::filesystem::path> m_ownedFiles;
    // Recursive: the front end's callbacks run under it and may queue another transfer (a changed setting does).
    std::recursive_mutex m_queueMutex;
    std::atomic<float> m_progress{0.0f};
    // Whole keys and sizes of the last listing.
    mutable std::mutex m_listedMutex;
    std::map<std::string, int64_t> m_listedSizes;

    std::mutex m_executorMutex;
    std::condition_variable m_executorWake;
    std::deque<std::function<void()>> m_jobs;
    bool m_stop = false;
    S3TransferHandlePtr m_running;
    std::thread m_executor;
};
