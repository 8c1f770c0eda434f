#pragma once

// The scene the annotation managers work in, as Core's projects, key frames and room give it (see
// SceneObjects/ProjectLeaves/AnnotationScene.h). Core makes one for itself and hands it out.

#include "Scene/Projects/SceneServices.h"
#include "SceneObjects/ProjectLeaves/AnnotationScene.h"
#include "TsApi.h"

class TS_API CoreAnnotationScene final : public IAnnotationScene
{
public:
    explicit CoreAnnotationScene(SceneServices* core) : m_core(core) {}

    IAnnotatedProject* BoundProject() const override;
    IAnnotatedProject* AttachedProject() const override;
    bool AreKeyFramesActive() const override;
    bool IsCapturingKeyFrame() const override;
    void RefreshWorldStateKeyFrame() override;
    void PushTextline(const std::string& line) override;
    void OpenProgressBar(const std::string& title) override;
    void UpdateProgressBar(float fraction) override;
    void CloseProgressBar() override;

private:
    SceneServices* m_core;
};
