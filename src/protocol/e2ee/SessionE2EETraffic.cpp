// Sealing and opening session traffic with the group key: "e2ee_data" messages and encrypted
// binary video frames.
#include "protocol/e2ee/SessionE2EE.h"

#include "protocol/MessageType.h"
#include "protocol/ParlorMessageCoding.h"
#include "protocol/ParlorVideoFrame.h"
#include "protocol/StrictBase64.h"
#include "protocol/e2ee/CryptoPrimitives.h"
#include "protocol/e2ee/E2eeError.h"

#include <QtEndian>

#include <cstring>

namespace parlor
{

namespace
{

const QByteArray dataLabel = QByteArrayLiteral("Parlorvine.E2EE.Data.v1|");
constexpr qsizetype noncePrefixLength = 4;
constexpr qsizetype counterLength = 8;
constexpr qsizetype videoCounterOffset = 1;
constexpr qsizetype videoCiphertextOffset = videoCounterOffset + counterLength;

// The nonce is never sent: both ends derive it from the sender id and the counter.
QByteArray counterNonce(const QString& senderId, qint64 counter)
{
    // Every video frame has the same sender, so its prefix is worked out once.
    static const QByteArray videoPrefix
        = crypto::sha256(SessionE2EE::videoSenderId.toUtf8()).first(noncePrefixLength);
    QByteArray nonce(crypto::Aes256Gcm::nonceLength, Qt::Uninitialized);
    const QByteArray prefix = senderId == SessionE2EE::videoSenderId
        ? videoPrefix
        : crypto::sha256(senderId.toUtf8()).first(noncePrefixLength);
    std::memcpy(nonce.data(), prefix.constData(), noncePrefixLength);
    qToBigEndian<quint64>(static_cast<quint64>(counter), nonce.data() + noncePrefixLength);
    return nonce;
}

} // namespace

QByteArray SessionE2EE::dataAuthenticatedData(
    const QString& senderId, qint64 counter, const QString& stream) const
{
    return dataLabel + m_epoch.toUtf8() + '|' + senderId.toUtf8() + '|' + QByteArray::number(counter) + '|'
        + stream.toUtf8();
}

ParlorMessage SessionE2EE::sealMessage(const ParlorMessage& message)
{
    if (!m_group || !m_peerConfirmed)
        throw E2eeError(E2eeError::Code::keyUnavailable);
    std::optional<QByteArray> json = encodeParlorMessage(message);
    if (!json)
        throw ParlorError(QString(), QStringLiteral("json_encoding_failed: a number is not finite"));

    // The counter is not reset by a new group key: it counts for the life of this instance.
    const qint64 counter = m_sendCounter + 1;
    // Sealed where the JSON lies: a file chunk's message is half a megabyte.
    QByteArray& sealed = *json;
    char* const bytes = sealed.data();
    QByteArray tag(crypto::Aes256Gcm::tagLength, Qt::Uninitialized);
    m_group->cipher.seal(counterNonce(m_localID, counter),
        dataAuthenticatedData(m_localID, counter, jsonStream), QByteArrayView(bytes, sealed.size()), bytes,
        tag.data());
    m_sendCounter = counter;

    ParlorMessage data = ParlorMessage::outgoing(MessageType::e2eeData, m_sessionCode);
    E2eePayload payload;
    payload.version = 1;
    payload.epoch = m_epoch;
    payload.senderId = m_localID;
    payload.counter = counter;
    payload.ciphertext = encodeBase64Bytes(sealed);
    payload.tag = encodeBase64Bytes(tag);
    data.e2ee = std::move(payload);
    return data;
}

void SessionE2EE::openInto(QByteArrayView ciphertext, QByteArrayView tag, const QString& senderId,
    qint64 counter, const QString& stream, char* plaintextOut)
{
    if (!m_group || counter < 1)
        throw E2eeError(E2eeError::Code::keyUnavailable);
    if (!m_receivedCounters.accepts(senderId, stream, counter))
        throw E2eeError(E2eeError::Code::replayedPacket);
    m_group->cipher.open(counterNonce(senderId, counter), dataAuthenticatedData(senderId, counter, stream),
        ciphertext, tag, plaintextOut);
    m_receivedCounters.record(senderId, stream, counter);
}

QByteArray SessionE2EE::openData(QByteArrayView ciphertext, QByteArrayView tag, const QString& senderId,
    qint64 counter, const QString& stream)
{
    QByteArray plaintext(ciphertext.size(), Qt::Uninitialized);
    openInto(ciphertext, tag, senderId, counter, stream, plaintext.data());
    return plaintext;
}

QByteArray SessionE2EE::openVideoFrame(QByteArray frameBytes)
{
    // With the only reference to the bytes, the plaintext can replace the ciphertext where it lies.
    const bool inPlace = frameBytes.isDetached();
    const std::optional<ParlorVideoFrameView> view = parseVideoFrameView(frameBytes);
    if (!view)
        throw E2eeError(E2eeError::Code::invalidVideoEnvelope);
    const QByteArrayView envelope = view->payload;
    if (envelope.size() < videoEnvelopeOverhead
        || static_cast<std::uint8_t>(envelope.front()) != videoEnvelopeVersion)
        throw E2eeError(E2eeError::Code::invalidVideoEnvelope);

    // A counter of 2^63 or more reads as negative and is refused by openInto.
    const auto counter = static_cast<qint64>(qFromBigEndian<quint64>(envelope.data() + videoCounterOffset));
    const qsizetype plaintextLength = envelope.size() - videoEnvelopeOverhead;
    const QByteArrayView ciphertext = envelope.sliced(videoCiphertextOffset, plaintextLength);
    const QByteArrayView tag = envelope.last(crypto::Aes256Gcm::tagLength);
    const QString stream = videoHeaderText(view->frame);
    const qsizetype headerLength = view->frame.header.size();

    if (!inPlace) {
        QByteArray opened = videoFrameWithPayloadRoom(view->frame, plaintextLength);
        openInto(ciphertext, tag, videoSenderId, counter, stream, opened.data() + headerLength);
        return opened;
    }

    // Decrypt over the ciphertext, put the rebuilt header right in front of the plaintext (over
    // the envelope's version and counter, already read), then drop the 9 bytes before it: Qt
    // removes from the front of an unshared array by moving its start, without copying.
    const QByteArray header = rebuiltVideoFrameHeader(view->frame, plaintextLength);
    char* const base = frameBytes.data();
    openInto(ciphertext, tag, videoSenderId, counter, stream, base + headerLength + videoCiphertextOffset);
    std::memcpy(base + videoCiphertextOffset, header.constData(), static_cast<size_t>(headerLength));
    frameBytes.truncate(headerLength + videoCiphertextOffset + plaintextLength);
    frameBytes.remove(0, videoCiphertextOffset);
    return frameBytes;
}

} // namespace parlor
