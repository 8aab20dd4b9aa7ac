#pragma once

#include <QString>

#include <exception>

namespace parlor
{

// Base of every error this program throws (ViewerError, E2eeError, ...). An error that a user may
// see carries the localisation key of its text; `description` is what the thrower already knows
// in words (a server's message, a library's reason) and may be empty.
class ParlorError : public std::exception
{
public:
    explicit ParlorError(QString localizationKey, QString description = {})
        : m_key(std::move(localizationKey))
        , m_description(std::move(description))
        , m_what((m_description.isEmpty() ? m_key : m_description).toUtf8())
    {
    }

    const QString& localizationKey() const { return m_key; }
    const QString& description() const { return m_description; }
    const char* what() const noexcept override { return m_what.constData(); }

private:
    QString m_key;
    QString m_description;
    QByteArray m_what;
};

} // namespace parlor
