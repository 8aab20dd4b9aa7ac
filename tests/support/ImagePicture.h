#pragma once

#include "video/DecodedPicture.h"

#include <QImage>

#include <memory>

namespace parlor
{

// A decoded picture that is an image already, for doubles of the decoders.
class ImagePicture final : public DecodedPicture
{
public:
    explicit ImagePicture(QImage image)
        : m_image(std::move(image))
    {
    }

    static std::shared_ptr<DecodedPicture> of(QImage image)
    {
        return std::make_shared<ImagePicture>(std::move(image));
    }

    QSize size() const override { return m_image.size(); }
    QImage convert(QSize size) override
    {
        return size.isEmpty() || size == m_image.size() ? m_image : m_image.scaled(size);
    }

private:
    const QImage m_image;
};

} // namespace parlor
