#pragma once

#include <QByteArray>
#include <QString>
#include <QValidator>
#include <QtQml/qqmlregistration.h>

namespace parlor
{

// The bytes of the text's UTF-8 form that are below 0x80, in order: every byte of a multi-byte
// character goes, ASCII control characters stay.
QByteArray asciiOnly(const QString& text);

// The sign-in fields take ASCII only: the service's account IDs and passwords are ASCII, and a
// character typed through an input method or pasted in would make a sign-in fail for reasons
// the user cannot see. The field keeps what `asciiOnly` keeps and drops the rest silently.
class AsciiOnlyValidator : public QValidator
{
    Q_OBJECT
    QML_ELEMENT

public:
    using QValidator::QValidator;

    // Strips the text in place (the text field takes the stripped text and keeps the cursor
    // after what was typed); the result is always acceptable.
    State validate(QString& input, int& position) const override;
    void fixup(QString& input) const override;
};

} // namespace parlor
