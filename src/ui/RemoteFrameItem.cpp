#include "ui/RemoteFrameItem.h"

#include "ui/ImageGeometry.h"

#include <QQuickWindow>
#include <QSGImageNode>
#include <QSGTexture>

#include <memory>

namespace parlor
{

namespace
{

// Owns the texture of the current frame; the image node under it only draws it. Replacing the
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
    QSGImageNode* image() const { return m_image; }

private:
    QSGImageNode* m_image; // a child: deleted with this node
    std::unique_ptr<QSGTexture> m_texture;
};

} // namespace

RemoteFrameItem::RemoteFrameItem(QQuickItem* parent)
    : QQuickItem(parent)
{
    setFlag(ItemHasContents, true);
}

void RemoteFrameItem::setFrame(const QImage& frame)
{
    if (frame.cacheKey() == m_frame.cacheKey())
        return;
    const bool sizeChanged = frame.size() != m_frame.size();
    m_frame = frame;
    m_frameDirty = true;
    update();
    emit frameChanged();
    if (sizeChanged)
        emit frameSizeChanged();
}

QSGNode* RemoteFrameItem::updatePaintNode(QSGNode* oldNode, UpdatePaintNodeData*)
{
    const auto rect = fittedImageRect(size(), m_frame.size());
    if (!rect || window() == nullptr) {
        delete oldNode;
        m_frameDirty = true; // a later node needs the frame uploaded again
        return nullptr;
    }
    auto* node = static_cast<FrameNode*>(oldNode);
    if (node == nullptr) {
        node = new FrameNode(window()->createImageNode());
        m_frameDirty = true;
    }
    if (m_frameDirty) {
        node->setTexture(window()->createTextureFromImage(m_frame));
        m_frameDirty = false;
        ++m_uploadCount;
    }
    node->image()->setRect(*rect);
    return node;
}

} // namespace parlor
