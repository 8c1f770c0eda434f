/*
 * Decompresses a gzip stream into a raw file at most once, on whichever thread comes first. The
 * pool task and Wait both go through ClaimAndRun, where the step from Pending to Running under
 * m_mutex picks the thread that inflates. The outcome is published through m_state and m_finished,
 * on which Wait and Cancel sleep.
 */
#include "Import/Readers/NRRD/NRRDInflater.h"

#include <unistd.h>

#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <vector>

#include "Import/Readers/ReaderLog.h"
#include "Platform/WriteAll.h"
#include "Framework/QVAssert.h"
#include "Framework/TaskManager/TaskManager.h"

namespace
{
constexpr uint64_t k_chunkBytes = 1u << 20;
}

std::shared_ptr<NRRDInflater> NRRDInflater::Create(int sourceFd, int destinationFd, uint64_t bytes,
                                                   std::string sourceName)
{
    return std::shared_ptr<NRRDInflater>(new NRRDInflater(sourceFd, destinationFd, bytes, std::move(sourceName)));
}

NRRDInflater::NRRDInflater(int sourceFd, int destinationFd, uint64_t bytes, std::string sourceName)
    : m_destination(destinationFd), m_bytes(bytes), m_sourceName(std::move(sourceName))
{
    // On success zlib owns the descriptor and gzclose closes it; on failure it is still ours to
    // close. The Failed state then keeps ClaimAndRun from using the null stream.
    m_source = gzdopen(sourceFd, "rb");
    if (m_source == nullptr)
    {
        ::close(sourceFd);
        m_state = State::Failed;
    }
}

NRRDInflater::~NRRDInflater()
{
    CloseFiles();
}

void NRRDInflater::CloseFiles()
{
    if (m_source != nullptr)
        gzclose(static_cast<gzFile>(m_source));
    m_source = nullptr;
    if (m_destination >= 0)
        ::close(m_destination);
    m_destination = -1;
}

void NRRDInflater::Queue()
{
    // The task captures a weak pointer: if the inflater is gone by then it does nothing, otherwise
    // lock() keeps it alive for the whole run. shared_from_this needs an owning shared_ptr, which
    // Create provides.
    std::weak_ptr<NRRDInflater> self = shared_from_this();
    TaskManager::GetInstance()->AddTaskFront(new TaskManager::Task([self](std::function<void()>&) {
        if (auto inflater = self.lock())
            inflater->ClaimAndRun();
    }));
}

void NRRDInflater::ClaimAndRun()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_state != State::Pending)
            return;
        m_state = State::Running;
    }
    // Runs without the mutex, so that Cancel and further waiters can take it meanwhile. The files
    // are closed before the state is published, so a woken waiter can open the finished file.
    const bool done = Inflate();
    CloseFiles();
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_state = done ? State::Done : State::Failed;
    }
    m_finished.notify_all();
}

bool NRRDInflater::Inflate()
{
    gzFile source = static_cast<gzFile>(m_source);
    std::vector<uint8_t> buffer(k_chunkBytes);
    uint64_t produced = 0;
    while (produced < m_bytes)
    {
        if (m_stop.load())
            return false;
        // The last chunk is cut to what is missing, so the file gets exactly m_bytes: 2.5 MiB are
        // read as 1, 1 and 0.5 MiB at most.
        const unsigned chunk = unsigned(std::max<uint64_t>(1, std::min(k_chunkBytes, m_bytes - produced)));
        const int got = gzread(source, buffer.data(), chunk);
        if (got <= 0)
        {
            int errnum = 0;
            const char* text = gzerror(source, &errnum);
            // The end of the stream before the declared size is a failure too: waiting for more would
            // never end.
            if (got == 0 && errnum == Z_OK)
                text = "unexpected end of compressed data";
            READER_LOG(2, "Error decompressing gzipped data. Gzip error: %s, errnum: %d", text, errnum);
            return false;
        }
        if (!Platform::WriteAll(m_destination, buffer.data(), size_t(got)))
        {
            READER_LOG(2, "Failed to write the decompressed data of %s. errno: %d", m_sourceName.c_str(), errno);
            return false;
        }
        produced += uint64_t(got);
    }
    return true;
}

bool NRRDInflater::Wait()
{
    ClaimAndRun();
    std::unique_lock<std::mutex> lock(m_mutex);
    m_finished.wait(lock, [this] { return m_state == State::Done || m_state == State::Failed; });
    return m_state == State::Done;
}

void NRRDInflater::Cancel()
{
    // Raised before the lock is taken, so a running Inflate sees it at its next chunk. When Cancel
    // returns, no thread is writing to the file.
    m_stop.store(true);
    std::unique_lock<std::mutex> lock(m_mutex);
    if (m_state == State::Pending)
    {
        m_state = State::Failed;
        lock.unlock();
        m_finished.notify_all();
        return;
    }
    m_finished.wait(lock, [this] { return m_state == State::Done || m_state == State::Failed; });
}
