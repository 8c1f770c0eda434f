// The frame protocol through the plain desktop device beside a bare loop of the same GL work, at 1920 x 1080:
//   Frame_NullVR: SetScreenBufferSizes, GetEyeDescription, ApplyMSAASetting, GetEyeDepthTexture,
//                 BindEyeFramebuffer, the scene's clear, BlitEyeToWindow, Submit;
//   Frame_Bare:   bind an equal frame buffer, the same clear, the same blit to the window.
// A device that re-created its target per frame would show here as a ratio well above 1. Each iteration ends
// with glFinish so that Mesa's rasteriser threads do not pile up work. Needs a display (Xvfb will do).
#include <benchmark/benchmark.h>

#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <map>
#include <string>

#include <epoxy/gl.h>

#include "ConfigSettings/ConfigManager.h"
#include "QV/QVFBO.h"
#include "QV/QVGLContext.h"
#include "QV/VR/NullVR.h"

namespace
{
constexpr int k_width = 1920;
constexpr int k_height = 1080;

QV::GLContext* Context()
{
    static QV::GLContext* s_context = []
    {
        auto* context = new QV::GLContext();
        QV::GLContext::Options options;
        options.width = k_width;
        options.height = k_height;
        if (!context->Create(options))
        {
            delete context;
            return static_cast<QV::GLContext*>(nullptr);
        }
        return context;
    }();
    return s_context;
}

void ClearScene()
{
    glClearColor(0.2f, 0.3f, 0.4f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
}

void Frame_NullVR(benchmark::State& state)
{
    if (!Context())
    {
        state.SkipWithError("no GL context");
        return;
    }
    ConfigManager::SetBoolVariable("MSAA", false);
    QV::NullVR device;
    device.Init(0, 0);
    const QV::ScreenBufferSizes window{k_width, k_height, k_width, k_height};
    for (auto _ : state)
    {
        device.SetScreenBufferSizes(window);
        for (int eye = 0; eye < device.GetEyeCount(); ++eye)
        {
            QV::VREyeDescription description;
            device.GetEyeDescription(eye, description);
            device.ApplyMSAASetting();
            benchmark::DoNotOptimize(device.GetEyeDepthTexture(eye));
            device.BindEyeFramebuffer();
            glViewport(0, 0, description.width, description.height);
            ClearScene();
            device.BlitEyeToWindow(eye);
        }
        device.Submit(window);
        glFinish();
    }
    state.counters["targetBuilds"] = device.GetTargetBuildCount();
}
BENCHMARK(Frame_NullVR)->Unit(benchmark::kMillisecond);

void Frame_Bare(benchmark::State& state)
{
    if (!Context())
    {
        state.SkipWithError("no GL context");
        return;
    }
    QV::FBO target;
    target.SetSRGB(true);
    target.SetDepthStencil(true);
    target.Init(k_width, k_height, true, true, true, true);
    for (auto _ : state)
    {
        target.Bind();
        glViewport(0, 0, k_width, k_height);
        ClearScene();
        target.BindForRead();
        glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
        glBlitFramebuffer(0, 0, k_width, k_height, 0, 0, k_width, k_height, GL_COLOR_BUFFER_BIT, GL_NEAREST);
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        glFinish();
    }
    target.Release();
}
BENCHMARK(Frame_Bare)->Unit(benchmark::kMillisecond);

class RatioReporter : public benchmark::ConsoleReporter
{
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs)
            if (!run.error_occurred && run.iterations > 0)
                m_times[run.benchmark_name()] = run.GetAdjustedRealTime();
    }
    void PrintRatio(const std::string& engine, const std::string& reference)
    {
        if (m_times.count(engine) && m_times.count(reference) && m_times[reference] > 0)
            std::printf("%s / %s = %.2f\n", engine.c_str(), reference.c_str(), m_times[engine] / m_times[reference]);
    }

private:
    std::map<std::string, double> m_times;
};
} // namespace

int main(int argc, char** argv)
{
    // The configuration goes to a private folder, not the user's.
    char folder[] = "/tmp/DisplayDeviceBench.XXXXXX";
    if (::mkdtemp(folder))
    {
        ::setenv("HOME", folder, 1);
        ::setenv("XDG_CONFIG_HOME", folder, 1);
        ::setenv("XDG_DATA_HOME", folder, 1);
        ::setenv("XDG_STATE_HOME", folder, 1);
    }
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.PrintRatio("Frame_NullVR", "Frame_Bare");
    benchmark::Shutdown();
    return 0;
}
