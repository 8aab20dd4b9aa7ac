#pragma once

#include <QString>
#include <QStringView>

#include <optional>

namespace parlor
{

// The key by which the server's login answers are read: a field may come under its own name or
// under the name with its first character upper-cased ("salt" or "Salt"). A key is made of a
// string only; there is no integer form.
struct FlexibleKey {
    QString stringValue;

    static FlexibleKey fromString(QString name) { return FlexibleKey { std::move(name) }; }
    static std::optional<FlexibleKey> fromInt(int) { return std::nullopt; }

    // The name with its first character upper-cased (Unicode upper-casing of that one character,
    // the rest unchanged).
    QString alternative() const;

    bool operator==(const FlexibleKey&) const = default;
};

} // namespace parlor
