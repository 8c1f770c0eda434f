#pragma once

// NRRDInflater: turns the gzip-compressed voxel data of an NRRD file into a raw file that block reads can
// seek in. Internal to the NRRD reader.
//
// Protocol (why it is not a worker task with a frame-thread completion): the reader queues the inflation at
// the front of the process-wide pool, but a block read must never depend on anything else running. So the
// work is claimed, not assigned:
//   1. Queue() puts a task on the pool that calls Claim-and-run.
//   2. Wait() (the first block read) also calls Claim-and-run: whichever thread claims first (state Pending
//      -> Running) inflates; every other caller sleeps until the state is Done or Failed.
//   3. The inflating thread writes the whole raw file, closes it and publishes Done or Failed.
// A headless conversion, a read on the frame thread, a stopped pool or a pool whose workers are all busy
// reading blocks therefore never waits for a completion that no one runs.
// Cancel() (the reader's destructor) stops a run between chunks, or keeps a queued task from starting.
//
// The task holds the inflater through a shared pointer, so a reader destroyed before its task ran leaves
// nothing dangling.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

class NRRDInflater : public std::enable_shared_from_this<NRRDInflater>
{
public:
    // `sourceFd` is positioned at the first compressed byte and `destinationFd` is an empty file; both are
    // owned from here on. `bytes` is what the raw file must hold.
    static std::shared_ptr<NRRDInflater> Create(int sourceFd, int destinationFd, uint64_t bytes,
                                                std::string sourceName);
    ~NRRDInflater();
    NRRDInflater(const NRRDInflater&) = delete;
    NRRDInflater& operator=(const NRRDInflater&) = delete;

    // False when zlib cannot read the source descriptor (the descriptor is then closed).
    bool Opened() const { return m_source != nullptr; }
    void Queue();
    // True when the raw file is complete.
    bool Wait();
    void Cancel();

private:
    enum class State
    {
        Pending,
        Running,
        Done,
        Failed,
    };

    NRRDInflater(int sourceFd, int destinationFd, uint64_t bytes, std::string sourceName);
    void ClaimAndRun();
    bool Inflate();
    void CloseFiles();

    void* m_source = nullptr; // gzFile
    int m_destination = -1;
    const uint64_t m_bytes;
    const std::string m_sourceName;

    std::mutex m_mutex;
    std::condition_variable m_finished;
    State m_state = State::Pending;
    std::atomic<bool> m_stop{false};
};
