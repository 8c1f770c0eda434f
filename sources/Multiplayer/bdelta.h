#pragma once

// Binary delta between two byte strings: a patch rebuilds the new string from the old one. The server sends each
// client its world state as a patch against the state that client last acknowledged; the client applies it to the
// base it keeps. The patch carries no check of its base: the caller keeps track of which base a patch belongs to.
//
// Patch bytes (the first byte is the form):
//   0x0A  raw form: the new data verbatim follows.
//   0x0B  op form: operations to the end of the patch, each
//           header byte H = (L << 2) | op, op 1 copy, 2 skip, 3 insert; L (0 to 4) length bytes follow,
//           most significant first (L = 0 means length 1; the writer uses the shortest field);
//           for an insert, `length` literal bytes.
//         Copy appends `length` old bytes from the read position and advances it; skip only advances it; insert
//         appends the literal bytes. The read position starts at 0; old bytes after the last copy need no op.
//
// Plain functions over byte buffers: every buffer handed out is allocated with malloc, carries one NUL byte after
// its last byte (not counted in its size) and is released by the caller with free().

#include <cstddef>
#include <cstdint>

#include "TsApi.h"

enum : int
{
    BDELTA_OK = 0,
    BDELTA_OUT_OF_MEMORY = 1,
    // Empty patch, unknown form byte, invalid header byte, or a length or literal bytes cut off by its end.
    BDELTA_MALFORMED = 2,
    // A copy or skip reaching past the end of the old data.
    BDELTA_BEYOND_OLD = 3,
    BDELTA_SEARCH_LIMIT = -10,
    BDELTA_TOO_LARGE = -11,
};

// The most edits the search of bdelta_create tries before it gives the raw form. The search takes time in
// proportion to (old size + new size) x edits and (edits + 1)(edits + 2) / 2 entries of 4 bytes: at this bound
// about 2 MB and a few milliseconds on a world-state block, which a server tick serving a full room can afford
// per client; a busier change is cheaper sent whole.
constexpr int64_t k_bdeltaSearchLimit = 1024;

// The furthest-reaching search: for step d = 0, 1, ... one row of d + 1 entries, the furthest old position
// reached on the diagonals k = -d, -d + 2, ..., d (k = old position - new position); row d starts at entry
// d(d + 1)/2.
struct bdelta_triangle
{
    uint32_t* entries = nullptr;
    size_t capacity = 0;
    int32_t solution_d = -1;
    int32_t solution_k = 0;
    uint32_t* solution_ptr = nullptr;
};

// 0, or BDELTA_OUT_OF_MEMORY. `patch` may be null: then only the size is reported. On failure *patch is null and
// *patch_size 0.
TS_API int bdelta_create(const void* old_data, uint64_t old_size, const void* new_data, uint64_t new_size,
                         void** patch, uint64_t* patch_size);

// 0, BDELTA_OUT_OF_MEMORY, BDELTA_MALFORMED or BDELTA_BEYOND_OLD; reads nothing outside the old data or the patch.
// On failure *data is null and *data_size 0.
TS_API int bdelta_apply(const void* old_data, uint64_t old_size, const void* patch, uint64_t patch_size,
                        void** data, uint64_t* data_size);

// The steps of bdelta_create, for callers that choose their own bound on the search.
//
// Search with at most `limit` edits (-1: old size + new size): 0 with the triangle filled (release it with
// bdelta_free_triangle), BDELTA_OUT_OF_MEMORY, or BDELTA_SEARCH_LIMIT (nothing kept).
TS_API int bdelta_search(const uint8_t* old_data, uint32_t old_size, const uint8_t* new_data, uint32_t new_size,
                         int64_t limit, bdelta_triangle* triangle);
TS_API void bdelta_free_triangle(bdelta_triangle* triangle);

// bdelta_create with its own bound on the search (-1: none).
TS_API int bdelta_create_limited(const void* old_data, uint64_t old_size, const void* new_data, uint64_t new_size,
                                 int64_t limit, void** patch, uint64_t* patch_size);
