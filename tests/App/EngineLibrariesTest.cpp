// What a process that loads the engine maps: the heavy outside libraries only when they are first used (the
// video and CAD libraries for a video, sound or STEP file; the HTTP client, HDF5, SQLite and NNG through the
// engine's modules), and the modules beside the library, where the engine looks for them.

#include <string>
#include <vector>

#include <dlfcn.h>
#include <elf.h>
#include <link.h>

#include <cstring>
#include <fstream>
#include <iterator>

#include <boost/filesystem.hpp>
#include <gtest/gtest.h>

#include "Framework/QVAssert.h"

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

// The libraries the shared object at `path` names as needed (its DT_NEEDED entries), read from the file.
std::vector<std::string> NeededLibraries(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<std::string> needed;
    if (bytes.size() < sizeof(Elf64_Ehdr))
        return needed;
    Elf64_Ehdr header;
    std::memcpy(&header, bytes.data(), sizeof(header));
    const auto section = [&](size_t i) {
        Elf64_Shdr s{};
        if (header.e_shoff + (i + 1) * sizeof(Elf64_Shdr) <= bytes.size())
            std::memcpy(&s, bytes.data() + header.e_shoff + i * sizeof(Elf64_Shdr), sizeof(s));
        return s;
    };
    for (size_t i = 0; i < header.e_shnum; ++i)
    {
        const Elf64_Shdr dynamic = section(i);
        if (dynamic.sh_type != SHT_DYNAMIC || dynamic.sh_offset + dynamic.sh_size > bytes.size())
            continue;
        const Elf64_Shdr strings = section(dynamic.sh_link);
        for (size_t at = 0; at + sizeof(Elf64_Dyn) <= dynamic.sh_size; at += sizeof(Elf64_Dyn))
        {
            Elf64_Dyn entry;
            std::memcpy(&entry, bytes.data() + dynamic.sh_offset + at, sizeof(entry));
            if (entry.d_tag == DT_NEEDED && strings.sh_offset + entry.d_un.d_val < bytes.size())
                needed.emplace_back(bytes.c_str() + strings.sh_offset + entry.d_un.d_val);
        }
    }
    return needed;
}

// The file of libtessaly.so in this process.
std::string EngineLibraryPath()
{
    Dl_info engine{};
    return ::dladdr(reinterpret_cast<const void*>(&Print), &engine) && engine.dli_fname ? engine.dli_fname : "";
}

} // namespace

// The engine's modules and the function each exports.
const struct
{
    const char* file;
    const char* entry;
} k_engineModules[] = {
    {"libtessaly_cad.so", "ts_cad_step_triangles"},
    {"libtessaly_web.so", "ts_module_web"},
    {"libtessaly_hdf5.so", "ts_module_hdf5"},
    {"libtessaly_sqlite.so", "ts_module_sqlite"},
    {"libtessaly_ipc.so", "ts_module_ipc"},
    {"libtessaly_dicom.so", "ts_module_dicom"},
    {"libtessaly_openal.so", "ts_module_openal"},
    {"libtessaly_pacs.so", "ts_module_pacs"},
    {"libtessaly_gl.so", "ts_module_gl"},
    {"libtessaly_regex.so", "ts_module_regex"},
    {"libtessaly_freetype.so", "ts_module_freetype"},
};

// Checked in a fresh run of this program (the death test's), before any test of the run could read a file.
TEST(EngineLibraries, LoadingTheEngineMapsNoneOfTheLibrariesLoadedOnFirstUse)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const auto listLoadedOnFirstUse = [] {
        // Of each family, the libraries the engine calls: FFmpeg's, Open CASCADE's toolkits, the HTTP client and
        // the TLS library behind it, HDF5, SQLite, NNG, the DICOM toolkit with its codecs (the JPEG and JPEG-LS
        // libraries), OpenAL and ALSA, the DICOM network library with the RPC and Kerberos libraries behind it,
        // the modules themselves, libcrypto (whose digest the engine takes from libsodium), the regular-expression
        // library with its ICU libraries and the font rasteriser with its Brotli libraries.
        const char* const stems[] = {"libavcodec.so",    "libavformat.so", "libavfilter.so", "libavutil.so",
                                     "libswscale.so",    "libswresample.so", "libTKernel.so", "libTKSTEP.so",
                                     "libcurl.so",       "libgnutls.so",   "libhdf5",        "libsqlite3.so",
                                     "libnng.so",        "libmbedtls.so",  "libdcmdata.so",  "libdcmjpeg.so",
                                     "libdcmjpls.so",    "libdcmtkcharls", "libijg8.so",     "libopenal.so",
                                     "libasound.so",     "libdcmnet.so",   "libtirpc.so",    "libkrb5.so",
                                     "libtessaly_",      "libcrypto.so",   "libboost_regex", "libicu",
                                     "libfreetype.so",   "libbrotli"};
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

// This program links the window-system and GL libraries itself (its tests draw), so the library's own list of
// what it needs is what shows that a process of the engine loads them only on first use.
TEST(EngineLibraries, TheLibraryNeedsNoneOfTheLibrariesLoadedOnFirstUse)
{
    const std::vector<std::string> needed = NeededLibraries(EngineLibraryPath());
    ASSERT_FALSE(needed.empty()) << EngineLibraryPath();
    const char* const stems[] = {"libGL",     "libEGL",    "libepoxy.so", "libglfw.so", "libX11.so", "libxcb.so",
                                 "libcurl.so", "libhdf5",  "libdcmdata.so", "libdcmnet.so", "libopenal.so",
                                 "libsqlite3.so", "libnng.so", "libcrypto.so", "libavcodec.so", "libTKernel.so",
                                 "libboost_regex", "libicu", "libfreetype.so", "libbrotli"};
    for (const std::string& name : needed)
        for (const char* stem : stems)
            EXPECT_NE(name.rfind(stem, 0), 0u) << "libtessaly.so needs " << name;
}

TEST(EngineLibraries, TheModulesLieBesideTheLibrary)
{
    const boost::filesystem::path library(EngineLibraryPath());
    ASSERT_FALSE(library.empty());
    EXPECT_EQ(library.filename().string().rfind("libtessaly.so", 0), 0u) << library;
    for (const auto& module : k_engineModules)
    {
        const boost::filesystem::path path = library.parent_path() / module.file;
        void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(handle, nullptr) << ::dlerror();
        EXPECT_NE(::dlsym(handle, module.entry), nullptr) << module.file;
        ::dlclose(handle);
    }
}
