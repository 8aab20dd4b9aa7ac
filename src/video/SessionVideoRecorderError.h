#pragma once

#include "core/ParlorError.h"

namespace parlor
{

// Why a recording could not be started or finished. The localisation key names the user-facing
// text; the description carries the writer's own reason when it has one.
class SessionVideoRecorderError : public ParlorError
{
public:
    enum class Code { cannotCreateWriter, cannotFinishWriter };

    explicit SessionVideoRecorderError(Code code, QString description = {})
        : ParlorError(keyFor(code), std::move(description))
        , m_code(code)
    {
    }

    Code code() const { return m_code; }

    static QString keyFor(Code code)
    {
        return code == Code::cannotCreateWriter ? QStringLiteral("recording.cannot_create")
                                                : QStringLiteral("recording.cannot_finish");
    }

private:
    Code m_code;
};

} // namespace parlor
