#pragma once

// The serialised form of values whose every part has a fixed size (numbers, glm vectors and matrices, arrays,
// pairs and the records of QVRecords.h made of those), written with plain copies into a byte buffer. The
// records' field lists are those of their codec (QVRecordsSerialisation.h); the bytes equal what
// QVSerialisation::Write gives. Internal to the multiplayer client, whose setters encode such values for
// every frame.

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <tuple>
#include <type_traits>
#include <utility>

#include <glm/glm.hpp>

#include "Framework/QVRecordsSerialisation.h"

namespace PlainEncoding
{

template<class T, class Enable = void> struct Plain : std::false_type
{
};

template<class T> struct Plain<T, std::enable_if_t<std::is_arithmetic_v<T>>> : std::true_type
{
    static constexpr size_t k_size = sizeof(T);
    static char* Put(char* out, const T& value)
    {
        if constexpr (std::is_same_v<T, bool>)
            *out = value ? 1 : 0;
        else
            std::memcpy(out, &value, sizeof(T));
        return out + sizeof(T);
    }
};

// Components x, y, z, w; matrices column by column: the bytes of the glm object as they are.
template<glm::length_t L, class T, glm::qualifier Q>
struct Plain<glm::vec<L, T, Q>, std::enable_if_t<std::is_arithmetic_v<T> && !std::is_same_v<T, bool>>>
    : std::true_type
{
    static_assert(sizeof(glm::vec<L, T, Q>) == L * sizeof(T));
    static constexpr size_t k_size = L * sizeof(T);
    static char* Put(char* out, const glm::vec<L, T, Q>& value)
    {
        std::memcpy(out, &value, k_size);
        return out + k_size;
    }
};

template<glm::length_t C, glm::length_t R, class T, glm::qualifier Q>
struct Plain<glm::mat<C, R, T, Q>, std::enable_if_t<std::is_arithmetic_v<T> && !std::is_same_v<T, bool>>>
    : std::true_type
{
    static_assert(sizeof(glm::mat<C, R, T, Q>) == C * R * sizeof(T));
    static constexpr size_t k_size = C * R * sizeof(T);
    static char* Put(char* out, const glm::mat<C, R, T, Q>& value)
    {
        std::memcpy(out, &value, k_size);
        return out + k_size;
    }
};

template<class T, size_t N> struct Plain<std::array<T, N>, std::enable_if_t<Plain<T>::value>> : std::true_type
{
    static constexpr size_t k_size = N * Plain<T>::k_size;
    static char* Put(char* out, const std::array<T, N>& value)
    {
        for (const T& element : value)
            out = Plain<T>::Put(out, element);
        return out;
    }
};

template<class A, class B>
struct Plain<std::pair<A, B>, std::enable_if_t<Plain<A>::value && Plain<B>::value>> : std::true_type
{
    static constexpr size_t k_size = Plain<A>::k_size + Plain<B>::k_size;
    static char* Put(char* out, const std::pair<A, B>& value)
    {
        return Plain<B>::Put(Plain<A>::Put(out, value.first), value.second);
    }
};

namespace Detail
{
template<class Tuple> struct AllPlain;
template<class... F> struct AllPlain<std::tuple<F&...>>
{
    static constexpr bool value = (Plain<std::remove_const_t<F>>::value && ...);
    static constexpr size_t Size()
    {
        if constexpr (value)
            return (Plain<std::remove_const_t<F>>::k_size + ... + 0);
        else
            return 0;
    }
};
template<class R> using FieldTuple = decltype(QVSerialisation::Fields(std::declval<const R&>()));
} // namespace Detail

namespace Detail
{
// Values whose serialised bytes are their bytes in memory.
template<class T> constexpr bool k_asInMemory = std::is_arithmetic_v<T> && !std::is_same_v<T, bool>;
template<glm::length_t L, class T, glm::qualifier Q> constexpr bool k_asInMemory<glm::vec<L, T, Q>> = k_asInMemory<T>;
template<glm::length_t C, glm::length_t R, class T, glm::qualifier Q>
constexpr bool k_asInMemory<glm::mat<C, R, T, Q>> = k_asInMemory<T>;

// Copies fields that lie back to back in memory with one copy. The fields' offsets in the record are known
// once the call is inlined, so the runs and their sizes come out as constants: a record of many small fields
// costs a few wide moves instead of one per field.
class RunWriter
{
public:
    [[gnu::always_inline]] RunWriter(char* out, const void* record) : m_out(out), m_record(reinterpret_cast<uintptr_t>(record)) {}
    template<class F> [[gnu::always_inline]] void Field(const F& field)
    {
        if constexpr (k_asInMemory<F>)
        {
            const size_t offset = size_t(reinterpret_cast<uintptr_t>(&field) - m_record);
            if (m_size != 0 && offset == m_from + m_size)
            {
                m_size += sizeof(F);
                return;
            }
            Flush();
            m_from = offset;
            m_size = sizeof(F);
        }
        else
        {
            Flush();
            m_out = Plain<F>::Put(m_out, field);
        }
    }
    [[gnu::always_inline]] char* Flush()
    {
        // In pieces of fixed sizes, which become plain moves where a copy of an odd size would become a loop.
        const char* from = reinterpret_cast<const char*>(m_record) + m_from;
        size_t left = m_size;
        for (; left >= 64; left -= 64, from += 64, m_out += 64)
            std::memcpy(m_out, from, 64);
        Piece<32>(from, left);
        Piece<16>(from, left);
        Piece<8>(from, left);
        Piece<4>(from, left);
        Piece<2>(from, left);
        Piece<1>(from, left);
        m_size = 0;
        return m_out;
    }

private:
    template<size_t N> [[gnu::always_inline]] void Piece(const char*& from, size_t& left)
    {
        if (left < N)
            return;
        std::memcpy(m_out, from, N);
        m_out += N;
        from += N;
        left -= N;
    }

    char* m_out;
    uintptr_t m_record;
    size_t m_from = 0;
    size_t m_size = 0;
};
} // namespace Detail

// A record of the codec whose fields are all plain.
template<class R>
struct Plain<R, std::enable_if_t<QVSerialisation::StoredRecord<R> && Detail::AllPlain<Detail::FieldTuple<R>>::value>>
    : std::true_type
{
    static constexpr size_t k_size = Detail::AllPlain<Detail::FieldTuple<R>>::Size();
    [[gnu::always_inline]] static char* Put(char* out, const R& record)
    {
        return PutFields(out, record, std::make_index_sequence<std::tuple_size_v<Detail::FieldTuple<R>>>());
    }

private:
    template<size_t... I>
    [[gnu::always_inline]] static char* PutFields(char* out, const R& record, std::index_sequence<I...>)
    {
        const auto fields = QVSerialisation::Fields(record);
        Detail::RunWriter writer(out, &record);
        (writer.Field(std::get<I>(fields)), ...);
        return writer.Flush();
    }
};

template<class T> constexpr bool k_isPlain = Plain<T>::value;

} // namespace PlainEncoding
