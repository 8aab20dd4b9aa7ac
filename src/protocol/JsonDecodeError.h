#pragma once

#include "core/ParlorError.h"

#include <QString>

#include <string_view>

namespace parlor::json
{

// Why a JSON text did not decode into a record. `path` names the failing key from the top of the
// text ("screenInfo.monitors[1].index"); it is built while the failure travels outwards.
struct DecodeFailure {
    enum class Kind {
        None,
        TooLarge,
        InvalidJson,
        NotAnObject,
        KeyNotFound,
        TypeMismatch,
    };

    Kind kind = Kind::None;
    QString path;
    // KeyNotFound of a lenient record: the upper-cased alternative key that was tried as well.
    // TypeMismatch: the kind of value that was expected. InvalidJson: the parser's message.
    QString detail;

    void prependKey(std::string_view key);
    void prependIndex(qsizetype index);

    // "Missing salt or Salt", "Missing screenInfo.monitors",
    // "Type mismatch for input.delta: expected an integer", ...
    QString description() const;
};

// A decoding failure thrown by the decoders whose callers pass the error on as it came (the login
// answers and the account API answers). It carries no localisation key: the description is the
// text to show.
class JsonDecodeError : public ParlorError
{
public:
    explicit JsonDecodeError(DecodeFailure failure)
        : ParlorError(QString(), failure.description())
        , m_failure(std::move(failure))
    {
    }

    const DecodeFailure& failure() const { return m_failure; }
    DecodeFailure::Kind kind() const { return m_failure.kind; }

private:
    DecodeFailure m_failure;
};

} // namespace parlor::json
