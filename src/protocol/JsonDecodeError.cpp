/*
 * Builds the path to a failing value from the inside out and renders the finished failure as
 * English text. Each nesting level that the failure leaves puts its key or index in front, so the
 * prepend calls must run innermost first.
 */
#include "protocol/JsonDecodeError.h"

namespace parlor::json
{

void DecodeFailure::prependKey(std::string_view key)
{
    const QString name = QString::fromLatin1(key.data(), qsizetype(key.size()));
    if (path.isEmpty()) {
        path = name;
    } else if (path.startsWith(u'[')) {
        // An index follows its key without a dot: "monitors" before "[1].index" gives
        // "monitors[1].index", but before "index" it gives "monitors.index".
        path.prepend(name);
    } else {
        path = name + u'.' + path;
    }
}

void DecodeFailure::prependIndex(qsizetype index)
{
    const QString element = u'[' + QString::number(index) + u']';
    // Nested lists join directly, so 0 before "[2]" gives "[0][2]".
    if (path.isEmpty() || path.startsWith(u'[')) {
        path.prepend(element);
    } else {
        path = element + u'.' + path;
    }
}

QString DecodeFailure::description() const
{
    switch (kind) {
    case Kind::None:
        return QString();
    case Kind::TooLarge:
        return detail.isEmpty() ? QStringLiteral("JSON text too large")
                                : QStringLiteral("JSON text too large: ") + detail;
    case Kind::InvalidJson:
        return QStringLiteral("Invalid JSON: ") + detail;
    case Kind::NotAnObject:
        return QStringLiteral("JSON text is not an object");
    case Kind::KeyNotFound:
        return detail.isEmpty() ? QStringLiteral("Missing ") + path
                                : QStringLiteral("Missing ") + path + QStringLiteral(" or ") + detail;
    case Kind::TypeMismatch:
        return QStringLiteral("Type mismatch for ") + path + QStringLiteral(": expected ") + detail;
    }
    return QString();
}

} // namespace parlor::json
