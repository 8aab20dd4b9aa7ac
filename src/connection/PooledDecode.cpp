#include "connection/PooledDecode.h"

#include "core/PoolWork.h"
#include "protocol/ParlorMessageCoding.h"
#include "protocol/StrictBase64.h"

#include <QCoroFuture>

namespace parlor
{

QCoro::Task<std::optional<ParlorMessage>> decodeMessageText(QByteArray text)
{
    if (text.size() <= decodedInPlaceBytes)
        co_return decodeParlorMessage(text);
    // A future of its own before the wait: see PoolWork.h.
    QFuture<std::optional<ParlorMessage>> decoding
        = runOnPool([text = std::move(text)] { return decodeParlorMessage(text); });
    co_await qCoro(decoding).waitForFinished();
    co_return decoding.result();
}

QCoro::Task<std::optional<QByteArray>> decodeBase64Text(QByteArray text)
{
    if (text.size() <= decodedInPlaceBytes)
        co_return decodeStrictBase64(text);
    QFuture<std::optional<QByteArray>> decoding
        = runOnPool([text = std::move(text)] { return decodeStrictBase64(text); });
    co_await qCoro(decoding).waitForFinished();
    co_return decoding.result();
}

} // namespace parlor
