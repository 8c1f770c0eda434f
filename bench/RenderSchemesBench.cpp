// Start-up cost of the render schemes: OpenSchemeFile (read the scheme file, enumerate every variant of every
// render mode, load the colour maps; no program is linked), the same with the one variant a first picture links,
// and with every variant linked and drawn once (llvmpipe generates code only at the first draw), beside linking
// the same number of copies of one variant.

#include <benchmark/benchmark.h>

#include <boost/filesystem.hpp>
#include <epoxy/gl.h>

#include "BenchSupport.h"
#include "VolumeRender/RenderSchemes/RenderSchemes.h"
#include "Framework/FileSystem/QVFileSystem.h"
#include "Framework/QVAssert.h"
#include "Framework/QVDataArchive.h"
#include "Render/GL/QVFBO.h"
#include "Render/GL/QVGLContext.h"
#include "Render/Texture/QVTextureManager.h"

namespace
{
// Takes the place of the engine's log function and discards each message, so that writing the log
// does not enter the timings.
void Quiet(const char*, va_list) {}

// GL state that the benchmarks below rely on: the 8 x 8 target, the vertex array and the
// triangle's buffer are bound once here and expected to stay bound, since the drawing code only
// selects a program and calls glDrawArrays.
struct Context
{
    QV::GLContext context;
    QV::FBO target;
    GLuint vao = 0;
    GLuint buffer = 0;
    bool ready = false;

    Context()
    {
        // Assigned before Create and Mount, so their messages are dropped too.
        LoggingFunc = &Quiet;
        if (!context.Create() || !QV::DataArchive::Mount(boost::filesystem::path(TS_BINARY_DIR) / "data.qv"))
            return;
        QV::TextureManager::GetInstance().SetResourcePath("Textures/");
        // Points the pictures folder at a temporary path for this process. The final 1 replaces a
        // value already in the environment.
        setenv("XDG_PICTURES_DIR", (boost::filesystem::temp_directory_path() / "ts-bench-pictures").c_str(), 1);
        target.Init(8, 8, true, false, true, false);
        target.Bind();
        glViewport(0, 0, 8, 8);
        // One triangle that covers the whole viewport when taken as clip coordinates: its long
        // edge runs from (3, -1) to (-1, 3) and passes through the corner (1, 1).
        const float triangle[] = {-1, -1, 0, 3, -1, 0, -1, 3, 0};
        glGenVertexArrays(1, &vao);
        glBindVertexArray(vao);
        glGenBuffers(1, &buffer);
        glBindBuffer(GL_ARRAY_BUFFER, buffer);
        glBufferData(GL_ARRAY_BUFFER, sizeof(triangle), triangle, GL_STATIC_DRAW);
        glEnableVertexAttribArray(0);
        // A stride of 0 means tightly packed: three floats, 12 bytes, per vertex.
        glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, 0, nullptr);
        ready = true;
    }
};

// Created on the first call, before the caller's timed loop, and then shared by all the
// benchmarks.
Context& GetContext()
{
    static Context context;
    return context;
}

// Empties what OpenSchemeFile filled, so that the next iteration starts from empty lists. Called
// with the timer paused.
void ReleaseCatalogue()
{
    // Programs must be released before the array is cleared, because the variants hold the
    // pointers to them. A variant whose program is still null is skipped, as happens when only
    // some were drawn.
    for (RenderSchemes::Render& render : RenderSchemes::GetRenderArray())
        for (const RenderSchemes::Render::Variant& variant : render.GetVariants())
            if (variant.program)
                variant.program->Release();
    RenderSchemes::GetRenderArray().clear();
    RenderSchemes::Free();
    RenderSchemes::GetPaletteIndices().clear();
    RenderSchemes::GetPaletteRasters().clear();
}

// Sums the variants over all render modes; 0 once ReleaseCatalogue has run.
size_t VariantCount()
{
    size_t count = 0;
    for (const RenderSchemes::Render& render : RenderSchemes::GetRenderArray())
        count += render.GetVariants().size();
    return count;
}

void DrawEveryVariant()
{
    for (const RenderSchemes::Render& render : RenderSchemes::GetRenderArray())
        for (const RenderSchemes::Render::Variant& variant : render.GetVariants())
        {
            // The inner GetProgram gives the variant's shader, the outer one the GL name that
            // glUseProgram takes.
            glUseProgram(variant.GetProgram()->GetProgram());
            glDrawArrays(GL_TRIANGLES, 0, 3);
        }
    // Waits for all the draws, so code generated at a first draw falls within the caller's timed
    // section.
    glFinish();
}

void BM_OpenSchemeFile(benchmark::State& state)
{
    if (!GetContext().ready)
    {
        state.SkipWithError("no GL context");
        return;
    }
    for (auto _ : state)
    {
        RenderSchemes::OpenSchemeFile(RenderSchemes::k_schemeFile);
        // Finishes the GL work still pending from loading, so that it is counted before the timer
        // stops.
        glFinish();
        state.PauseTiming();
        // Read before ReleaseCatalogue, which would leave nothing to count.
        state.counters["variants"] = static_cast<double>(VariantCount());
        ReleaseCatalogue();
        state.ResumeTiming();
    }
}
// A fixed three iterations, instead of letting the library repeat the run until it has enough
// time.
BENCHMARK(BM_OpenSchemeFile)->Unit(benchmark::kMillisecond)->Iterations(3);

// What a first picture of a one-channel volume needs: the catalogue and render mode 0's plain variant, drawn once.
void BM_OpenSchemeFileAndDrawOneVariant(benchmark::State& state)
{
    if (!GetContext().ready)
    {
        state.SkipWithError("no GL context");
        return;
    }
    for (auto _ : state)
    {
        RenderSchemes::OpenSchemeFile(RenderSchemes::k_schemeFile);
        // Needs at least one render mode with at least one variant; neither index is checked.
        glUseProgram(RenderSchemes::GetRenderArray()[0].GetVariants()[0].GetProgram()->GetProgram());
        glDrawArrays(GL_TRIANGLES, 0, 3);
        glFinish();
        state.PauseTiming();
        ReleaseCatalogue();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_OpenSchemeFileAndDrawOneVariant)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_OpenSchemeFileAndDrawEveryVariant(benchmark::State& state)
{
    if (!GetContext().ready)
    {
        state.SkipWithError("no GL context");
        return;
    }
    for (auto _ : state)
    {
        RenderSchemes::OpenSchemeFile(RenderSchemes::k_schemeFile);
        // Ends with its own glFinish, so the timer can be paused straight after it.
        DrawEveryVariant();
        state.PauseTiming();
        ReleaseCatalogue();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_OpenSchemeFileAndDrawEveryVariant)->Unit(benchmark::kMillisecond)->Iterations(3);

// Reference: the same number of links (260) of one variant's files.
void BM_LinkCopiesOfOneVariant(benchmark::State& state)
{
    if (!GetContext().ready)
    {
        state.SkipWithError("no GL context");
        return;
    }
    // The number given to Arg at the registration below, 260.
    const int copies = static_cast<int>(state.range(0));
    for (auto _ : state)
    {
        std::vector<QV::Shader> shaders(copies);
        // The files are opened again for each copy, so reading them is timed 260 times along with
        // compiling and linking. Nothing is drawn.
        for (QV::Shader& shader : shaders)
            shader.LoadFromFiles("", "copy", QV::FileSystem::OpenFile("shaders/DVR/Volume.vs"),
                                 QV::FileSystem::OpenFile("shaders/DVR/MultipurposeShader-GRAD-EMISSION.fs"),
                                 QV::FileHandle());
        glFinish();
        state.PauseTiming();
        // Released while the timer is paused. The vector itself is destroyed at the end of the
        // iteration, after ResumeTiming, and by then the programs are already gone.
        for (QV::Shader& shader : shaders)
            shader.Release();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_LinkCopiesOfOneVariant)->Arg(260)->Unit(benchmark::kMillisecond)->Iterations(3);
} // namespace

int main(int argc, char** argv)
{
    // Only the run that draws every variant has a reference; the other two benchmarks report plain
    // times.
    return BenchSupport::RunWithRatios(argc, argv,
                                       {{"BM_OpenSchemeFileAndDrawEveryVariant", "BM_LinkCopiesOfOneVariant"}});
}
