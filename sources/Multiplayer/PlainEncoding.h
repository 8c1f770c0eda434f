#pragma once

// The serialised form of values whose every part has a fixed size (numbers, glm vectors and matrices, arrays,
// pairs and the records of QVRecords.h made of those), written with plain copies into a byte buffer. The
// records' field lists are those of their codec (QVRecordsSerialisation.h); the bytes equal what
// QVSerialisation::Write gives. Internal to the multiplayer client, whose setters encode such values for
// every frame.

#include <array>
#include <cstddef>
#include <cstring>
#include <tuple>
#include <type_traits>
#include <utility>

#include <glm/glm.hpp>

#include "QV/QVRecordsSerialisation.h"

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

// A record of the codec whose fields are all plain.
template<class R>
struct Plain<R, std::enable_if_t<QVSerialisation::StoredRecord<R> && Detail::AllPlain<Detail::FieldTuple<R>>::value>>
    : std::true_type
{
    static constexpr size_t k_size = Detail::AllPlain<Detail::FieldTuple<R>>::Size();
    static char* Put(char* out, const R& record)
    {
        std::apply(
            [&out](const auto&... field) {
                ((out = Plain<std::remove_cvref_t<decltype(field)>>::Put(out, field)), ...);
            },
            QVSerialisation::Fields(record));
        return out;
    }
};

template<class T> constexpr bool k_isPlain = Plain<T>::value;

} // namespace PlainEncoding
