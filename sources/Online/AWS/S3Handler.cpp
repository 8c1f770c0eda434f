#include "Online/AWS/S3Handler.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>

#include <boost/filesystem/operations.hpp>

#include "Online/AWS/AwsReplies.h"
#include "Online/AWS/AwsRequests.h"
#include "Framework/ConfigSettings/ConfigManager.h"
#include "Framework/CSharpCallback.h"
#include "Online/UserAuthenticator.h"
#include "Framework/QVAssert.h"
#include "Framework/QVFileHandle.h"
#include "Framework/QVSystem.h"

namespace fs = boost::filesystem;
using AwsRequests::Call;
using AwsRequests::Reply;
using WebUtils::UrlRequest;


namespace
{
using Status = S3TransferHandle::TransferStatus;

// Path-style address of an object (or, with an empty key, of the bucket).
std::string ObjectPath(const std::string& key)
{
    return "/" + AwsRequests::Escape(AwsRequests::Bucket()) + (key.empty() ? "" : "/" + WebUtils::EscapeS3Key(key));
}

uint32_t TransferSeconds()
{
    return uint32_t(std::clamp(ConfigManager::GetIntVariable("s3TransferSeconds"), 1, 7 * 24 * 3600));
}

const char* Header(const WebUtils::UrlResponse& response, std::initializer_list<const char*> names)
{
    for (const char* name : names)
        if (const char* value = response.GetHeader(name))
            return value;
    return nullptr;
}

// The process's file-creation mask, read without changing it (umask() would, for a moment, for every thread).
mode_t ProcessUmask()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("Umask:", 0) == 0)
            return mode_t(std::strtoul(line.c_str() + 6, nullptr, 8));
    return 022;
}

// Reads `count` bytes at `offset`; false on a short read.
bool ReadAt(int file, uint64_t offset, size_t count, std::string& bytes)
{
    bytes.resize(count);
    size_t done = 0;
    while (done < count)
    {
        const ssize_t got = ::pread(file, bytes.data() + done, count - done, off_t(offset + done));
        if (got <= 0)
            return false;
        done += size_t(got);
    }
    return true;
}
}

// [SECTION] S3TransferHandle

S3TransferHandle::S3TransferHandle(bool upload, fs::path localFile, std::string key)
    : m_upload(upload), m_localFile(std::move(localFile)), m_key(std::move(key))
{
}

std::string S3TransferHandle::GetLastError() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_lastError;
}

void S3TransferHandle::Cancel()
{
    std::vector<std::shared_ptr<UrlRequest>> running;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_cancelled.store(true);
        running = m_inFlight;
    }
    m_wake.notify_all();
    for (const auto& request : running)
        AwsRequests::HandlerService().Cancel(*request);
}

bool S3TransferHandle::WaitUnlessCancelled(uint64_t milliseconds)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_wake.wait_for(lock, std::chrono::milliseconds(milliseconds), [this] { return m_cancelled.load(); });
}

uint32_t S3TransferHandle::SecondsLeft() const
{
    const uint64_t now = GetTimeMs();
    const uint64_t left = m_deadlineMs > now ? (m_deadlineMs - now + 999) / 1000 : 0;
    return uint32_t(std::clamp<uint64_t>(left, 1, UINT32_MAX));
}

void S3TransferHandle::NoteFailure(const WebUtils::UrlResponse& response)
{
    uint64_t seconds = 0;
    if (WebUtils::RetryAfterSeconds(response, seconds))
        m_retryAfterSeconds.store(int64_t(std::min<uint64_t>(seconds, uint64_t(INT64_MAX))));
    const WebUtils::UrlConnection::ErrorType error = response.GetError();
    if (error == WebUtils::UrlConnection::BODY_TOO_LARGE || WebUtils::IsFinalFailure(error))
        m_finalFailure.store(true);
}

void S3TransferHandle::Track(const std::shared_ptr<UrlRequest>& request)
{
    bool cancelled = false;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_inFlight.push_back(request);
        cancelled = m_cancelled.load();
    }
    // A cancel that came between the check and the queueing still reaches the request.
    if (cancelled)
        AwsRequests::HandlerService().Cancel(*request);
}

void S3TransferHandle::Untrack(const UrlRequest* request)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_inFlight.erase(std::remove_if(m_inFlight.begin(), m_inFlight.end(),
                                    [request](const auto& held) { return held.get() == request; }),
                     m_inFlight.end());
}

// [SECTION] Exchanges of a transfer

namespace
{
// One exchange of `handle`'s transfer; a cancel of the handle stops it.
Reply Exchange(S3TransferHandle& handle, const WebUtils::AwsCredentials& credentials, const Call& call,
               QV::FileHandle sink = QV::FileHandle(), std::function<void(int)> progress = nullptr)
{
    Reply reply;
    auto request = std::make_shared<UrlRequest>();
    if (!AwsRequests::BuildRequest(AwsRequests::StorageEndpoint(), credentials, call, *request, reply.message))
        return reply;
    if (progress)
        request->SetProgressCallback(std::move(progress));
    handle.Track(request);
    const bool toFile = sink.Valid();
    WebUtils::UrlResponsePtr response = WebUtils::SendAndWait(AwsRequests::HandlerService(), *request, sink);
    handle.Untrack(request.get());
    if (response->HasFailed())
        handle.NoteFailure(*response);
    return AwsRequests::ToReply(std::move(response), toFile);
}
}

// [SECTION] S3Handler

S3Handler::S3Handler(UserAuthenticator* authenticator) : m_authenticator(authenticator)
{
    m_executor = std::thread([this] { ExecutorLoop(); });
}

S3Handler::~S3Handler()
{
    {
        std::lock_guard<std::mutex> lock(m_credentialsMutex);
        if (m_configUploadInstalled)
            ConfigManager::SetVariableChangedCallback(std::function<void()>());
    }
    {
        std::lock_guard<std::mutex> lock(m_executorMutex);
        m_stop = true;
        m_jobs.clear();
        if (m_running)
            m_running->Cancel();
    }
    m_executorWake.notify_all();
    if (m_executor.joinable())
        m_executor.join();
    {
        std::lock_guard<std::recursive_mutex> lock(m_queueMutex);
        for (const S3TransferTask& task : m_tasks)
            ForgetTask(task);
        m_tasks.clear();
    }
    // Secrets do not linger in freed memory.
    std::fill(m_credentials.secretAccessKey.begin(), m_credentials.secretAccessKey.end(), '\0');
    std::fill(m_credentials.sessionToken.begin(), m_credentials.sessionToken.end(), '\0');
}

void S3Handler::SetCredentials()
{
    {
        std::lock_guard<std::mutex> lock(m_credentialsMutex);
        if (m_authenticator != nullptr)
        {
            m_credentials.accessKeyId = m_authenticator->GetAwsTokenID_DYDB_S3();
            m_credentials.secretAccessKey = m_authenticator->GetAwsTokenSecret_DYDB_S3();
            m_credentials.sessionToken = m_authenticator->GetAwsSessionToken_DYDB_S3();
            m_userPrefix = AwsRequests::LastRolePiece(m_authenticator->GetAwsRoleID_DYDB_S3());
        }
        m_configUploadInstalled = true;
    }
    // Each upload sends a copy of its own, made at the change: a later change (or the front end's working copy)
    // never rewrites the file an upload is reading.
    ConfigManager::SetVariableChangedCallback([this] {
        const std::string prefix = GetUserPrefix();
        const fs::path copy = ConfigManager::CreatePrivateConfigCopy();
        if (copy.empty())
        {
            AWS_LOG_ERROR("The configuration could not be copied for its upload; it is not uploaded");
            return;
        }
        std::lock_guard<std::recursive_mutex> lock(m_queueMutex);
        m_ownedFiles.insert(copy);
        AddUploadTask(copy, prefix + "/config.xml");
    });
}

void S3Handler::ClearCredentials()
{
    {
        std::lock_guard<std::mutex> lock(m_credentialsMutex);
        m_credentials = WebUtils::AwsCredentials();
        m_userPrefix.clear();
        m_configUploadInstalled = true;
    }
    ConfigManager::SetVariableChangedCallback([] {});
}

WebUtils::AwsCredentials S3Handler::Credentials() const
{
    std::lock_guard<std::mutex> lock(m_credentialsMutex);
    return m_credentials;
}

std::string S3Handler::GetUserPrefix() const
{
    std::lock_guard<std::mutex> lock(m_credentialsMutex);
    return m_userPrefix;
}

void S3Handler::AddDownloadTask(const fs::path& sourcePath, const fs::path& destinationPath,
                                CSharpCallback* transferStartedCallback, CSharpCallback* transferCompletedCallback)
{
    std::lock_guard<std::recursive_mutex> lock(m_queueMutex);
    S3TransferTask task;
    task.sourcePath = sourcePath;
    task.destinationPath = destinationPath;
    task.transferStartedCallback = transferStartedCallback;
    task.transferCompletedCallback = transferCompletedCallback;
    task.StartTransfer = [this, sourcePath, destinationPath, transferStartedCallback] {
        S3TransferHandlePtr handle = Launch(false, destinationPath, GetUserPrefix() + "/" + sourcePath.string(), 0, 0,
                                            GetTimeMs() + 1000ull * TransferSeconds());
        if (transferStartedCallback != nullptr)
            transferStartedCallback->PerformVoidCallback();
        return handle;
    };
    m_tasks.push_back(std::move(task));
}

void S3Handler::AddUploadTask(const fs::path& sourcePath, const std::string& key,
                              CSharpCallback* transferStartedCallback, CSharpCallback* transferCompletedCallback)
{
    std::lock_guard<std::recursive_mutex> lock(m_queueMutex);
    S3TransferTask task;
    task.sourcePath = sourcePath;
    task.destinationPath = fs::path(key);
    task.transferStartedCallback = transferStartedCallback;
    task.transferCompletedCallback = transferCompletedCallback;
    task.StartTransfer = [this, sourcePath, key, transferStartedCallback] {
        S3TransferHandlePtr handle = Launch(true, sourcePath, key, 0, 0, GetTimeMs() + 1000ull * TransferSeconds());
        if (transferStartedCallback != nullptr)
            transferStartedCallback->PerformVoidCallback();
        return handle;
    };
    m_tasks.push_back(std::move(task));
}

void S3Handler::Update()
{
    std::lock_guard<std::recursive_mutex> lock(m_queueMutex);
    if (m_tasks.empty() || m_tasks.front().transferHandle)
        return;
    // Before a login (or with no bucket configured) tasks wait: there is nowhere to send them.
    if (Credentials().Empty() || AwsRequests::Bucket().empty())
        return;
    S3TransferTask& front = m_tasks.front();
    front.transferHandle = front.StartTransfer();
}

bool S3Handler::CancelTransfer(const fs::path& sourcePath, const fs::path& destinationPath)
{
    std::lock_guard<std::recursive_mutex> lock(m_queueMutex);
    if (m_tasks.empty())
    {
        AWS_LOG_ERROR("Can't cancel transfer now; no transfer is in progress.");
        return false;
    }
    S3TransferTask& front = m_tasks.front();
    if (front.transferHandle && front.sourcePath == sourcePath && front.destinationPath == destinationPath)
    {
        // The status callback removes the task when the transfer has stopped.
        front.transferHandle->Cancel();
        return true;
    }
    for (auto task = m_tasks.begin(); task != m_tasks.end();)
    {
        if (task->transferHandle || task->sourcePath != sourcePath || task->destinationPath != destinationPath)
        {
            ++task;
            continue;
        }
        if (task->transferStartedCallback != nullptr)
            task->transferStartedCallback->CancelCallback();
        if (task->transferCompletedCallback != nullptr)
            task->transferCompletedCallback->CancelCallback();
        ForgetTask(*task);
        task = m_tasks.erase(task);
    }
    return true;
}

bool S3Handler::GetIsInProgress()
{
    std::lock_guard<std::recursive_mutex> lock(m_queueMutex);
    return !m_tasks.empty() && m_tasks.front().transferHandle != nullptr;
}

// [SECTION] The executor

void S3Handler::Post(std::function<void()> job)
{
    {
        std::lock_guard<std::mutex> lock(m_executorMutex);
        if (m_stop)
            return;
        m_jobs.push_back(std::move(job));
    }
    m_executorWake.notify_one();
}

void S3Handler::ExecutorLoop()
{
    std::unique_lock<std::mutex> lock(m_executorMutex);
    while (true)
    {
        m_executorWake.wait(lock, [this] { return m_stop || !m_jobs.empty(); });
        if (m_stop)
            return;
        std::function<void()> job = std::move(m_jobs.front());
        m_jobs.pop_front();
        lock.unlock();
        job();
        lock.lock();
    }
}

S3TransferHandlePtr S3Handler::Launch(bool upload, const fs::path& localFile, const std::string& key, int retries,
                                      uint64_t pauseMs, uint64_t deadlineMs)
{
    auto handle = std::make_shared<S3TransferHandle>(upload, localFile, key);
    handle->m_retries = retries;
    handle->m_pauseMs = pauseMs;
    handle->m_deadlineMs = deadlineMs;
    Post([this, handle] {
        {
            std::lock_guard<std::mutex> lock(m_executorMutex);
            m_running = handle;
            if (m_stop)
                handle->Cancel();
        }
        // A retry waits first; a cancel ends the wait.
        if (handle->m_pauseMs > 0 && handle->WaitUnlessCancelled(handle->m_pauseMs))
            handle->m_status.store(Status::CANCELED);
        else
            Run(handle);
        {
            std::lock_guard<std::mutex> lock(m_executorMutex);
            m_running.reset();
        }
        OnStatus(handle);
    });
    return handle;
}

void S3Handler::Run(const S3TransferHandlePtr& handle)
{
    handle->m_status.store(Status::IN_PROGRESS);
    if (handle->IsUpload())
        Upload(handle);
    else
        Download(handle);
    const Status status = handle->GetStatus();
    if (status == Status::FAILED)
        AWS_LOG_ERROR("S3 transfer of %s failed: %s", handle->GetLocalFile().filename().string().c_str(),
                     handle->GetLastError().c_str());
}

void S3Handler::OnStatus(const S3TransferHandlePtr& handle)
{
    std::lock_guard<std::recursive_mutex> lock(m_queueMutex);
    if (m_tasks.empty() || m_tasks.front().transferHandle != handle)
        return;
    S3TransferTask& front = m_tasks.front();
    const Status status = handle->GetStatus();
    if (status == Status::IN_PROGRESS)
        return;
    if (status == Status::FAILED && handle->GetRetries() < k_maxRetries && !handle->IsCancelled() &&
        !handle->m_finalFailure.load())
    {
        // The pause grows with each attempt. A longer one that the service asked for is waited for when the
        // transfer's deadline leaves room for it; otherwise the transfer ends here.
        uint64_t pauseMs = uint64_t(k_firstRetryPauseMs) << handle->GetRetries();
        bool retry = true;
        const int64_t asked = handle->m_retryAfterSeconds.load();
        const uint64_t askedMs = asked < 0 ? 0 : uint64_t(std::min<int64_t>(asked, int64_t(1) << 40)) * 1000;
        if (askedMs > pauseMs)
        {
            const std::string name = handle->GetLocalFile().filename().string();
            if (GetTimeMs() + askedMs > handle->m_deadlineMs)
            {
                AWS_LOG_ERROR("S3 transfer of %s is not tried again: the service asks to wait %lld s, past the "
                              "transfer's deadline (s3TransferSeconds)",
                              name.c_str(), static_cast<long long>(asked));
                retry = false;
            }
            else
            {
                Print(0, "S3 transfer of %s: the service asks to wait %lld s before the next attempt", name.c_str(),
                      static_cast<long long>(asked));
                pauseMs = askedMs;
            }
        }
        if (retry)
        {
            front.transferHandle = Launch(handle->IsUpload(), handle->GetLocalFile(), handle->GetKey(),
                                          handle->GetRetries() + 1, pauseMs, handle->m_deadlineMs);
            return;
        }
    }
    if (front.transferCompletedCallback != nullptr)
    {
        if (status == Status::COMPLETED)
            front.transferCompletedCallback->PerformVoidCallback();
        else
            front.transferCompletedCallback->CancelCallback();
    }
    ForgetTask(front);
    m_tasks.pop_front();
    m_progress.store(0.0f);
}

void S3Handler::ForgetTask(const S3TransferTask& task)
{
    const auto owned = m_ownedFiles.find(task.sourcePath);
    if (owned == m_ownedFiles.end())
        return;
    boost::system::error_code error;
    fs::remove(*owned, error);
    m_ownedFiles.erase(owned);
}

int64_t S3Handler::ListedSize(const std::string& key) const
{
    std::lock_guard<std::mutex> lock(m_listedMutex);
    const auto found = m_listedSizes.find(key);
    return found == m_listedSizes.end() ? -1 : found->second;
}

// [SECTION] Download

void S3Handler::Download(const S3TransferHandlePtr& handle)
{
    auto fail = [&](const std::string& why) {
        {
            std::lock_guard<std::mutex> lock(handle->m_mutex);
            handle->m_lastError = why;
        }
        handle->m_status.store(handle->IsCancelled() ? Status::CANCELED : Status::FAILED);
    };
    const fs::path destination = handle->GetLocalFile();
    const fs::path folder = destination.has_parent_path() ? destination.parent_path() : fs::path(".");
    boost::system::error_code error;
    fs::create_directories(folder, error);
    // The bytes go to a file of their own beside the destination, renamed over it once whole.
    std::string pattern = (folder / ("." + destination.filename().string() + ".XXXXXX")).string();
    const int descriptor = ::mkstemp(pattern.data());
    if (descriptor < 0)
    {
        fail("cannot write into " + folder.string());
        return;
    }
    const fs::path temporary = pattern;
    FILE* stream = ::fdopen(descriptor, "wb");
    if (stream == nullptr)
    {
        ::close(descriptor);
        fs::remove(temporary, error);
        fail("cannot write into " + folder.string());
        return;
    }
    QV::FileHandle sink(new QV::StdioFile(stream), temporary);
    Call call;
    call.path = ObjectPath(handle->GetKey());
    call.unsignedPayload = true;
    call.maxReplyBytes = AwsRequests::MaxDownloadBytes();
    // A reply without a length of its own (sent in chunks, which could go on for ever) stops at the listed size.
    call.expectedReplyBytes = ListedSize(handle->GetKey());
    call.deadlineSeconds = handle->SecondsLeft();
    Reply reply = Exchange(*handle, Credentials(), call, sink, [this](int percent) {
        m_progress.store(float(std::clamp(percent, 0, 100)) / 100.0f);
    });
    const bool written = sink.Flush() && sink.Close();
    if (reply.response && !reply.ok && reply.status >= 300)
    {
        // An error answer went to the file: its text says why.
        std::string body(65536, '\0');
        std::ifstream in(temporary.string(), std::ios::binary);
        in.read(body.data(), std::streamsize(body.size()));
        body.resize(size_t(in.gcount()));
        const AwsRequests::ServiceError service = AwsRequests::ParseServiceError(body);
        reply.message = !service.message.empty() ? service.message : "server answered " + std::to_string(reply.status);
    }
    if (!reply.ok || !written)
    {
        fs::remove(temporary, error);
        fail(reply.ok ? "the file could not be written (disk full?)" : reply.message);
        return;
    }
    // mkstemp made the file for its owner only: it takes the mode of the file it replaces, or that of a new file.
    struct stat old
    {
    };
    const mode_t mode = ::stat(destination.c_str(), &old) == 0 ? (old.st_mode & 07777) : (0666 & ~ProcessUmask());
    ::chmod(temporary.c_str(), mode);
    fs::rename(temporary, destination, error);
    if (error)
    {
        fs::remove(temporary, error);
        fail("the file could not be put in place");
        return;
    }
    handle->m_bytes.store(uint64_t(fs::file_size(destination, error)));
    handle->m_total.store(handle->m_bytes.load());
    handle->m_status.store(Status::COMPLETED);
}

// [SECTION] Upload

void S3Handler::Upload(const S3TransferHandlePtr& handle)
{
    const int file = ::open(handle->GetLocalFile().c_str(), O_RDONLY | O_CLOEXEC);
    struct stat info
    {
    };
    if (file < 0 || ::fstat(file, &info) != 0 || !S_ISREG(info.st_mode))
    {
        if (file >= 0)
            ::close(file);
        std::lock_guard<std::mutex> lock(handle->m_mutex);
        handle->m_lastError = "cannot read " + handle->GetLocalFile().string();
        handle->m_status.store(Status::FAILED);
        return;
    }
    const uint64_t size = uint64_t(info.st_size);
    handle->m_total.store(size);
    if (size > k_partBytes)
    {
        handle->m_multipart.store(true);
        UploadInParts(handle, file, size);
        ::close(file);
        return;
    }
    Call call;
    call.method = UrlRequest::HTTP_PUT;
    call.path = ObjectPath(handle->GetKey());
    call.unsignedPayload = true;
    call.headers["Content-Type"] = "application/octet-stream";
    const bool read = ReadAt(file, 0, size_t(size), call.body);
    ::close(file);
    Reply reply;
    if (read)
        reply = Exchange(*handle, Credentials(), call);
    else
        reply.message = "cannot read " + handle->GetLocalFile().string();
    if (reply.ok)
    {
        handle->m_bytes.store(size);
        m_progress.store(1.0f);
        handle->m_status.store(Status::COMPLETED);
        return;
    }
    std::lock_guard<std::mutex> lock(handle->m_mutex);
    handle->m_lastError = reply.message;
    handle->m_status.store(handle->IsCancelled() ? Status::CANCELED : Status::FAILED);
}

// 1. start the upload (its id); 2. send the parts, a window of them at once; 3. complete it with the parts' tags;
// otherwise (a part or the completion failed, or a cancel) 4. abort it, which discards the parts sent.
void S3Handler::UploadInParts(const S3TransferHandlePtr& handle, int file, uint64_t size)
{
    const WebUtils::AwsCredentials credentials = Credentials();
    const std::string path = ObjectPath(handle->GetKey());
    auto finish = [&](Status status, const std::string& why) {
        std::lock_guard<std::mutex> lock(handle->m_mutex);
        handle->m_lastError = why;
        handle->m_status.store(status);
    };

    std::string failure;
    const std::string uploadId = StartMultipartUpload(*handle, credentials, path, failure);
    if (uploadId.empty())
    {
        finish(handle->IsCancelled() ? Status::ABORTED : Status::FAILED, failure);
        return;
    }
    const std::string uploadQuery = "uploadId=" + AwsRequests::Escape(uploadId);
    std::vector<std::string> etags;
    failure = SendParts(*handle, credentials, path, uploadQuery, file, size, etags);
    if (failure.empty() && !handle->IsCancelled())
    {
        failure = CompleteMultipartUpload(*handle, credentials, path, uploadQuery, etags);
        if (failure.empty())
        {
            m_progress.store(1.0f);
            finish(Status::COMPLETED, std::string());
            return;
        }
    }
    // The abort is sent even after a cancel (it is what a cancel asks).
    AbortMultipartUpload(credentials, path, uploadQuery);
    finish(handle->IsCancelled() ? Status::ABORTED : Status::FAILED, failure);
}

std::string S3Handler::StartMultipartUpload(S3TransferHandle& handle, const WebUtils::AwsCredentials& credentials,
                                            const std::string& path, std::string& why)
{
    Call start;
    start.method = UrlRequest::HTTP_POST;
    start.path = path;
    start.query = "uploads=";
    start.unsignedPayload = true;
    start.headers["Content-Type"] = "application/octet-stream";
    const Reply started = Exchange(handle, credentials, start);
    const std::string uploadId = started.ok ? AwsReplies::ParseUploadId(started.body) : std::string();
    if (uploadId.empty())
        why = started.ok ? "the service named no upload" : started.message;
    return uploadId;
}

std::string S3Handler::SendParts(S3TransferHandle& handle, const WebUtils::AwsCredentials& credentials,
                                 const std::string& path, const std::string& uploadQuery, int file, uint64_t size,
                                 std::vector<std::string>& etags)
{
    // S3 takes at most 10000 parts; larger files take larger parts.
    const uint64_t partBytes = std::max(k_partBytes, ((size + 9999) / 10000 + (uint64_t(1) << 20) - 1) &
                                                         ~((uint64_t(1) << 20) - 1));
    const uint64_t parts = (size + partBytes - 1) / partBytes;
    // Each part in flight is held twice (the request's body and libcurl's copy of it).
    const size_t window = size_t(std::clamp<uint64_t>(k_heapBytes / (2 * partBytes), 1, 8));

    struct Shared
    {
        std::mutex mutex;
        std::condition_variable done;
        size_t inFlight = 0;
        std::string failure;
    } shared;
    etags.assign(size_t(parts), std::string());
    uint64_t next = 0;
    while (true)
    {
        std::unique_lock<std::mutex> lock(shared.mutex);
        shared.done.wait(lock, [&] { return shared.inFlight < window || !shared.failure.empty(); });
        if (!shared.failure.empty() || handle.IsCancelled() || next == parts)
            break;
        lock.unlock();
        const uint64_t index = next++;
        const uint64_t offset = index * partBytes;
        const size_t count = size_t(std::min(partBytes, size - offset));
        Call part;
        part.method = UrlRequest::HTTP_PUT;
        part.path = path;
        part.query = "partNumber=" + std::to_string(index + 1) + "&" + uploadQuery;
        part.unsignedPayload = true;
        std::string why;
        auto request = std::make_shared<UrlRequest>();
        if (!ReadAt(file, offset, count, part.body))
            why = "cannot read " + handle.GetLocalFile().string();
        else
            AwsRequests::BuildRequest(AwsRequests::StorageEndpoint(), credentials, part, *request, why);
        if (!why.empty())
        {
            lock.lock();
            shared.failure = why;
            break;
        }
        part.body.clear();
        // The callback holds no share of its own request (that would keep the part's bytes for ever).
        UrlRequest* const raw = request.get();
        request->SetFinishedCallback([&, index, count, raw](WebUtils::UrlResponsePtr response) {
            std::string failure;
            const char* etag = Header(*response, {"ETag", "Etag", "etag"});
            if (response->HasFailed())
                handle.NoteFailure(*response);
            if (response->HasFailed() && response->GetError() != WebUtils::UrlConnection::SUCCESS)
                failure = WebUtils::FailureCause(*response);
            else if (response->GetStatus() < 200 || response->GetStatus() >= 300 || etag == nullptr)
            {
                std::string body;
                response->GetBodyAsString(body);
                failure = AwsRequests::ParseServiceError(body).message;
                if (failure.empty())
                    failure = "server answered " + std::to_string(response->GetStatus());
            }
            else
                etags[size_t(index)] = etag;
            handle.Untrack(raw);
            std::lock_guard<std::mutex> partLock(shared.mutex);
            if (!failure.empty() && shared.failure.empty())
                shared.failure = failure;
            if (failure.empty())
            {
                handle.m_bytes.fetch_add(count);
                m_progress.store(float(double(handle.m_bytes.load()) / double(size)));
            }
            --shared.inFlight;
            shared.done.notify_all();
        });
        {
            std::lock_guard<std::mutex> partLock(shared.mutex);
            ++shared.inFlight;
        }
        handle.Track(request);
        AwsRequests::HandlerService().AddRequest(*request);
    }
    // Every queued part ends in its callback, cancelled ones included. A cancel of a queued part runs its
    // callback on this thread, so neither lock is held for it.
    bool stopOthers = false;
    {
        std::lock_guard<std::mutex> lock(shared.mutex);
        stopOthers = !shared.failure.empty() || handle.IsCancelled();
    }
    if (stopOthers)
    {
        std::vector<std::shared_ptr<UrlRequest>> running;
        {
            std::lock_guard<std::mutex> lock(handle.m_mutex);
            running = handle.m_inFlight;
        }
        for (const auto& request : running)
            AwsRequests::HandlerService().Cancel(*request);
    }
    std::unique_lock<std::mutex> lock(shared.mutex);
    shared.done.wait(lock, [&] { return shared.inFlight == 0; });
    return shared.failure;
}

std::string S3Handler::CompleteMultipartUpload(S3TransferHandle& handle, const WebUtils::AwsCredentials& credentials,
                                               const std::string& path, const std::string& uploadQuery,
                                               const std::vector<std::string>& etags)
{
    Call complete;
    complete.method = UrlRequest::HTTP_POST;
    complete.path = path;
    complete.query = uploadQuery;
    complete.unsignedPayload = true;
    complete.headers["Content-Type"] = "application/xml";
    complete.body = "<CompleteMultipartUpload>";
    for (size_t i = 0; i < etags.size(); ++i)
        complete.body += "<Part><PartNumber>" + std::to_string(i + 1) + "</PartNumber><ETag>" + etags[i] +
                         "</ETag></Part>";
    complete.body += "</CompleteMultipartUpload>";
    const Reply completed = Exchange(handle, credentials, complete);
    if (completed.ok && AwsReplies::IsCompletedUpload(completed.body))
        return std::string();
    std::string failure = completed.ok ? AwsRequests::ParseServiceError(completed.body).message : completed.message;
    if (failure.empty())
        failure = "the service did not complete the upload";
    return failure;
}

void S3Handler::AbortMultipartUpload(const WebUtils::AwsCredentials& credentials, const std::string& path,
                                     const std::string& uploadQuery)
{
    Call abort;
    abort.method = UrlRequest::HTTP_DELETE;
    abort.path = path;
    abort.query = uploadQuery;
    abort.unsignedPayload = true;
    auto request = std::make_shared<UrlRequest>();
    std::string why;
    if (AwsRequests::BuildRequest(AwsRequests::StorageEndpoint(), credentials, abort, *request, why))
        WebUtils::SendAndWait(AwsRequests::HandlerService(), *request);
}

// [SECTION] Deletion and listing

bool S3Handler::DeleteS3File(const fs::path& path)
{
    Call call;
    call.method = UrlRequest::HTTP_DELETE;
    call.unsignedPayload = true;
    WebUtils::AwsCredentials credentials = Credentials();
    const std::string prefix = GetUserPrefix();
    Reply reply;
    if (AwsRequests::Bucket().empty())
        reply.message = "no storage bucket is configured";
    else
    {
        call.path = ObjectPath(prefix + "/" + path.string());
        reply = AwsRequests::SendRenewing(
            m_authenticator, [&] { return AwsRequests::Send(AwsRequests::StorageEndpoint(), credentials, call); },
            [&] {
                SetCredentials();
                credentials = Credentials();
            });
    }
    if (reply.ok)
    {
        std::lock_guard<std::mutex> lock(m_listedMutex);
        m_listedSizes.erase(prefix + "/" + path.string());
        return true;
    }
    AWS_LOG_ERROR("S3 error deleting %s: %s", path.filename().string().c_str(), reply.message.c_str());
    return false;
}

std::map<std::string, int64_t> S3Handler::ListFiles()
{
    // A listing that never ends (a page naming itself, or a service without end) stops here.
    constexpr size_t k_maxObjects = 1000000;
    std::map<std::string, int64_t> files;
    WebUtils::AwsCredentials credentials = Credentials();
    const std::string prefix = GetUserPrefix() + "/";
    if (AwsRequests::Bucket().empty())
    {
        AWS_LOG_ERROR("S3 error listing files: %s", "no storage bucket is configured");
        return files;
    }
    std::map<std::string, int64_t> listed;
    std::string token;
    while (true)
    {
        Call call;
        call.path = ObjectPath(std::string());
        call.unsignedPayload = true;
        call.query = (token.empty() ? "" : "continuation-token=" + AwsRequests::Escape(token) + "&") +
                     "list-type=2&prefix=" + AwsRequests::Escape(prefix);
        const Reply reply = AwsRequests::SendRenewing(
            m_authenticator, [&] { return AwsRequests::Send(AwsRequests::StorageEndpoint(), credentials, call); },
            [&] {
                SetCredentials();
                credentials = Credentials();
            });
        AwsReplies::ListPage page;
        std::string failure = reply.message;
        if (reply.ok && !AwsReplies::ParseListPage(reply.body, page))
            failure = "the listing could not be read";
        else if (reply.ok && page.truncated && page.nextToken == token)
            failure = "the listing does not go on";
        if (!reply.ok || !failure.empty())
        {
            AWS_LOG_ERROR("S3 error listing files: %s", failure.c_str());
            return {};
        }
        for (const auto& [key, size] : page.objects)
            if (key.size() > prefix.size() && key.compare(0, prefix.size(), prefix) == 0)
            {
                files[key.substr(prefix.size())] = size;
                listed[key] = size;
            }
        if (!page.truncated)
        {
            // The sizes a later download holds a reply without a length to.
            std::lock_guard<std::mutex> lock(m_listedMutex);
            m_listedSizes = std::move(listed);
            return files;
        }
        if (files.size() > k_maxObjects)
        {
            AWS_LOG_ERROR("S3 error listing files: %s", "more than a million objects");
            return {};
        }
        token = page.nextToken;
    }
}
