// The loop over a run of plain records in memory. A frame of a full room is 64 records of poses, each a user
// slot and one or two matrices, applied many times a second on the server and on every client:
// 1. The next record's position comes from branches on the record's kind (a pose's kind fixes its size) or
//    on the common payload sizes, which the processor predicts, so it does not wait for this record's id and
//    layout to be loaded and the records overlap.
// 2. A user's matrices are loaded once into vector registers, checked there (an infinite or NaN float has
//    all exponent bits set) and stored from the same registers: 256-bit vectors where the processor has
//    them (chosen once, at run time), else 128-bit ones.
// 3. Other plain records go through one generic function, out of the loop.

#include "Multiplayer/StateSync/PlainRecords.h"

#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "Multiplayer/StateSync/WorldStateLayout.h"

namespace StateSync
{
namespace
{

using Kind = PlainRecordTable::Kind;
using Head = PlainRecordTable::Head;

Kind KindOf(const PlainRecordLayout& layout)
{
    if (layout.size == 0)
        return Kind::None;
    const auto matrixAt = [&](int part, uint16_t from) {
        return layout.part[part].bytes == 64 && layout.part[part].from == from && layout.part[part].stride == 64;
    };
    if (layout.size == 68 && layout.valueStart == 4 && layout.floatCount == 16 && layout.parts == 1 && matrixAt(0, 4))
        return Kind::UserMatrix;
    if (layout.size == 132 && layout.valueStart == 4 && layout.floatCount == 32 && layout.parts == 2 &&
        matrixAt(0, 4) && matrixAt(1, 68))
        return Kind::UserMatrixPair;
    return Kind::Value;
}

// [SECTION] Generic plain records

template<size_t N> uint32_t InfiniteAmong(const char* floats)
{
    uint32_t infinite = 0;
    for (size_t i = 0; i < N; ++i)
    {
        uint32_t bits;
        std::memcpy(&bits, floats + 4 * i, sizeof(bits));
        infinite |= uint32_t((bits & 0x7F800000u) == 0x7F800000u);
    }
    return infinite;
}

bool AllFinite(const char* floats, size_t count)
{
    switch (count)
    {
    case 0:
        return true;
    case 1:
        return InfiniteAmong<1>(floats) == 0;
    case 3:
        return InfiniteAmong<3>(floats) == 0;
    case 6:
        return InfiniteAmong<6>(floats) == 0;
    case 16:
        return InfiniteAmong<16>(floats) == 0;
    default:
    {
        uint32_t infinite = 0;
        for (size_t i = 0; i < count; ++i)
            infinite |= InfiniteAmong<1>(floats + 4 * i);
        return infinite == 0;
    }
    }
}

void CopyValue(char* to, const char* from, size_t bytes)
{
    switch (bytes)
    {
    case 64:
        std::memcpy(to, from, 64);
        return;
    case 16:
        std::memcpy(to, from, 16);
        return;
    case 12:
        std::memcpy(to, from, 12);
        return;
    case 4:
        std::memcpy(to, from, 4);
        return;
    case 1:
        *to = *from;
        return;
    default:
        std::memcpy(to, from, bytes);
    }
}

// Out of the loop, which keeps its registers for the poses.
[[gnu::noinline]] void ApplyOther(const PlainRecordLayout& layout, char* block, const char* payload)
{
    uint32_t slot = 0;
    if (layout.valueStart != 0)
    {
        std::memcpy(&slot, payload, sizeof(slot));
        if (slot >= uint32_t(k_userSlots))
            return;
    }
    if (!AllFinite(payload + layout.valueStart, layout.floatCount))
        return;
    for (uint8_t i = 0; i < layout.parts; ++i)
    {
        const PlainRecordLayout::Part& part = layout.part[i];
        CopyValue(block + part.offset + size_t(part.stride) * slot, payload + part.from, part.bytes);
    }
}

// [SECTION] A user's matrices, by vector width

#if defined(__x86_64__)
struct Narrow
{
    struct Matrix
    {
        __m128i a, b, c, d;
    };
    [[gnu::always_inline]] static Matrix Load(const char* floats)
    {
        const auto* at = reinterpret_cast<const __m128i*>(floats);
        return {_mm_loadu_si128(at), _mm_loadu_si128(at + 1), _mm_loadu_si128(at + 2), _mm_loadu_si128(at + 3)};
    }
    // Lanes of all ones where a float32 is infinite or NaN.
    [[gnu::always_inline]] static __m128i Infinite(const Matrix& m)
    {
        const __m128i exponent = _mm_set1_epi32(0x7F800000);
        const auto lanes = [&](__m128i v) { return _mm_cmpeq_epi32(_mm_and_si128(v, exponent), exponent); };
        return _mm_or_si128(_mm_or_si128(lanes(m.a), lanes(m.b)), _mm_or_si128(lanes(m.c), lanes(m.d)));
    }
    [[gnu::always_inline]] static bool Finite(const Matrix& m) { return _mm_movemask_epi8(Infinite(m)) == 0; }
    [[gnu::always_inline]] static bool Finite(const Matrix& m, const Matrix& n)
    {
        return _mm_movemask_epi8(_mm_or_si128(Infinite(m), Infinite(n))) == 0;
    }
    [[gnu::always_inline]] static void Store(char* to, const Matrix& m)
    {
        auto* at = reinterpret_cast<__m128i*>(to);
        _mm_storeu_si128(at, m.a);
        _mm_storeu_si128(at + 1, m.b);
        _mm_storeu_si128(at + 2, m.c);
        _mm_storeu_si128(at + 3, m.d);
    }
};

struct Wide
{
    struct Matrix
    {
        __m256i low, high;
    };
    [[gnu::target("avx2")]] static Matrix Load(const char* floats)
    {
        const auto* at = reinterpret_cast<const __m256i*>(floats);
        return {_mm256_loadu_si256(at), _mm256_loadu_si256(at + 1)};
    }
    [[gnu::target("avx2")]] static __m256i Infinite(const Matrix& m)
    {
        const __m256i exponent = _mm256_set1_epi32(0x7F800000);
        return _mm256_or_si256(_mm256_cmpeq_epi32(_mm256_and_si256(m.low, exponent), exponent),
                               _mm256_cmpeq_epi32(_mm256_and_si256(m.high, exponent), exponent));
    }
    [[gnu::target("avx2")]] static bool Finite(const Matrix& m)
    {
        return _mm256_movemask_epi8(Infinite(m)) == 0;
    }
    [[gnu::target("avx2")]] static bool Finite(const Matrix& m, const Matrix& n)
    {
        return _mm256_movemask_epi8(_mm256_or_si256(Infinite(m), Infinite(n))) == 0;
    }
    [[gnu::target("avx2")]] static void Store(char* to, const Matrix& m)
    {
        auto* at = reinterpret_cast<__m256i*>(to);
        _mm256_storeu_si256(at, m.low);
        _mm256_storeu_si256(at + 1, m.high);
    }
};
#else
struct Narrow
{
    struct Matrix
    {
        char bytes[64];
    };
    static Matrix Load(const char* floats)
    {
        Matrix m;
        std::memcpy(m.bytes, floats, 64);
        return m;
    }
    static bool Finite(const Matrix& m) { return InfiniteAmong<16>(m.bytes) == 0; }
    static bool Finite(const Matrix& m, const Matrix& n) { return Finite(m) && Finite(n); }
    static void Store(char* to, const Matrix& m) { std::memcpy(to, m.bytes, 64); }
};
#endif

// One user's matrix (`second` false) or two, at `first` and `second` for slot 0 (user matrices lie 64 bytes
// apart); `payload` is the slot and the matrices.
template<class Vectors, bool k_pair>
[[gnu::always_inline]] inline void ApplyUserMatrices(const Head& head, char* block, const char* payload)
{
    uint32_t slot;
    std::memcpy(&slot, payload, sizeof(slot));
    if (slot >= uint32_t(k_userSlots))
        return;
    const typename Vectors::Matrix a = Vectors::Load(payload + 4);
    if constexpr (!k_pair)
    {
        if (Vectors::Finite(a))
            Vectors::Store(block + head.first + 64 * size_t(slot), a);
    }
    else
    {
        const typename Vectors::Matrix b = Vectors::Load(payload + 68);
        if (!Vectors::Finite(a, b))
            return;
        Vectors::Store(block + head.first + 64 * size_t(slot), a);
        Vectors::Store(block + head.second + 64 * size_t(slot), b);
    }
}

// [SECTION] The loop

// `k_all`: every record is applied, whatever its scope (the common case), so the loop does not ask.
template<class Vectors, bool k_all>
inline size_t Run(const Head* heads, const PlainRecordLayout* layouts, char* block, const char* bytes, size_t size,
                  size_t position, bool applyGlobal, bool applyUser, bool& applied)
{
    bool any = false;
    while (size - position >= sizeof(uint32_t))
    {
        uint32_t id;
        std::memcpy(&id, bytes + position, sizeof(id));
        if (id >= PlainRecordTable::k_ids)
            break;
        const Head head = heads[id];
        if (head.size == 0 || size - position - sizeof(id) < head.size)
            break;
        const char* payload = bytes + position + sizeof(id);
        const bool apply = k_all || (head.global ? applyGlobal : applyUser);
        any = any || apply;
        // A pose's kind fixes its size, so the next record's place does not wait for this one's layout.
        switch (head.kind)
        {
        case Kind::UserMatrix:
            position += sizeof(id) + 68;
            if (apply)
                ApplyUserMatrices<Vectors, false>(head, block, payload);
            continue;
        case Kind::UserMatrixPair:
            position += sizeof(id) + 132;
            if (apply)
                ApplyUserMatrices<Vectors, true>(head, block, payload);
            continue;
        default:
            break;
        }
        switch (head.size)
        {
        case 64:
            position += sizeof(id) + 64;
            break;
        case 8:
            position += sizeof(id) + 8;
            break;
        case 5:
            position += sizeof(id) + 5;
            break;
        case 4:
            position += sizeof(id) + 4;
            break;
        default:
            position += sizeof(id) + head.size;
        }
        if (apply)
            ApplyOther(layouts[id], block, payload);
    }
    applied = applied || any;
    return position;
}

// Each loop is flattened: everything it calls but ApplyOther is inlined into it, with its vector width.
template<bool k_all>
[[gnu::noinline, gnu::flatten]] size_t RunNarrow(const Head* heads, const PlainRecordLayout* layouts, char* block,
                                                 const char* bytes, size_t size, size_t position, bool applyGlobal,
                                                 bool applyUser, bool& applied)
{
    return Run<Narrow, k_all>(heads, layouts, block, bytes, size, position, applyGlobal, applyUser, applied);
}

#if defined(__x86_64__)
template<bool k_all>
[[gnu::noinline, gnu::flatten, gnu::target("avx2")]] size_t RunWide(const Head* heads,
                                                                    const PlainRecordLayout* layouts, char* block,
                                                                    const char* bytes, size_t size, size_t position,
                                                                    bool applyGlobal, bool applyUser, bool& applied)
{
    return Run<Wide, k_all>(heads, layouts, block, bytes, size, position, applyGlobal, applyUser, applied);
}
#endif

} // namespace

PlainRecordTable::PlainRecordTable()
{
#if defined(__x86_64__)
    m_wideVectors = __builtin_cpu_supports("avx2");
#endif
}

void PlainRecordTable::Add(uint32_t id, const PlainRecordLayout& layout, bool global)
{
    if (id >= k_ids || layout.size == 0)
        return;
    m_layouts[id] = layout;
    m_heads[id] = {layout.size, KindOf(layout), global, layout.part[0].offset, layout.part[1].offset};
}

size_t PlainRecordTable::ApplyRun(char* block, const char* bytes, size_t size, size_t position, bool applyGlobal,
                                  bool applyUser, bool& applied) const
{
    const bool all = applyGlobal && applyUser;
#if defined(__x86_64__)
    if (m_wideVectors)
        return (all ? RunWide<true> : RunWide<false>)(m_heads.data(), m_layouts.data(), block, bytes, size, position,
                                                      applyGlobal, applyUser, applied);
#endif
    return (all ? RunNarrow<true> : RunNarrow<false>)(m_heads.data(), m_layouts.data(), block, bytes, size, position,
                                                      applyGlobal, applyUser, applied);
}

void PlainRecordTable::ApplyOne(char* block, const char* bytes, size_t position, size_t size, bool applyGlobal,
                                bool applyUser, bool& applied) const
{
    uint32_t id;
    std::memcpy(&id, bytes + position, sizeof(id));
    if (id >= k_ids || m_heads[id].size == 0 || size < sizeof(id) + m_heads[id].size)
        return;
    const Head& head = m_heads[id];
    if (!(head.global ? applyGlobal : applyUser))
        return;
    applied = true;
    const char* payload = bytes + position + sizeof(id);
    if (head.kind == Kind::UserMatrix)
        ApplyUserMatrices<Narrow, false>(head, block, payload);
    else if (head.kind == Kind::UserMatrixPair)
        ApplyUserMatrices<Narrow, true>(head, block, payload);
    else
        ApplyOther(m_layouts[id], block, payload);
}

} // namespace StateSync
