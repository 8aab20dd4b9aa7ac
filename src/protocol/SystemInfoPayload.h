/*
 * Holds the rows, the findings and the message body of the system-information exchange, each with
 * a jsonFields() tuple that ties a JSON key to a member. For a row or a finding, equality, hash
 * and id() draw on the same three texts, so equal values share both hash and id. One payload type
 * serves request and response, which is why everything but the request id is optional.
 */
#pragma once

#include "protocol/JsonField.h"

#include <QHashFunctions>
#include <QList>
#include <QString>

#include <optional>

namespace parlor
{

// One row of a system-information tab, identified by "group|name|value".
struct SystemInfoEntry {
    QString group;
    QString name;
    QString value;

    // The value is part of the identity: a row whose value goes from "8" to "16" gets a new id
    // instead of keeping the old one.
    QString id() const { return group + u'|' + name + u'|' + value; }

    bool operator==(const SystemInfoEntry&) const = default;

    static constexpr auto jsonFields()
    {
        using json::field;
        using R = SystemInfoEntry;
        return std::tuple { field("group", &R::group), field("name", &R::name), field("value", &R::value) };
    }
};

// Must hash no member that operator== ignores, or equal rows could land in different buckets of a
// QSet or QHash.
inline size_t qHash(const SystemInfoEntry& entry, size_t seed = 0)
{
    return qHashMulti(seed, entry.group, entry.name, entry.value);
}

// One finding, identified by "severity|title|detail". The views tell apart the severities
// "critical", "warning" and "ok"; any other text still decodes.
struct SystemInfoFinding {
    QString severity;
    QString title;
    QString detail;

    QString id() const { return severity + u'|' + title + u'|' + detail; }

    bool operator==(const SystemInfoFinding&) const = default;

    static constexpr auto jsonFields()
    {
        using json::field;
        using R = SystemInfoFinding;
        return std::tuple { field("severity", &R::severity), field("title", &R::title),
            field("detail", &R::detail) };
    }
};

inline size_t qHash(const SystemInfoFinding& finding, size_t seed = 0)
{
    return qHashMulti(seed, finding.severity, finding.title, finding.detail);
}

// "system_info_request" carries `requestId` alone; "system_info_response" the rest.
struct SystemInfoPayload {
    QString requestId;
    std::optional<bool> isAutomatic;
    std::optional<QString> collectedAtUtc;
    std::optional<QString> error;
    // An unset list and an empty one are different states, and operator== tells them apart.
    std::optional<QList<SystemInfoEntry>> summary;
    std::optional<QList<SystemInfoEntry>> hardware;
    std::optional<QList<SystemInfoEntry>> network;
    std::optional<QList<SystemInfoEntry>> security;
    std::optional<QList<SystemInfoEntry>> devices;
    std::optional<QList<SystemInfoFinding>> findings;

    bool operator==(const SystemInfoPayload&) const = default;

    static constexpr auto jsonFields()
    {
        using json::field;
        using R = SystemInfoPayload;
        return std::tuple { field("requestId", &R::requestId), field("isAutomatic", &R::isAutomatic),
            field("collectedAtUtc", &R::collectedAtUtc), field("error", &R::error),
            field("summary", &R::summary), field("hardware", &R::hardware), field("network", &R::network),
            field("security", &R::security), field("devices", &R::devices), field("findings", &R::findings) };
    }
};

} // namespace parlor
