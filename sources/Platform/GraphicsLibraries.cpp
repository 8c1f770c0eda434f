#include "Platform/GraphicsLibraries.h"

#include <atomic>
#include <cstdint>
#include <cstdio>

#include "Platform/EngineModule.h"
#include "Platform/GraphicsModuleTable.h"
#include "Platform/LazyBinding.h"

namespace
{
Platform::EngineModule<GraphicsModuleTable> s_graphicsModule(k_graphicsModule, k_graphicsModuleEntry);
}

bool GraphicsLibraries::Load(std::string* error)
{
    return s_graphicsModule.Get(error) != nullptr;
}

#if defined(__x86_64__) && defined(__ELF__)

// Each function of GraphicsLibraryFunctions.inc is a stub that jumps through its own slot; each of libepoxy's GL
// variables is a variable of ours that holds a stub jumping through the cell its slot names. A slot first leads
// to the binder (ts_graphics_bind_common), which keeps the caller's argument registers, has the module looked
// up (ts_graphics_bind), points the slot at the function (or, for a GL entry point, at libepoxy's variable,
// which libepoxy itself rewrites once it has resolved the function for the context) and jumps there; later
// calls go straight through. The stubs and variables are hidden: they serve the engine's own calls and never
// stand in for the libraries' symbols towards anyone else.
struct GraphicsSlot
{
    void* target;   // the function, or (for a GL entry point) the cell holding it
    uint64_t index; // the line of GraphicsLibraryFunctions.inc
    uint64_t isData;
};

// What the functions stand for when the libraries cannot be loaded: 0 (no window, no display, a null pointer).
// Nothing can draw without them, so no GL entry point is reached.
static long ts_graphics_unavailable()
{
    return 0;
}
static void* const s_unavailableCell = reinterpret_cast<void*>(&ts_graphics_unavailable);

extern "C" __attribute__((visibility("hidden"), used)) void* ts_graphics_bind(GraphicsSlot* slot)
{
    std::string error;
    const GraphicsModuleTable* table = s_graphicsModule.Get(&error);
    if (!table || slot->index >= k_graphicsEntryCount)
    {
        static std::atomic<bool> s_told{false};
        if (!s_told.exchange(true))
            std::fprintf(stderr, "%s; no window or GL context can be made\n", error.c_str());
        void* fallback = slot->isData ? const_cast<void**>(&s_unavailableCell) : s_unavailableCell;
        __atomic_store_n(&slot->target, fallback, __ATOMIC_RELEASE);
        return s_unavailableCell;
    }
    void* entry = const_cast<void*>(table->entries[slot->index]);
    __atomic_store_n(&slot->target, entry, __ATOMIC_RELEASE);
    return slot->isData ? __atomic_load_n(static_cast<void**>(entry), __ATOMIC_ACQUIRE) : entry;
}

asm(TS_LAZY_BIND_ENTRY(ts_graphics_bind_common, ts_graphics_bind) R"(
    .set .Lts_graphics_index, 0
    .macro TS_GRAPHICS_STUB name
    .pushsection .text
    .globl \name
    .hidden \name
    .type \name,@function
    .p2align 4
\name:
    jmpq *.Lts_graphics_slot_\name(%rip)
.Lts_graphics_bind_\name:
    leaq .Lts_graphics_slot_\name(%rip), %r11
    jmp ts_graphics_bind_common
    .size \name, .-\name
    .popsection
    .pushsection .data
    .p2align 3
.Lts_graphics_slot_\name:
    .quad .Lts_graphics_bind_\name
    .quad .Lts_graphics_index
    .quad 0
    .popsection
    .set .Lts_graphics_index, .Lts_graphics_index + 1
    .endm

    .macro TS_GRAPHICS_VARIABLE name
    .pushsection .text
    .p2align 4
.Lts_graphics_stub_\name:
    movq .Lts_graphics_slot_\name(%rip), %r11
    jmpq *(%r11)
.Lts_graphics_bind_\name:
    leaq .Lts_graphics_slot_\name(%rip), %r11
    jmp ts_graphics_bind_common
    .popsection
    .pushsection .data
    .p2align 3
    .globl \name
    .hidden \name
    .type \name,@object
    .size \name, 8
\name:
    .quad .Lts_graphics_stub_\name
.Lts_graphics_slot_\name:
    .quad .Lts_graphics_cell_\name
    .quad .Lts_graphics_index
    .quad 1
.Lts_graphics_cell_\name:
    .quad .Lts_graphics_bind_\name
    .popsection
    .set .Lts_graphics_index, .Lts_graphics_index + 1
    .endm
)"
#define TS_GRAPHICS_FUNCTION(name) "TS_GRAPHICS_STUB " #name "\n"
#define TS_GRAPHICS_DATA(name) "TS_GRAPHICS_VARIABLE " #name "\n"
#include "Platform/GraphicsLibraryFunctions.inc"
#undef TS_GRAPHICS_DATA
#undef TS_GRAPHICS_FUNCTION
    "    .purgem TS_GRAPHICS_STUB\n"
    "    .purgem TS_GRAPHICS_VARIABLE\n");

#endif
