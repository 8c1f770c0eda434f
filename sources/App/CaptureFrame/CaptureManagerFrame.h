#pragma once

// The capture manager's frame steps: they reach the renders of the application and the scene's players, so
// the application makes them for the manager its Core owns.

#include <cstdint>
#include <memory>

#include "Capture/CaptureManager.h"
#include "TsApi.h"

class Core;
class ProjectPicture;

class TS_API CaptureManagerFrame : public ICaptureFrameSteps
{
public:
    // `core` and `manager` outlive the steps (the manager owns them).
    CaptureManagerFrame(Core& core, CaptureManager& manager);
    ~CaptureManagerFrame() override;

    // Makes the steps for `manager` and installs them there.
    static void Install(Core& core, CaptureManager& manager);

    void DoOffScreenRender(tsApplication* app) override;
    void OnScreenRenderDone(tsApplication* app) override;
    void StartVideo(const boost::filesystem::path& pathWithoutExtension, glm::tvec2<int> size,
                    int sampleRate) override;
    void Update(float dt) override;
    bool IsThumbnailPictureSettling() const override;

private:
    // The settling picture, dropped once another capture replaced the one it was started for.
    ProjectPicture* SettlingPicture() const;
    void DropPicture() const;

    Core& m_core;
    CaptureManager& m_manager;
    // The settling picture of a waiting thumbnail, and the capture it is for.
    mutable std::unique_ptr<ProjectPicture> m_thumbnailPicture;
    uint64_t m_pictureGeneration = 0;
    // What the queued end-of-video prompt checks before it reaches the Core: the pool outlives every Core of
    // the process, and a completion left behind by a Core that is gone would reach a freed one.
    std::shared_ptr<CaptureManagerFrame*> m_self = std::make_shared<CaptureManagerFrame*>(this);
};
