// decodeCursorImage on any image file (Base64-encoded by the harness) and on any text. The seeds
// hold a file of every format Qt reads: only PNG may give an image.

#include "FuzzSupport.h"
#include "model/CursorImage.h"
#include "protocol/StrictBase64.h"

namespace
{

void checkImage(const std::optional<QImage>& image)
{
    if (!image)
        return;
    FUZZ_CHECK(!image->isNull());
    FUZZ_CHECK(image->width() >= 1 && image->width() <= 512);
    FUZZ_CHECK(image->height() >= 1 && image->height() <= 512);
    FUZZ_CHECK(image->format() == QImage::Format_ARGB32_Premultiplied);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    parlor::fuzz::ensureApplication();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace parlor;
    const QByteArrayView bytes = fuzz::bytesOf(data, size);
    const std::optional<QImage> image = decodeCursorImage(encodeBase64(bytes.toByteArray()));
    checkImage(image);
    FUZZ_CHECK(!image || bytes.startsWith("\x89PNG\r\n\x1a\n"));
    checkImage(decodeCursorImage(QString::fromLatin1(bytes)));
    return 0;
}
