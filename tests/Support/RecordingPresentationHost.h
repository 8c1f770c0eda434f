/*
 * Turns a presentation manager's requests into plain data a test can compare: requests become text
 * lines in public vectors, and queries are answered from public members the test sets beforehand.
 * Most requests change nothing else, so a state such as `capturing` stays as the test left it;
 * CloseProjects and SetLastPresentationStatus are the ones whose effect a later query shows.
 * StorePresentation also runs the base host's own code, and Transcribe hands the work to the
 * test's function. No lock guards the members, so the manager's calls and the test's reads must
 * not overlap on different threads.
 */
#pragma once

// A presentation manager's host that keeps what the manager shows and asks for (messages, the end prompt, the
// podium and display calls, stored presentations, uploads) and answers from its members (build number, video
// capture, class reporting, exercise services, the date and time of the results file). Its library is the base
// host's: the folder "presentation" under ProgramData. A transcription is what the test's `transcribe` writes.

#include <functional>
#include <string>
#include <vector>

#include "Media/Presentations/PresentationFile.h"
#include "Media/Presentations/PresentationHost.h"

namespace TestSupport
{

class RecordingPresentationHost final : public PresentationHost
{
public:
    int32_t GetBuildNumber() const override { return buildNumber; }
    std::vector<std::string> GetNarrationNames() const override { return narrationNames; }
    // The line is written before the base host stores, so a store that fails is recorded too; the
    // result is the base host's.
    bool StorePresentation(const PresentationFile& presentation, const boost::filesystem::path& path) override
    {
        calls.push_back("StorePresentation " + path.string());
        return PresentationHost::StorePresentation(presentation, path);
    }
    // The match is exact and case-sensitive; with an empty list no project is known.
    bool IsProjectKnown(const std::string& hash) const override
    {
        for (const std::string& known : knownHashes)
            if (known == hash)
                return true;
        return false;
    }
    void ShowMessage(const std::string& text, int32_t durationMs) override
    {
        messages.push_back(text + " " + std::to_string(durationMs));
    }
    // Shares `messages` with ShowMessage, so the order across both is kept but not which of them
    // was called: "Saved" for 2000 ms reads "Saved 2000" either way.
    void ShowLargeMessage(const std::string& text, int32_t durationMs) override
    {
        messages.push_back(text + " " + std::to_string(durationMs));
    }
    // The title comes first in the line, the reverse of the parameter order.
    void ShowEndPrompt(const std::string& message, const std::string& title) override
    {
        prompts.push_back(title + "|" + message);
    }
    void ShowViewerPodium() override { calls.push_back("ShowViewerPodium"); }
    void ReloadViewerPodium() override { calls.push_back("ReloadViewerPodium"); }
    void ReloadSeekableUIElements() override { calls.push_back("ReloadSeekableUIElements"); }
    void ShowCurrentPresentationTime() override { calls.push_back("ShowCurrentPresentationTime"); }
    void EndSlideShow() override { calls.push_back("EndSlideShow"); }
    void ClearSupplementalDisplay() override { calls.push_back("ClearSupplementalDisplay"); }
    void ResetVirtualDisplay() override { calls.push_back("ResetVirtualDisplay"); }
    bool GetIsCapturing() const override { return capturing; }
    // Leaves `capturing` as it is; a test that needs the capture to be over clears the flag
    // itself.
    void EndCapture() override { calls.push_back("EndCapture"); }
    void StartVideoCapture(const boost::filesystem::path& path, int width, int height, int sampleRate) override
    {
        calls.push_back("StartVideoCapture " + path.string() + " " + std::to_string(width) + "x" +
                        std::to_string(height) + " " + std::to_string(sampleRate));
    }
    // An empty name means no project, and `name` is overwritten even when the answer is false.
    bool GetBoundProjectName(std::string& name) const override
    {
        name = boundProject;
        return !boundProject.empty();
    }
    bool GetAttachedProjectName(std::string& name) const override
    {
        name = attachedProject;
        return !attachedProject.empty();
    }
    bool GetReportsStatus() const override { return reportsStatus; }
    // The newest entry of `statuses` is the current status, 0 before the first; a test can push
    // one to start from another.
    int32_t GetLastPresentationStatus() const override { return statuses.empty() ? 0 : statuses.back(); }
    void SetLastPresentationStatus(int32_t status) override { statuses.push_back(status); }
    IExerciseServices* GetExerciseServices() override { return exerciseServices; }
    std::string GetDateTime() const override { return dateTime; }
    void UploadResults(const boost::filesystem::path& path, const std::string& fileName) override
    {
        calls.push_back("UploadResults " + fileName);
        (void)path;
    }
    bool HasOpenProject() const override { return openProject; }
    // Clears the flag, so HasOpenProject answers false from here on.
    void CloseProjects() override
    {
        calls.push_back("CloseProjects");
        openProject = false;
    }
    bool Transcribe(const boost::filesystem::path& audio, const boost::filesystem::path& transcription) override
    {
        // Calling an empty std::function throws, so an unset `transcribe` is tested first and
        // counts as a failed transcription.
        return transcribe && transcribe(audio, transcription);
    }

    // The calls that change what is shown, in order ("<name>" or "<name> <argument>").
    std::vector<std::string> calls;
    std::vector<std::string> messages;
    std::vector<std::string> prompts;
    std::vector<int32_t> statuses;
    int32_t buildNumber = 0;
    std::vector<std::string> narrationNames;
    std::vector<std::string> knownHashes;
    bool capturing = false;
    bool reportsStatus = false;
    bool openProject = false;
    std::string boundProject;
    std::string attachedProject;
    // Not owned: the test keeps the object alive while the manager may use it.
    IExerciseServices* exerciseServices = nullptr;
    std::string dateTime = "2026-12-29_23-01-02";
    std::function<bool(const boost::filesystem::path&, const boost::filesystem::path&)> transcribe;
};

} // namespace TestSupport
