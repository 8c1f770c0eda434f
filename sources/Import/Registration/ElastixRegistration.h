#pragma once

// Registers up to four image series onto the first and writes every image as an unsigned 16-bit TIFF stack: the
// first as read, the others brought into the first one's space. The registration program runs as a helper
// process on temporary MetaImage files (one translation per moving image); its transform and result image are
// read back with size caps. Each written image is rescaled from its own minimum and maximum onto 0 ... 65535.
//
// The work runs on the object's own worker thread; the destructor waits for it. Outputs are written beside their
// targets under temporary names and put in place only once every image has been registered and written, so a
// failure (the program missing, failing or running too long, a result that cannot be read, a full disk) leaves
// every target as it was and is reported through GetError.
//
// Putting the outputs in place, so that a kill or a crash never leaves some targets of a run new and others
// old:
//   1. every output is written and synced as "<target>.registering.tif";
//   2. the list of the run's targets is written (atomically) beside every target as
//      "<target>.registering.list": from the first of these on, the run counts as done;
//   3. each output is renamed over its target, then the lists are removed.
// The next run settles what an ended run left beside any of its targets (SettleInterruptedRuns): a list found
// puts every output it names in place; outputs without a list are dropped. The program's scratch folders
// ("ts-registration-XXXXXX" in the temporary folder) are locked while in use; the next run removes every one
// of them whose lock it can take.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <glm/glm.hpp>

#include "Import/Registration/ElastixFiles.h"
#include "TsApi.h"

class TS_API ElastixRegistration
{
public:
    static constexpr size_t k_maxImages = 4;
    // One run of the registration program.
    static constexpr std::chrono::milliseconds k_programTimeLimit{std::chrono::minutes(10)};

    ElastixRegistration();
    ~ElastixRegistration();
    ElastixRegistration(const ElastixRegistration&) = delete;
    ElastixRegistration& operator=(const ElastixRegistration&) = delete;

    // Reads one image series (its files in order; a single file may hold the whole stack) and appends it.
    // False with a logged message when four are held, a run is going on, or the files cannot be read.
    bool AddImageSeries(const std::vector<std::string>& files);
    size_t GetImageCount() const;

    // Starts the registration and writing; targets[i] is the output of image i (".tif" or ".tiff"). Returns at
    // once: false (nothing started) when the target count differs from the image count, a target is not a
    // TIFF name, or a run is going on.
    bool WriteRegisteredFiles(const std::vector<std::string>& targets);

    float GetProgress() const;
    bool IsRunning() const;
    // Blocks until the running work ends; true when it succeeded (also when nothing was started).
    bool WaitUntilFinished();
    // Empty unless the last run failed: then the message the user is shown.
    std::string GetError() const;
    // The shift found per moving image (image i at index i - 1), in the first image's physical units: the
    // point p of the first image matches the point p + shift of the moving one.
    std::vector<glm::vec3> GetFoundShifts() const;

    // The registration program: a path, or a name looked up in PATH ("elastix" unless set).
    void SetProgram(const std::string& program);
    // How long one run of the program may take before it is stopped (k_programTimeLimit unless set).
    void SetProgramTimeLimit(std::chrono::milliseconds limit);
    // Called on the worker with each new progress value.
    void SetProgressListener(std::function<void(float)> listener);
    // Called on the worker after each target's temporary file is written (test hook for kills mid-save).
    void SetWrittenListener(std::function<void(size_t)> listener);

    // Finishes or drops what a run ended by a crash or a kill left beside `targets`, and removes the scratch
    // folders of registrations that no longer run. Every run does this for its targets before it starts.
    static void SettleInterruptedRuns(const std::vector<std::string>& targets);

private:
    void RegisterAndWrite(std::vector<std::string> targets);
    bool RunOne(const std::string& folder, size_t moving, RegistrationVolume& result, glm::vec3& shift,
                std::string& error) const;
    void SetProgress(float progress);
    void Finish(const std::string& error);
    void JoinWorker();

    std::vector<RegistrationVolume> m_images;
    std::string m_program = "elastix";
    std::chrono::milliseconds m_timeLimit = k_programTimeLimit;
    std::function<void(float)> m_progressListener;
    std::function<void(size_t)> m_writtenListener;

    mutable std::mutex m_mutex;
    std::condition_variable m_finished;
    float m_progress = 0.0f;
    bool m_running = false;
    bool m_succeeded = true;
    std::string m_error;
    std::vector<glm::vec3> m_shifts;
    std::thread m_worker;
};
