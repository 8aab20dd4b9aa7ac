#pragma once

#include <QString>

#include <exception>

namespace parlor
{

// The words a user sees for an error: a ParlorError's own description when it has one (already
// user text), else the localised text of its key; any other exception's what().
QString userErrorText(const std::exception& error);
QString userErrorText(const std::exception_ptr& error);
// The error's own wording for the diagnostic log, also where the user sees only its kind.
QString diagnosticErrorText(const std::exception_ptr& error);

} // namespace parlor
