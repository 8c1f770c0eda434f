// The frame protocol through the plain desktop device beside a bare loop of the same GL work, at 1920 x 1080:
//   Frame_NullVR: SetScreenBufferSizes, GetEyeDescription, ApplyMSAASetting, GetEyeDepthTexture,
//                 BindEyeFramebuffer, the scene's clear, BlitEyeToWindow, Submit;
//   Frame_Bare:   the same binds of an equal frame buffer, the same clear, the same blit to the window.
// A device that re-created its target per frame would show here as a ratio well above 1. Each iteration ends
// with glFinish so that Mesa's rasteriser threads do not pile up work. Needs a display (Xvfb will do); run with
// --benchmark_repetitions=9 on a busy machine and read the ratio of the medians.
#include <benchmark/benchmark.h>

#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <map>
#include <string>

#include <epoxy/gl.h>

#include "BenchSupport.h"
#include "Framework/ConfigSettings/ConfigManager.h"
#include "Render/GL/QVFBO.h"
#include "Render/GL/QVGLContext.h"
#include "Render/VR/NullVR.h"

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
        // The device binds its target twice per eye: in the eye description and before the scene.
        target.Bind();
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

} // namespace

int main(int argc, char** argv)
{
    BenchSupport::UsePrivateHome("DisplayDeviceBench");
    benchmark::Initialize(&argc, argv);
    BenchSupport::RatioReporter reporter("", benchmark::ConsoleReporter::OO_Tabular);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    // With --benchmark_repetitions the medians are compared; a machine shared with builds is noisy.
    reporter.PrintRealAndCPURatio("Frame_NullVR", "Frame_Bare");
    reporter.PrintRealAndCPURatio("Frame_NullVR_median", "Frame_Bare_median");
    benchmark::Shutdown();
    return 0;
}
