#pragma once

#include "protocol/FlexibleKey.h"
#include "protocol/JsonDecodeError.h"
#include "protocol/JsonField.h"
#include "protocol/JsonText.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QString>

#include <optional>
#include <utility>

// Encoding and decoding of records through their field tables (JsonField.h). Wire rules:
// - encoding writes the fields in table order, required ones always, optional ones only when they
//   hold a value, and never a null; it fails only on a non-finite double or float;
// - decoding rejects a missing or null required field, a value of the wrong JSON kind (a string for
//   a number, 2.5 for an integer, anything but true/false for a boolean) and an integer outside its
//   range, anywhere in the text; optional fields are absent when missing or null; unknown keys are
//   ignored. Lenient records (FlexibleKeyRecord) follow their own rule in readField.
namespace parlor::json
{

// The session socket refuses messages above 32 MiB, and no other source of JSON has a reason to
// send more; a larger text is refused before it is parsed.
inline constexpr qsizetype kMaxJsonTextBytes = 32 * 1024 * 1024;

template <class T> struct Codec;

template <> struct Codec<QString> {
    static constexpr const char* kind = "a string";
    static bool write(QByteArray& out, const QString& value)
    {
        appendString(out, value);
        return true;
    }
    static bool read(const QJsonValue& json, QString& out, DecodeFailure&)
    {
        if (!json.isString()) {
            return false;
        }
        out = json.toString();
        return true;
    }
};

// Text held as UTF-8 bytes: a JSON string on the wire like QString, for fields whose values are
// made and used as bytes (Base64 of file chunks and sealed messages), so that half a megabyte of
// them never passes through UTF-16 on the way out.
template <> struct Codec<QByteArray> {
    static constexpr const char* kind = "a string";
    static bool write(QByteArray& out, const QByteArray& value)
    {
        appendUtf8String(out, value);
        return true;
    }
    static bool read(const QJsonValue& json, QByteArray& out, DecodeFailure&)
    {
        if (!json.isString()) {
            return false;
        }
        // ASCII (Base64 always) is narrowed where the string lies, at no extra cost; the UTF-8
        // conversion first reserves three bytes a character, for a large chunk a peak of
        // several times its size.
        QString text = json.toString();
        out = QtPrivate::isAscii(text) ? std::move(text).toLatin1() : text.toUtf8();
        return true;
    }
};

template <> struct Codec<bool> {
    static constexpr const char* kind = "a boolean";
    static bool write(QByteArray& out, bool value)
    {
        out.append(value ? "true" : "false");
        return true;
    }
    static bool read(const QJsonValue& json, bool& out, DecodeFailure&)
    {
        if (!json.isBool()) {
            return false;
        }
        out = json.toBool();
        return true;
    }
};

template <> struct Codec<qint64> {
    static constexpr const char* kind = "an integer";
    static bool write(QByteArray& out, qint64 value)
    {
        appendInteger(out, value);
        return true;
    }
    static bool read(const QJsonValue& json, qint64& out, DecodeFailure&)
    {
        const std::optional<qint64> value = readInteger(json);
        if (!value) {
            return false;
        }
        out = *value;
        return true;
    }
};

template <> struct Codec<quint16> {
    static constexpr const char* kind = "an integer from 0 to 65535";
    static bool write(QByteArray& out, quint16 value)
    {
        appendInteger(out, value);
        return true;
    }
    static bool read(const QJsonValue& json, quint16& out, DecodeFailure&)
    {
        const std::optional<qint64> value = readInteger(json);
        if (!value || *value < 0 || *value > 0xFFFF) {
            return false;
        }
        out = quint16(*value);
        return true;
    }
};

template <> struct Codec<double> {
    static constexpr const char* kind = "a number";
    static bool write(QByteArray& out, double value) { return appendDouble(out, value); }
    static bool read(const QJsonValue& json, double& out, DecodeFailure&)
    {
        const std::optional<double> value = readDouble(json);
        if (!value) {
            return false;
        }
        out = *value;
        return true;
    }
};

template <> struct Codec<float> {
    static constexpr const char* kind = "a number within the range of a float";
    static bool write(QByteArray& out, float value) { return appendFloat(out, value); }
    static bool read(const QJsonValue& json, float& out, DecodeFailure&)
    {
        const std::optional<float> value = readFloat(json);
        if (!value) {
            return false;
        }
        out = *value;
        return true;
    }
};

// Reads one value of any supported type; on failure `failure` says where and why, relative to
// this value.
template <class T> bool readValue(const QJsonValue& json, T& out, DecodeFailure& failure)
{
    failure.kind = DecodeFailure::Kind::None;
    if (Codec<T>::read(json, out, failure)) {
        return true;
    }
    if (failure.kind == DecodeFailure::Kind::None) {
        failure.kind = DecodeFailure::Kind::TypeMismatch;
        failure.path.clear();
        failure.detail = QString::fromLatin1(Codec<T>::kind);
    }
    return false;
}

template <class T> struct Codec<QList<T>> {
    static constexpr const char* kind = "an array";
    static bool write(QByteArray& out, const QList<T>& list)
    {
        out.append('[');
        bool first = true;
        for (const T& element : list) {
            if (!first) {
                out.append(',');
            }
            first = false;
            if (!Codec<T>::write(out, element)) {
                return false;
            }
        }
        out.append(']');
        return true;
    }
    static bool read(const QJsonValue& json, QList<T>& out, DecodeFailure& failure)
    {
        if (!json.isArray()) {
            return false;
        }
        // No reserve for the array's size: a long array of elements that fail (or of empty objects)
        // would cost a record's size per element of text before the first failure.
        const QJsonArray array = json.toArray();
        QList<T> list;
        for (qsizetype i = 0; i < array.size(); ++i) {
            T element {};
            if (!readValue(array.at(i), element, failure)) {
                failure.prependIndex(i);
                return false;
            }
            list.append(std::move(element));
        }
        out = std::move(list);
        return true;
    }
};

template <class R, class T>
bool writeField(QByteArray& out, const R& record, const Field<R, T>& field, bool& first)
{
    const T& value = record.*(field.member);
    if constexpr (isOptional<T>) {
        if (!value) {
            return true;
        }
        appendKey(out, field.key, first);
        return Codec<typename T::value_type>::write(out, *value);
    } else {
        appendKey(out, field.key, first);
        return Codec<T>::write(out, value);
    }
}

inline QLatin1StringView keyView(std::string_view key)
{
    return QLatin1StringView(key.data(), qsizetype(key.size()));
}

inline bool holdsValue(const QJsonValue& json)
{
    return !json.isUndefined() && !json.isNull();
}

// The lenient rule of the server's login answers: a field may come under its own key or under the
// key with its first letter upper-cased. A required field takes the first of the two that holds a
// value and fails on a wrong kind there; an optional field takes the first that reads cleanly and
// is otherwise absent, never an error.
template <class R, class T>
bool readFlexibleField(const QJsonObject& object, R& record, const Field<R, T>& field, DecodeFailure& failure)
{
    T& target = record.*(field.member);
    const FlexibleKey key
        = FlexibleKey::fromString(QString::fromLatin1(field.key.data(), qsizetype(field.key.size())));
    const QString alternative = key.alternative();
    const QJsonValue candidates[] = { object.value(key.stringValue), object.value(alternative) };
    if constexpr (isOptional<T>) {
        for (const QJsonValue& json : candidates) {
            typename T::value_type value {};
            DecodeFailure ignored;
            if (holdsValue(json) && readValue(json, value, ignored)) {
                target = std::move(value);
                return true;
            }
        }
        target.reset();
        return true;
    } else {
        for (int i = 0; i < 2; ++i) {
            if (!holdsValue(candidates[i])) {
                continue;
            }
            if (!readValue(candidates[i], target, failure)) {
                failure.path = i == 0 ? key.stringValue : alternative;
                return false;
            }
            return true;
        }
        failure.kind = DecodeFailure::Kind::KeyNotFound;
        failure.path = key.stringValue;
        failure.detail = alternative;
        return false;
    }
}

template <class R, class T>
bool readField(const QJsonObject& object, R& record, const Field<R, T>& field, DecodeFailure& failure)
{
    if constexpr (FlexibleKeyRecord<R>) {
        return readFlexibleField(object, record, field, failure);
    } else {
        const QJsonValue json = object.value(keyView(field.key));
        T& target = record.*(field.member);
        if constexpr (isOptional<T>) {
            if (!holdsValue(json)) {
                target.reset();
                return true;
            }
            typename T::value_type value {};
            if (!readValue(json, value, failure)) {
                failure.prependKey(field.key);
                return false;
            }
            target = std::move(value);
            return true;
        } else {
            if (!holdsValue(json)) {
                failure.kind = DecodeFailure::Kind::KeyNotFound;
                failure.path.clear();
                failure.detail.clear();
                failure.prependKey(field.key);
                return false;
            }
            if (!readValue(json, target, failure)) {
                failure.prependKey(field.key);
                return false;
            }
            return true;
        }
    }
}

template <JsonRecord R> bool writeRecord(QByteArray& out, const R& record)
{
    out.append('{');
    bool first = true;
    const bool written
        = std::apply([&](const auto&... fields) { return (writeField(out, record, fields, first) && ...); },
            R::jsonFields());
    out.append('}');
    return written;
}

// Fields are read in table order, so the first failing field decides the error.
template <JsonRecord R> bool readRecord(const QJsonObject& object, R& record, DecodeFailure& failure)
{
    return std::apply(
        [&](const auto&... fields) { return (readField(object, record, fields, failure) && ...); },
        R::jsonFields());
}

template <JsonRecord R> struct Codec<R> {
    static constexpr const char* kind = "an object";
    static bool write(QByteArray& out, const R& record) { return writeRecord(out, record); }
    static bool read(const QJsonValue& json, R& out, DecodeFailure& failure)
    {
        if (!json.isObject()) {
            return false;
        }
        return readRecord(json.toObject(), out, failure);
    }
};

// Parses `text` as one JSON object, or says why not. Text above kMaxJsonTextBytes, text that is
// not strict JSON and text beyond the shape limits of JsonPreScan.h are refused before parsing.
std::optional<QJsonObject> parseObject(QByteArrayView text, DecodeFailure& failure);

// The JSON text of a record, or nothing when a double or float field is not finite.
template <JsonRecord R> std::optional<QByteArray> encodeRecord(const R& record)
{
    QByteArray out;
    out.reserve(256);
    if (!writeRecord(out, record)) {
        return std::nullopt;
    }
    return out;
}

// The record read from a JSON text, or nothing; `failure`, when given, says why.
template <JsonRecord R> std::optional<R> decodeRecord(QByteArrayView text, DecodeFailure* failure = nullptr)
{
    DecodeFailure local;
    DecodeFailure& reason = failure ? *failure : local;
    reason = DecodeFailure();
    const std::optional<QJsonObject> object = parseObject(text, reason);
    if (!object) {
        return std::nullopt;
    }
    R record {};
    if (!readRecord(*object, record, reason)) {
        return std::nullopt;
    }
    return record;
}

// As decodeRecord, for callers that pass the decoding error on as it came.
template <JsonRecord R> R decodeRecordOrThrow(QByteArrayView text)
{
    DecodeFailure failure;
    std::optional<R> record = decodeRecord<R>(text, &failure);
    if (!record) {
        throw JsonDecodeError(std::move(failure));
    }
    return std::move(*record);
}

} // namespace parlor::json
