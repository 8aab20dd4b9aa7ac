#include "connection/PooledDecode.h"

#include "core/PoolWork.h"
#include "protocol/ParlorMessageCoding.h"
#include "protocol/StrictBase64.h"

#include <QCoroFuture>

namespace parlor
{

namespace
{

// `decode(text)` where it is for a short text, on the pool for a long one.
template <class Result, class Decode> QCoro::Task<Result> decodeWhereCheap(QByteArray text, Decode decode)
{
    if (text.size() <= decodedInPlaceBytes)
        co_return decode(text);
    // A future of its own before the wait: see PoolWork.h.
    QFuture<Result> decoding = runOnPool([text = std::move(text), decode] { return decode(text); });
    co_await qCoro(decoding).waitForFinished();
    co_return decoding.result();
}

} // namespace

QCoro::Task<std::optional<ParlorMessage>> decodeMessageText(QByteArray text)
{
    return decodeWhereCheap<std::optional<ParlorMessage>>(
        std::move(text), [](const QByteArray& bytes) { return decodeParlorMessage(bytes); });
}

QCoro::Task<std::optional<QByteArray>> decodeBase64Text(QByteArray text)
{
    return decodeWhereCheap<std::optional<QByteArray>>(
        std::move(text), [](const QByteArray& bytes) { return decodeStrictBase64(bytes); });
}

} // namespace parlor
