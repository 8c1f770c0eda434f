#include "Capture/VideoLibraries.h"

#include <mutex>

#include <dlfcn.h>

extern "C"
{
#include <libavcodec/version_major.h>
#include <libavfilter/version_major.h>
#include <libavformat/version_major.h>
#include <libavutil/version.h>
#include <libswresample/version_major.h>
#include <libswscale/version_major.h>
}

#include "Platform/LazyBinding.h"
#include "Framework/QVAssert.h"

namespace
{

#define TS_VIDEO_SONAME(name, major) "lib" name ".so." AV_STRINGIFY(major)
// Dependencies first, so that a library whose dependency is missing is not the one named.
const char* const k_videoLibraryNames[] = {
    TS_VIDEO_SONAME("avutil", LIBAVUTIL_VERSION_MAJOR),     TS_VIDEO_SONAME("swresample", LIBSWRESAMPLE_VERSION_MAJOR),
    TS_VIDEO_SONAME("swscale", LIBSWSCALE_VERSION_MAJOR),   TS_VIDEO_SONAME("avcodec", LIBAVCODEC_VERSION_MAJOR),
    TS_VIDEO_SONAME("avformat", LIBAVFORMAT_VERSION_MAJOR), TS_VIDEO_SONAME("avfilter", LIBAVFILTER_VERSION_MAJOR),
};
#undef TS_VIDEO_SONAME
constexpr size_t k_videoLibraryCount = sizeof(k_videoLibraryNames) / sizeof(k_videoLibraryNames[0]);

struct VideoLibrariesLoaded
{
    void* handles[k_videoLibraryCount] = {};
    std::string error;
};

const VideoLibrariesLoaded& VideoLibrariesOnce()
{
    static VideoLibrariesLoaded loaded;
    static std::once_flag once;
    std::call_once(once, [] {
        for (size_t i = 0; i < k_videoLibraryCount; ++i)
        {
            loaded.handles[i] = ::dlopen(k_videoLibraryNames[i], RTLD_NOW | RTLD_LOCAL);
            if (!loaded.handles[i])
            {
                const char* reason = ::dlerror();
                loaded.error = std::string("the video library ") + k_videoLibraryNames[i] +
                               " could not be loaded: " + (reason ? reason : "unknown reason");
                return;
            }
        }
    });
    return loaded;
}

} // namespace

bool VideoLibraries::Load(std::string* error)
{
    const VideoLibrariesLoaded& loaded = VideoLibrariesOnce();
    if (error)
        *error = loaded.error;
    return loaded.error.empty();
}

#if defined(__x86_64__) && defined(__ELF__)

// Each function of VideoLibraryFunctions.inc is a stub that jumps through its own slot. The slot first holds
// the stub's binder, which keeps the caller's argument registers, looks the function up in the libraries,
// stores it in the slot and jumps to it; later calls jump straight there. The stubs are hidden: they serve
// the engine's own calls and never stand in for the libraries' functions towards anyone else.
struct VideoFunctionSlot
{
    void* target;
    const char* name;
};

// What a function stands for when the libraries cannot be loaded: the callers that open files check Load and fail
// with its reason first, so the calls that still come are the releases of what was never made (null pointers),
// which must not take the engine down. Returns 0 (a null pointer).
static long ts_video_unavailable()
{
    return 0;
}

extern "C" __attribute__((visibility("hidden"), used)) void* ts_video_bind(VideoFunctionSlot* slot)
{
    std::string error;
    void* function = nullptr;
    if (VideoLibraries::Load(&error))
    {
        for (void* handle : VideoLibrariesOnce().handles)
            if ((function = ::dlsym(handle, slot->name)))
                break;
        if (!function)
            error = std::string("the video libraries have no function ") + slot->name;
    }
    if (!function)
    {
        Print(0, "%s\n", error.c_str());
        function = reinterpret_cast<void*>(&ts_video_unavailable);
    }
    __atomic_store_n(&slot->target, function, __ATOMIC_RELEASE);
    return function;
}

asm(TS_LAZY_BIND_ENTRY(ts_video_bind_common, ts_video_bind) R"(
    .macro TS_VIDEO_STUB name
    .pushsection .text
    .globl \name
    .hidden \name
    .type \name,@function
    .p2align 4
\name:
    jmpq *.Lts_video_slot_\name(%rip)
.Lts_video_bind_\name:
    leaq .Lts_video_slot_\name(%rip), %r11
    jmp ts_video_bind_common
    .size \name, .-\name
    .popsection
    .pushsection .data
    .p2align 3
.Lts_video_slot_\name:
    .quad .Lts_video_bind_\name
    .quad .Lts_video_name_\name
    .popsection
    .pushsection .rodata
.Lts_video_name_\name:
    .asciz "\name"
    .popsection
    .endm
)"
#define TS_VIDEO_FUNCTION(name) "TS_VIDEO_STUB " #name "\n"
#include "Capture/VideoLibraryFunctions.inc"
#undef TS_VIDEO_FUNCTION
    "    .purgem TS_VIDEO_STUB\n");

#endif
