#include "ui/RemoteFrameItem.h"

#include "ui/ImageGeometry.h"
#include "video/FrameMailbox.h"

#include <QQuickWindow>
#include <QSGImageNode>
#include <QSGRendererInterface>
#include <QSGTexture>
// Qt 6.4 has no public way to write new pixels into an existing scene-graph texture; its own
// plain texture (what createTextureFromImage makes on the RHI backends) can take a new image and
// upload it into the texture it already has while the size holds.
#include <QtQuick/private/qsgplaintexture_p.h>

#include <cmath>
#include <memory>

namespace parlor
{

namespace
{

// Owns the texture of the current picture; the image node under it only draws it. Replacing the
// texture deletes the old one here, whatever the node's own ownership rules are.
class FrameNode final : public QSGNode
{
public:
    explicit FrameNode(QSGImageNode* image)
        : m_image(image)
    {
        m_image->setFiltering(QSGTexture::Linear);
        m_image->setOwnsTexture(false);
        appendChildNode(m_image);
    }

    void setTexture(QSGTexture* texture)
    {
        m_image->setTexture(texture);
        m_texture.reset(texture);
    }

    // The same texture with new pixels, when it is one that can take them at its size.
    bool updateTexture(const QImage& picture)
    {
        auto* plain = qobject_cast<QSGPlainTexture*>(m_texture.get());
        if (!plain || plain->textureSize() != picture.size())
            return false;
        plain->setImage(picture);
        m_image->markDirty(QSGNode::DirtyMaterial);
        return true;
    }
    QSGImageNode* image() const { return m_image; }

private:
    QSGImageNode* m_image; // a child: deleted with this node
    std::unique_ptr<QSGTexture> m_texture;
};

// Where the image comes within two device pixels of the fitted size (the decoder rounds its
// width to an even one), it is drawn at exactly its own size on whole device pixels: a copy,
// where the least scaling (or a fractional offset) sends the software renderer down its slow
// smooth-scaling path on every paint.
QRectF pixelAlignedRect(const QRectF& fitted, QSizeF image, qreal pixelRatio)
{
    if (std::abs(fitted.width() * pixelRatio - image.width()) > 2
        || std::abs(fitted.height() * pixelRatio - image.height()) > 2 || image.toSize() != image)
        return fitted;
    const QPointF centre = fitted.center() * pixelRatio;
    const QPointF topLeft(
        std::round(centre.x() - image.width() / 2), std::round(centre.y() - image.height() / 2));
    return QRectF(topLeft / pixelRatio, image / pixelRatio);
}

// A screen picture labelled premultiplied (the decoder's are Format_RGB32 already), as the opaque
// format it is, sharing its pixels. Qt Quick's software renderer tests every pixel of a picture
// with an alpha channel for transparency, converts it, and then blends it; an opaque one it
// takes as it is and copies.
QImage opaqueView(const QImage& picture)
{
    if (picture.format() != QImage::Format_ARGB32_Premultiplied)
        return picture;
    auto* held = new QImage(picture); // keeps the pixels (and the decoder off them) while shown
    return QImage(
        held->constBits(), held->width(), held->height(), held->bytesPerLine(), QImage::Format_RGB32,
        [](void* image) { delete static_cast<QImage*>(image); }, held);
}

} // namespace

RemoteFrameItem::RemoteFrameItem(QQuickItem* parent)
    : QQuickItem(parent)
{
    setFlag(ItemHasContents, true);
}

RemoteFrameItem::~RemoteFrameItem()
{
    reportShownScale(0);
}

void RemoteFrameItem::reportShownScale(double scale)
{
    if (m_mailbox)
        m_mailbox->setShownScale(this, scale);
}

void RemoteFrameItem::itemChange(ItemChange change, const ItemChangeData& value)
{
    // A hidden item or one without a window draws nothing: it no longer asks for a size. Shown
    // again, it asks when it next draws.
    if ((change == ItemVisibleHasChanged && !value.boolValue) || (change == ItemSceneChange && !value.window))
        reportShownScale(0);
    else if (change == ItemVisibleHasChanged)
        update();
    QQuickItem::itemChange(change, value);
}

void RemoteFrameItem::setFrame(const QImage& frame)
{
    if (frame.cacheKey() == m_frame.cacheKey())
        return;
    const QSize before = frameSize();
    m_frame = frame;
    m_frameDirty = true;
    update();
    emit frameChanged();
    if (frameSize() != before)
        emit frameSizeChanged();
}

void RemoteFrameItem::setMailbox(FrameMailbox* mailbox)
{
    if (mailbox == m_mailbox)
        return;
    disconnect(m_arrivals);
    disconnect(m_sizeChanges);
    reportShownScale(0);
    m_mailbox = mailbox;
    if (mailbox) {
        // A frame has arrived: draw again, and the render thread takes the newest one.
        m_arrivals = connect(mailbox, &FrameMailbox::framesArrived, this, [this] { update(); });
        m_sizeChanges = connect(mailbox, &FrameMailbox::frameSizeChanged, this, [this](QSize size) {
            setMailboxSize(size);
            update();
        });
    }
    m_frameDirty = true;
    setMailboxSize(mailbox ? mailbox->peek().size : QSize());
    update();
    emit mailboxChanged();
}

void RemoteFrameItem::setSourceRect(const QRect& rect)
{
    if (rect == m_sourceRect)
        return;
    const QSize before = frameSize();
    m_sourceRect = rect;
    update();
    emit sourceRectChanged();
    if (frameSize() != before)
        emit frameSizeChanged();
}

QSize RemoteFrameItem::pictureSize() const
{
    return m_mailbox ? m_mailboxSize : m_frame.size();
}

QSize RemoteFrameItem::frameSize() const
{
    const QRect picture(QPoint(0, 0), pictureSize());
    const QRect shown = m_sourceRect.isEmpty() ? picture : m_sourceRect.intersected(picture);
    return shown.isEmpty() ? picture.size() : shown.size();
}

void RemoteFrameItem::setMailboxSize(QSize size)
{
    if (size == m_mailboxSize)
        return;
    const QSize before = frameSize();
    m_mailboxSize = size;
    if (frameSize() != before)
        emit frameSizeChanged();
}

QSGNode* RemoteFrameItem::updatePaintNode(QSGNode* oldNode, UpdatePaintNodeData*)
{
    // The main thread waits while this runs: the item's own state is safe to read here.
    QImage picture = m_frame;
    QSize pictureSize = m_frame.size();
    bool dirty = m_frameDirty;
    if (m_mailbox) {
        const FrameMailbox::Frame newest = m_mailbox->newest();
        const bool software = window() != nullptr
            && window()->rendererInterface()->graphicsApi() == QSGRendererInterface::Software;
        picture = software ? opaqueView(newest.image) : newest.image;
        pictureSize = newest.size;
        dirty = dirty || newest.serial != m_uploadedSerial;
        m_uploadedSerial = newest.serial;
    }
    const QRect whole(QPoint(0, 0), pictureSize);
    QRect shown = m_sourceRect.isEmpty() ? whole : m_sourceRect.intersected(whole);
    if (shown.isEmpty())
        shown = whole;
    const auto rect = fittedImageRect(size(), shown.size());
    if (!rect || window() == nullptr || picture.isNull()) {
        reportShownScale(0);
        delete oldNode;
        m_frameDirty = true; // a later node needs the picture uploaded again
        return nullptr;
    }
    const qreal pixelRatio = window()->effectiveDevicePixelRatio();
    reportShownScale(rect->width() * pixelRatio / shown.width());

    auto* node = static_cast<FrameNode*>(oldNode);
    if (node == nullptr) {
        node = new FrameNode(window()->createImageNode());
        dirty = true;
    }
    if (dirty) {
        if (!node->updateTexture(picture)) {
            node->setTexture(window()->createTextureFromImage(picture));
            ++m_textureCount;
        }
        ++m_uploadCount;
    }
    m_frameDirty = false;
    // The shown part in the image's pixels, which are fewer than the picture's when it was made
    // at the size it is shown.
    const qreal toImageX = qreal(picture.width()) / pictureSize.width();
    const qreal toImageY = qreal(picture.height()) / pictureSize.height();
    const QRectF source(
        shown.x() * toImageX, shown.y() * toImageY, shown.width() * toImageX, shown.height() * toImageY);
    node->image()->setSourceRect(source);
    node->image()->setRect(pixelAlignedRect(*rect, source.size(), pixelRatio));
    return node;
}

} // namespace parlor
