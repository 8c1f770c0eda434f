// What a process that loads the engine maps: the video and CAD libraries only when a video or sound file or a
// STEP file is read or written, and the CAD reader's module beside the library, where the STEP import looks
// for it.

#include <string>
#include <vector>

#include <dlfcn.h>
#include <link.h>

#include <boost/filesystem.hpp>
#include <gtest/gtest.h>

#include "QV/QVAssert.h"

namespace
{

// The file names of every shared object mapped into this process.
std::vector<std::string> EngineLibrariesMapped()
{
    std::vector<std::string> names;
    ::dl_iterate_phdr(
        [](dl_phdr_info* info, size_t, void* data) {
            static_cast<std::vector<std::string>*>(data)->push_back(
                boost::filesystem::path(info->dlpi_name ? info->dlpi_name : "").filename().string());
            return 0;
        },
        &names);
    return names;
}

} // namespace

// Checked in a fresh run of this program (the death test's), before any test of the run could read a file.
TEST(EngineLibraries, LoadingTheEngineMapsNeitherTheVideoNorTheCadLibraries)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const auto listLoadedOnFirstUse = [] {
        // Of each family, the libraries the engine calls: FFmpeg's, and Open CASCADE's toolkits.
        const char* const stems[] = {"libavcodec.so", "libavformat.so", "libavfilter.so", "libavutil.so",
                                     "libswscale.so", "libswresample.so", "libTKernel.so", "libTKSTEP.so"};
        std::string mapped;
        for (const std::string& name : EngineLibrariesMapped())
            for (const char* stem : stems)
                if (name.rfind(stem, 0) == 0)
                    mapped += name + " ";
        std::fprintf(stderr, "loaded on first use, mapped at start: [%s]\n", mapped.c_str());
        std::fflush(stderr);
        std::_Exit(0);
    };
    EXPECT_EXIT(listLoadedOnFirstUse(), ::testing::ExitedWithCode(0), "mapped at start: \\[\\]");
}

TEST(EngineLibraries, TheCadModuleLiesBesideTheLibrary)
{
    Dl_info engine{};
    ASSERT_NE(::dladdr(reinterpret_cast<const void*>(&Print), &engine), 0);
    ASSERT_NE(engine.dli_fname, nullptr);
    const boost::filesystem::path library(engine.dli_fname);
    EXPECT_EQ(library.filename().string().rfind("libtessaly.so", 0), 0u) << library;
    const boost::filesystem::path module = library.parent_path() / "libtessaly_cad.so";
    void* handle = ::dlopen(module.c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(handle, nullptr) << ::dlerror();
    EXPECT_NE(::dlsym(handle, "ts_cad_step_triangles"), nullptr);
    ::dlclose(handle);
}
