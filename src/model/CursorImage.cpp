#include "model/CursorImage.h"

#include "protocol/StrictBase64.h"

#include <QBuffer>
#include <QImageReader>

namespace parlor
{

std::optional<QImage> decodeCursorImage(const QString& base64)
{
    if (base64.size() > maximumCursorBase64Characters)
        return std::nullopt;
    const std::optional<QByteArray> bytes = decodeStrictBase64(base64);
    if (!bytes || bytes->isEmpty())
        return std::nullopt;
    QBuffer buffer;
    buffer.setData(*bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    const QSize declared = reader.size();
    if (!declared.isValid() || declared.width() < 1 || declared.height() < 1
        || declared.width() > maximumCursorSide || declared.height() > maximumCursorSide)
        return std::nullopt;
    QImage image = reader.read();
    if (image.isNull() || image.width() > maximumCursorSide || image.height() > maximumCursorSide)
        return std::nullopt;
    return image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

} // namespace parlor
