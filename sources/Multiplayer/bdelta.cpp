// The binary delta: a greedy forward search for a shortest edit script over bytes (furthest-reaching positions
// per step, all kept so that the script can be traced back), written as copy, skip and insert operations.
//
// Creating a patch, in steps:
//   1. the op form, unless the new data is empty or the sizes are too large for 32-bit positions;
//   2. the op form is applied once to the old data and compared with the new data before it is handed out;
//   3. the raw form whenever the op form is missing, fails that check, or is longer than the new data.

#include "Multiplayer/bdelta.h"

#include <cassert>
#include <cstdlib>
#include <cstring>

namespace
{

constexpr uint8_t k_rawForm = 0x0A;
constexpr uint8_t k_opForm = 0x0B;
constexpr uint8_t k_opCopy = 1;
constexpr uint8_t k_opSkip = 2;
constexpr uint8_t k_opInsert = 3;
constexpr uint8_t k_moveInsert = 0xFF;
constexpr uint8_t k_moveSkip = 0x01;
// Positions are counted in 32 bits, and x - y must fit in an int32 diagonal.
constexpr uint64_t k_largestOpFormSize = 2147483646;

// Start, write position, end of capacity; one byte more is always allocated for the closing NUL.
struct bdelta_buffer
{
    uint8_t* start = nullptr;
    size_t used = 0;
    size_t capacity = 0;
};

bool bdelta_buffer_init(bdelta_buffer* buffer)
{
    buffer->start = static_cast<uint8_t*>(std::malloc(16 + 1));
    buffer->used = 0;
    buffer->capacity = buffer->start ? 16 : 0;
    return buffer->start != nullptr;
}

void bdelta_buffer_free(bdelta_buffer* buffer)
{
    std::free(buffer->start);
    *buffer = bdelta_buffer{};
}

// False (the buffer as it was) when memory runs out or the size would overflow.
bool bdelta_buffer_reserve(bdelta_buffer* buffer, size_t more)
{
    if (more <= buffer->capacity - buffer->used)
        return true;
    if (more > SIZE_MAX / 2 - 1 - buffer->used)
        return false;
    size_t capacity = buffer->capacity ? buffer->capacity : 16;
    while (capacity - buffer->used < more)
        capacity *= 2;
    uint8_t* grown = static_cast<uint8_t*>(std::realloc(buffer->start, capacity + 1));
    if (!grown)
        return false;
    buffer->start = grown;
    buffer->capacity = capacity;
    return true;
}

bool bdelta_buffer_write(bdelta_buffer* buffer, const void* bytes, size_t size)
{
    if (!bdelta_buffer_reserve(buffer, size))
        return false;
    if (size)
        std::memcpy(buffer->start + buffer->used, bytes, size);
    buffer->used += size;
    return true;
}

bool bdelta_buffer_byte(bdelta_buffer* buffer, uint8_t byte)
{
    return bdelta_buffer_write(buffer, &byte, 1);
}

// Hands the bytes out with their NUL; the buffer is left empty.
void bdelta_buffer_release(bdelta_buffer* buffer, void** data, uint64_t* size)
{
    buffer->start[buffer->used] = 0;
    if (data)
        *data = buffer->start;
    else
        std::free(buffer->start);
    if (size)
        *size = buffer->used;
    *buffer = bdelta_buffer{};
}

void bdelta_fail(void** data, uint64_t* size)
{
    if (data)
        *data = nullptr;
    if (size)
        *size = 0;
}

// Entry of (d, k) in the triangle.
inline size_t bdelta_entry(int64_t d, int64_t k)
{
    return size_t(d * (d + 1) / 2 + (k + d) / 2);
}

// Writes one operation; nothing for length 0.
bool bdelta_put_op(bdelta_buffer* patch, uint8_t op, uint32_t length, const uint8_t* literal)
{
    assert(op >= 1 && op <= 3 && "op >= 1 && op <= 3");
    if (length == 0)
        return true;
    uint8_t head[5];
    int lengthBytes = 0;
    if (length > 1)
        lengthBytes = length <= 0xFF ? 1 : length <= 0xFFFF ? 2 : length <= 0xFFFFFF ? 3 : 4;
    head[0] = uint8_t(lengthBytes << 2 | op);
    for (int i = 0; i < lengthBytes; ++i)
        head[1 + i] = uint8_t(length >> (8 * (lengthBytes - 1 - i)));
    if (!bdelta_buffer_write(patch, head, size_t(1 + lengthBytes)))
        return false;
    return op != k_opInsert || bdelta_buffer_write(patch, literal, length);
}

// The operations of a pending run or a snake; copies and inserts advance the new position.
struct bdelta_emitter
{
    bdelta_buffer* patch;
    const uint8_t* new_;
    const uint8_t* new_end;
    bool ok = true;

    void Put(uint8_t op, uint32_t length)
    {
        if (!ok || length == 0)
            return;
        ok = bdelta_put_op(patch, op, length, new_);
        if (op != k_opSkip)
            new_ += length;
    }
};

// The moves: one byte per edit in forward order (0xFF insertion, 0x01 skip), then a 0 byte.
uint8_t* bdelta_trace(const bdelta_triangle* triangle)
{
    assert(triangle->solution_d >= 0 && "triangle->solution_d >= 0");
    const int64_t total = triangle->solution_d;
    uint8_t* moves = static_cast<uint8_t*>(std::malloc(size_t(total) + 1));
    if (!moves)
        return nullptr;
    moves[total] = 0;
    const uint32_t* v = triangle->entries;
    int64_t k = triangle->solution_k;
    for (int64_t d = total; d >= 1; --d)
    {
        const bool down = k == -d || (k != d && v[bdelta_entry(d - 1, k - 1)] < v[bdelta_entry(d - 1, k + 1)]);
        moves[d - 1] = down ? k_moveInsert : k_moveSkip;
        k += down ? 1 : -1;
    }
    assert(k == 0 && "k == 0");
    return moves;
}

bool bdelta_emit_ops(const bdelta_triangle* triangle, const uint8_t* moves, const uint8_t* new_data,
                     uint32_t new_size, bdelta_buffer* patch)
{
    if (!bdelta_buffer_byte(patch, k_opForm))
        return false;
    bdelta_emitter out{patch, new_data, new_data + new_size};
    const uint32_t* v = triangle->entries;
    out.Put(k_opCopy, v[0]);

    uint8_t runOp = 0;
    uint32_t runLength = 0;
    int64_t k = 0;
    int64_t d = 1;
    for (const uint8_t* move = moves; *move && out.ok; ++move, ++d)
    {
        const uint32_t* p = &v[bdelta_entry(d - 1, k)];
        const bool insert = *move == k_moveInsert;
        const uint8_t op = insert ? k_opInsert : k_opSkip;
        uint32_t snake = 0;
        if (insert)
        {
            const uint32_t* p2 = &v[bdelta_entry(d, k - 1)];
            assert(*p2 >= *p && "*p2 >= *p");
            snake = *p2 - *p;
            --k;
        }
        else
        {
            const uint32_t* p2 = &v[bdelta_entry(d, k + 1)];
            assert(*p2 > *p && "*p2 > *p");
            snake = *p2 - *p - 1;
            ++k;
        }
        if (runOp == op)
            ++runLength;
        else
        {
            out.Put(runOp, runLength);
            runOp = op;
            runLength = 1;
        }
        if (snake != 0)
        {
            out.Put(runOp, runLength);
            out.Put(k_opCopy, snake);
            runOp = 0;
            runLength = 0;
        }
    }
    assert(d - 1 == triangle->solution_d && "d == triangle->solution_d");
    assert(k == triangle->solution_k && "k == triangle->solution_k");
    if (runOp == k_opInsert)
        out.Put(runOp, runLength);
    assert(out.new_ == out.new_end && "new_ == new_end");
    return out.ok;
}

// 0, BDELTA_OUT_OF_MEMORY, BDELTA_TOO_LARGE or BDELTA_SEARCH_LIMIT; on 0 the op form is in `patch`.
int bdelta_make_ops(const uint8_t* old_data, uint64_t old_size, const uint8_t* new_data, uint64_t new_size,
                    int64_t limit, bdelta_buffer* patch)
{
    if (old_size > k_largestOpFormSize || old_size + new_size > k_largestOpFormSize)
        return BDELTA_TOO_LARGE;
    bdelta_triangle triangle;
    const int searched = bdelta_search(old_data, uint32_t(old_size), new_data, uint32_t(new_size), limit, &triangle);
    if (searched != BDELTA_OK)
        return searched;
    uint8_t* moves = bdelta_trace(&triangle);
    int result = BDELTA_OUT_OF_MEMORY;
    if (moves && bdelta_emit_ops(&triangle, moves, new_data, uint32_t(new_size), patch))
        result = BDELTA_OK;
    std::free(moves);
    bdelta_free_triangle(&triangle);
    return result;
}

// Reads one length field at *at; false when the patch ends inside it.
bool bdelta_read_length(const uint8_t* patch, uint64_t patch_size, uint64_t* at, int lengthBytes, uint64_t* length)
{
    if (lengthBytes == 0)
    {
        *length = 1;
        return true;
    }
    if (patch_size - *at < uint64_t(lengthBytes))
        return false;
    uint64_t value = 0;
    for (int i = 0; i < lengthBytes; ++i)
        value = value << 8 | patch[(*at)++];
    *length = value;
    return true;
}

// The operations of an op-form patch from `at` to its end, appended to `out`.
int bdelta_run_ops(const uint8_t* old_data, uint64_t old_size, const uint8_t* patch, uint64_t patch_size,
                   uint64_t at, bdelta_buffer* out)
{
    uint64_t read = 0;
    while (at < patch_size)
    {
        const uint8_t header = patch[at++];
        const uint8_t op = header & 3;
        if (op == 0 || header >= 20)
            return BDELTA_MALFORMED;
        uint64_t length = 0;
        if (!bdelta_read_length(patch, patch_size, &at, header >> 2, &length))
            return BDELTA_MALFORMED;
        switch (op)
        {
        case k_opCopy:
            if (old_size - read < length)
                return BDELTA_BEYOND_OLD;
            if (!bdelta_buffer_write(out, old_data + read, size_t(length)))
                return BDELTA_OUT_OF_MEMORY;
            read += length;
            break;
        case k_opSkip:
            if (old_size - read < length)
                return BDELTA_BEYOND_OLD;
            read += length;
            break;
        case k_opInsert:
            if (patch_size - at < length)
                return BDELTA_MALFORMED;
            if (!bdelta_buffer_write(out, patch + at, size_t(length)))
                return BDELTA_OUT_OF_MEMORY;
            at += length;
            break;
        default:
            assert(!"0");
            return BDELTA_MALFORMED;
        }
    }
    return BDELTA_OK;
}

// The raw form of the new data into a fresh buffer.
bool bdelta_raw(const uint8_t* new_data, uint64_t new_size, bdelta_buffer* patch)
{
    if (new_size >= SIZE_MAX / 2)
        return false;
    return bdelta_buffer_init(patch) && bdelta_buffer_byte(patch, k_rawForm) &&
           bdelta_buffer_write(patch, new_data, size_t(new_size));
}

} // namespace

int bdelta_search(const uint8_t* old_data, uint32_t old_size, const uint8_t* new_data, uint32_t new_size,
                  int64_t limit, bdelta_triangle* triangle)
{
    *triangle = bdelta_triangle{};
    const int64_t most = int64_t(old_size) + int64_t(new_size);
    if (limit < 0 || limit > most)
        limit = most;
    triangle->entries = static_cast<uint32_t*>(std::malloc(16 * sizeof(uint32_t)));
    if (!triangle->entries)
        return BDELTA_OUT_OF_MEMORY;
    triangle->capacity = 16;

    uint32_t x = 0;
    while (x < old_size && x < new_size && old_data[x] == new_data[x])
        ++x;
    triangle->entries[0] = x;
    if (x == old_size && x == new_size)
    {
        triangle->solution_d = 0;
        triangle->solution_k = 0;
        triangle->solution_ptr = triangle->entries;
        return BDELTA_OK;
    }
    for (int64_t d = 1; d <= limit; ++d)
    {
        const size_t rowEnd = size_t((d + 1) * (d + 2) / 2);
        if (rowEnd > triangle->capacity)
        {
            size_t capacity = triangle->capacity;
            while (capacity < rowEnd)
                capacity *= 2;
            uint32_t* grown = static_cast<uint32_t*>(std::realloc(triangle->entries, capacity * sizeof(uint32_t)));
            if (!grown)
            {
                bdelta_free_triangle(triangle);
                return BDELTA_OUT_OF_MEMORY;
            }
            triangle->entries = grown;
            triangle->capacity = capacity;
        }
        const uint32_t* previous = triangle->entries + bdelta_entry(d - 1, -(d - 1));
        uint32_t* row = triangle->entries + bdelta_entry(d, -d);
        for (int64_t i = 0; i <= d; ++i)
        {
            const int64_t k = -d + 2 * i;
            // previous[i] is diagonal k + 1 of the last step, previous[i - 1] diagonal k - 1. On a tie the skip
            // is taken.
            if (i == 0 || (i != d && previous[i - 1] < previous[i]))
                x = previous[i];
            else
                x = previous[i - 1] + 1;
            int64_t y = int64_t(x) - k;
            while (x < old_size && y < int64_t(new_size) && old_data[x] == new_data[y])
            {
                ++x;
                ++y;
            }
            row[i] = x;
            if (x >= old_size && y >= int64_t(new_size))
            {
                assert(x == old_size && y == new_size && "x == old_size && y == new_size");
                triangle->solution_d = int32_t(d);
                triangle->solution_k = int32_t(k);
                triangle->solution_ptr = row + i;
                return BDELTA_OK;
            }
        }
    }
    bdelta_free_triangle(triangle);
    return BDELTA_SEARCH_LIMIT;
}

void bdelta_free_triangle(bdelta_triangle* triangle)
{
    std::free(triangle->entries);
    *triangle = bdelta_triangle{};
}

int bdelta_create_limited(const void* old_data, uint64_t old_size, const void* new_data, uint64_t new_size,
                          int64_t limit, void** patch, uint64_t* patch_size)
{
    const uint8_t* old_ = static_cast<const uint8_t*>(old_data);
    const uint8_t* new_ = static_cast<const uint8_t*>(new_data);
    bdelta_buffer ops;
    if (new_size != 0)
    {
        if (!bdelta_buffer_init(&ops))
        {
            bdelta_fail(patch, patch_size);
            return BDELTA_OUT_OF_MEMORY;
        }
        // Out of memory here, sizes too large or no script within the limit all leave the raw form.
        if (bdelta_make_ops(old_, old_size, new_, new_size, limit, &ops) == BDELTA_OK && ops.used <= new_size)
        {
            bdelta_buffer check;
            if (!bdelta_buffer_init(&check))
            {
                bdelta_buffer_free(&ops);
                bdelta_fail(patch, patch_size);
                return BDELTA_OUT_OF_MEMORY;
            }
            const int applied = bdelta_run_ops(old_, old_size, ops.start, ops.used, 1, &check);
            const bool same = applied == BDELTA_OK && check.used == new_size &&
                              std::memcmp(check.start, new_, size_t(new_size)) == 0;
            bdelta_buffer_free(&check);
            if (applied == BDELTA_OUT_OF_MEMORY)
            {
                bdelta_buffer_free(&ops);
                bdelta_fail(patch, patch_size);
                return BDELTA_OUT_OF_MEMORY;
            }
            assert(same && "0");
            if (same)
            {
                bdelta_buffer_release(&ops, patch, patch_size);
                return BDELTA_OK;
            }
        }
        bdelta_buffer_free(&ops);
    }
    bdelta_buffer raw;
    if (!bdelta_raw(new_, new_size, &raw))
    {
        bdelta_buffer_free(&raw);
        bdelta_fail(patch, patch_size);
        return BDELTA_OUT_OF_MEMORY;
    }
    bdelta_buffer_release(&raw, patch, patch_size);
    return BDELTA_OK;
}

int bdelta_create(const void* old_data, uint64_t old_size, const void* new_data, uint64_t new_size, void** patch,
                  uint64_t* patch_size)
{
    return bdelta_create_limited(old_data, old_size, new_data, new_size, k_bdeltaSearchLimit, patch, patch_size);
}

int bdelta_apply(const void* old_data, uint64_t old_size, const void* patch, uint64_t patch_size, void** data,
                 uint64_t* data_size)
{
    const uint8_t* bytes = static_cast<const uint8_t*>(patch);
    bdelta_fail(data, data_size);
    if (patch_size == 0 || (bytes[0] != k_rawForm && bytes[0] != k_opForm))
        return BDELTA_MALFORMED;
    bdelta_buffer out;
    if (!bdelta_buffer_init(&out))
        return BDELTA_OUT_OF_MEMORY;
    int result = BDELTA_OK;
    if (bytes[0] == k_rawForm)
        result = patch_size - 1 < SIZE_MAX / 2 && bdelta_buffer_write(&out, bytes + 1, size_t(patch_size - 1))
                     ? BDELTA_OK
                     : BDELTA_OUT_OF_MEMORY;
    else
        result = bdelta_run_ops(static_cast<const uint8_t*>(old_data), old_size, bytes, patch_size, 1, &out);
    if (result != BDELTA_OK)
    {
        bdelta_buffer_free(&out);
        return result;
    }
    bdelta_buffer_release(&out, data, data_size);
    return BDELTA_OK;
}
