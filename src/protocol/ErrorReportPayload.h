/*
 * One flat record serves all three error-report messages, read and written by the JSON codec
 * through its field table; the record itself does not say which of the three it is.
 */
#pragma once

#include "protocol/JsonField.h"

#include <QString>

#include <optional>

namespace parlor
{

// An error-report request ("error_report_collect"), submission ("error_report_submit") or
// acceptance ("error_report_accepted"). `log` is the diagnostic log's report text.
struct ErrorReportPayload {
    QString reportId;
    QString requestedBy;
    QString component;
    QString machineName;
    QString version;
    // This field and the two after it may be missing or null on decode and are left out on encode
    // when unset; the five strings above must be present, though they may be empty.
    std::optional<QString> createdAtUtc;
    std::optional<QString> userMemo;
    std::optional<QString> log;

    bool operator==(const ErrorReportPayload&) const = default;

    static constexpr auto jsonFields()
    {
        using json::field;
        using R = ErrorReportPayload;
        return std::tuple { field("reportId", &R::reportId), field("requestedBy", &R::requestedBy),
            field("component", &R::component), field("machineName", &R::machineName),
            field("version", &R::version), field("createdAtUtc", &R::createdAtUtc),
            field("userMemo", &R::userMemo), field("log", &R::log) };
    }
};

} // namespace parlor
