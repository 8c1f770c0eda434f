#pragma once

// The presentation manager's host over a Core: the head-up display, the menus and podium, the supplemental and
// virtual displays, the key-frame capture, the project, narration and presentation libraries, the WAV writer and
// the speech runner. Any of the core's objects may be missing (a Core without graphics); the calls that need one
// then do nothing. The list of presentation files stays the base host's.

#include <memory>

#include "Media/Presentations/PresentationHost.h"
#include "TsApi.h"

class Core;
class CoreExerciseServices;

class TS_API CorePresentationHost final : public PresentationHost
{
public:
    explicit CorePresentationHost(Core* core);
    ~CorePresentationHost() override;

    int32_t GetBuildNumber() const override;
    // The library's file of that name, in whichever of its folders it is filed.
    boost::filesystem::path GetPresentationPath(const std::string& fileName) const override;
    std::vector<std::string> GetNarrationNames() const override;
    void ShowMessage(const std::string& text, int32_t durationMs) override;
    void ShowLargeMessage(const std::string& text, int32_t durationMs) override;
    void ShowEndPrompt(const std::string& message, const std::string& title) override;
    void ShowViewerPodium() override;
    void ReloadViewerPodium() override;
    void ReloadSeekableUIElements() override;
    void ShowCurrentPresentationTime() override;
    void EndSlideShow() override;
    void ClearSupplementalDisplay() override;
    void ResetVirtualDisplay() override;
    bool GetIsCapturing() const override;
    void EndCapture() override;
    void StartVideoCapture(const boost::filesystem::path& pathWithoutExtension, int width, int height,
                           int sampleRate) override;
    bool GetBoundProjectName(std::string& name) const override;
    bool GetAttachedProjectName(std::string& name) const override;
    // Reporting is on when the concierge reports to the dashboard or the headset binds automatically.
    bool GetReportsStatus() const override;
    int32_t GetLastPresentationStatus() const override;
    void SetLastPresentationStatus(int32_t status) override;
    IExerciseServices* GetExerciseServices() override;
    // To the signed-in user's storage (under the administrator when there is one) with automatic binding on, and
    // to the joined class's.
    void UploadResults(const boost::filesystem::path& path, const std::string& fileName) override;
    bool HasOpenProject() const override;
    void CloseProjects() override;
    bool WritePresentationVoice(const PresentationFile& presentation, const boost::filesystem::path& path) override;
    bool Transcribe(const boost::filesystem::path& audio, const boost::filesystem::path& transcription) override;

private:
    Core* m_core;
    std::shared_ptr<CoreExerciseServices> m_exerciseServices;
};
