#pragma once

#include <optional>
#include <string_view>
#include <tuple>
#include <type_traits>

namespace parlor::json
{

// One entry of a record's field table: the JSON key and the member it maps to. A record lists its
// fields once, in declaration order, in a static `jsonFields()`; that table drives both encoding
// and decoding, so the key order on the wire is the table order:
//
//     static constexpr auto jsonFields()
//     {
//         using json::field;
//         return std::tuple{field("requestId", &RecordingPayload::requestId),
//                           field("active", &RecordingPayload::active)};
//     }
//
// A member of type std::optional<T> is optional on the wire (left out when absent, absent when
// missing or null); every other member is required. Supported member types: QString, QByteArray
// (UTF-8 text), bool, qint64, quint16, double, float, another record, QList of any of these.
template <class Record, class T> struct Field {
    std::string_view key;
    T Record::*member;
};

template <class Record, class T> constexpr Field<Record, T> field(std::string_view key, T Record::*member)
{
    return { key, member };
}

template <class T>
concept JsonRecord = requires
{
    T::jsonFields();
};

// Records that the server's login answers use: each key may also come with its first letter
// upper-cased, and optional fields of an unexpected kind count as absent. A record opts in with
// `static constexpr bool jsonFlexibleKeys = true;`.
template <class T>
concept FlexibleKeyRecord = JsonRecord<T> && requires
{
    requires T::jsonFlexibleKeys;
};

template <class T> struct IsOptional : std::false_type {
};
template <class T> struct IsOptional<std::optional<T>> : std::true_type {
};
template <class T> inline constexpr bool isOptional = IsOptional<T>::value;

} // namespace parlor::json
