#pragma once

#include "protocol/JsonField.h"

#include <QByteArray>
#include <QString>

namespace parlor
{

// The payload of every "e2ee_" message. All ten keys are always written and required on decode: a
// field that a message does not use is the empty string or 0. The byte fields hold standard Base64
// text (the sealed ones, ciphertext and tag, held as bytes: a sealed file chunk is large); whether
// that text decodes is the encryption layer's check (see StrictBase64.h), not the record's.
struct E2eePayload {
    qint64 version = 0;
    QString epoch;
    QString senderId;
    QString recipientId;
    QString publicKey;
    QString nonce;
    qint64 counter = 0;
    QByteArray ciphertext;
    QByteArray tag;
    QString proof;

    bool operator==(const E2eePayload&) const = default;

    static constexpr auto jsonFields()
    {
        using json::field;
        using R = E2eePayload;
        return std::tuple { field("version", &R::version), field("epoch", &R::epoch),
            field("senderId", &R::senderId), field("recipientId", &R::recipientId),
            field("publicKey", &R::publicKey), field("nonce", &R::nonce), field("counter", &R::counter),
            field("ciphertext", &R::ciphertext), field("tag", &R::tag), field("proof", &R::proof) };
    }
};

} // namespace parlor
