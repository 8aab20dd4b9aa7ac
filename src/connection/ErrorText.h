#pragma once

#include "core/ParlorError.h"

#include <QString>

#include <exception>

namespace parlor
{

// The words a log line or a user sees for a caught error: a ParlorError's description (its key
// when it has none), else the exception's what().
inline QString errorText(const std::exception& error)
{
    if (const auto* parlor = dynamic_cast<const ParlorError*>(&error))
        return parlor->description().isEmpty() ? parlor->localizationKey() : parlor->description();
    return QString::fromUtf8(error.what());
}

inline QString errorText(const std::exception_ptr& error)
{
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return errorText(e);
    } catch (...) {
        return QStringLiteral("unknown error");
    }
}

} // namespace parlor
