// The application frame and the capture path beside bare GLFW and GL doing the least of the same work:
//   Frame/DriverUpdate:   ExecutionDriver::Update of a foreground window with no project (update, the view of the
//                         desktop device, its blit to the window, swap);
//   Frame/BareClearSwap:  glfwPollEvents, one clear and one swap on a window of the same size.
//   Capture/OffScreen:    tsApplication::OffScreenRender of 1920 x 1080 with its read-back (GrabScreen);
//   Capture/BareFBO:      one clear of a 1920 x 1080 frame buffer and glGetTexImage of its colour texture.
// The ratios of each pair are printed after the runs. Needs a display (Xvfb will do).
#include <benchmark/benchmark.h>

#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include <epoxy/gl.h>
#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>

#include "BenchSupport.h"
#include "App/Core.h"
#include "App/ExecutionDriver.h"
#include "Framework/ConfigSettings/ConfigManager.h"
#include "Framework/QVAssert.h"
#include "Render/GL/QVFBO.h"
#include "Render/GL/QVGLContext.h"

namespace
{
// Both live until the process ends: destroying either would end GLFW under the other.
ExecutionDriver* Driver()
{
    static ExecutionDriver* const s_driver = []
    {
        LoggingFunc = nullptr;
        auto* driver = new ExecutionDriver();
        if (driver->Initialize(false, false) != 0 || !driver->IsWindowEnabled())
            return static_cast<ExecutionDriver*>(nullptr);
        driver->BringForeground();
        driver->Update();
        glfwSwapInterval(0);
        return driver;
    }();
    return s_driver;
}

void Frame_DriverUpdate(benchmark::State& state)
{
    ExecutionDriver* driver = Driver();
    if (!driver)
    {
        state.SkipWithError("no display");
        return;
    }
    glfwMakeContextCurrent(driver->GetWindow());
    for (auto _ : state)
    {
        driver->Update();
        glFinish();
    }
}
BENCHMARK(Frame_DriverUpdate)->Unit(benchmark::kMillisecond);

void Frame_BareClearSwap(benchmark::State& state)
{
    ExecutionDriver* driver = Driver();
    if (!driver)
    {
        state.SkipWithError("no display");
        return;
    }
    int width = 0, height = 0;
    glfwGetWindowSize(driver->GetWindow(), &width, &height);
    static QV::GLContext* const s_bare = [&]
    {
        auto* context = new QV::GLContext();
        QV::GLContext::Options options;
        options.width = width;
        options.height = height;
        options.visible = true;
        context->Create(options);
        return context;
    }();
    s_bare->MakeCurrent();
    glfwSwapInterval(0);
    for (auto _ : state)
    {
        glfwPollEvents();
        glClearColor(0, 0, 0, 0);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
        glfwSwapBuffers(s_bare->GetWindow());
        glFinish();
    }
    glfwMakeContextCurrent(driver->GetWindow());
}
BENCHMARK(Frame_BareClearSwap)->Unit(benchmark::kMillisecond);

void Capture_OffScreen(benchmark::State& state)
{
    ExecutionDriver* driver = Driver();
    if (!driver)
    {
        state.SkipWithError("no display");
        return;
    }
    glfwMakeContextCurrent(driver->GetWindow());
    ConfigManager::SetBoolVariable("useMSAA", false);
    for (auto _ : state)
    {
        Raster raster = driver->GetApp()->OffScreenRender(glm::tvec2<int>(1920, 1080), false, 60.0f, false);
        benchmark::DoNotOptimize(raster.m_data.get());
    }
}
BENCHMARK(Capture_OffScreen)->Unit(benchmark::kMillisecond);

void Capture_BareFBO(benchmark::State& state)
{
    ExecutionDriver* driver = Driver();
    if (!driver)
    {
        state.SkipWithError("no display");
        return;
    }
    glfwMakeContextCurrent(driver->GetWindow());
    QV::FBO target;
    target.Init(1920, 1080, true, false, true, true);
    std::vector<unsigned char> pixels(size_t(1920 * 3 + 3) / 4 * 4 * 1080);
    for (auto _ : state)
    {
        target.Bind();
        glViewport(0, 0, 1920, 1080);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        QV::FBO::BindDefault();
        target.BindColorTexture(0);
        glPixelStorei(GL_PACK_ALIGNMENT, 4);
        glGetTexImage(GL_TEXTURE_2D, 0, GL_RGB, GL_UNSIGNED_BYTE, pixels.data());
        benchmark::DoNotOptimize(pixels.data());
    }
    target.Release();
}
BENCHMARK(Capture_BareFBO)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    BenchSupport::UsePrivateHome("ApplicationBench");
    if (::chdir(TS_BINARY_DIR) != 0)
        return 1;
    benchmark::Initialize(&argc, argv);
    BenchSupport::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.PrintRatio("Frame_DriverUpdate", "Frame_BareClearSwap");
    reporter.PrintRatio("Capture_OffScreen", "Capture_BareFBO");
    benchmark::Shutdown();
    return 0;
}
