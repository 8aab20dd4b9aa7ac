#pragma once

#include <QImage>
#include <QQuickItem>
#include <QSize>
#include <QtQml/qqmlregistration.h>

#include <atomic>

namespace parlor
{

// Shows the current remote frame aspect-fitted and centred in its bounds, as a texture of the
// scene graph. A frame is uploaded once, when it changes (told apart by the image's cache key,
// so setting the same frame again costs nothing); the scene graph scales it on every paint.
class RemoteFrameItem : public QQuickItem
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QImage frame READ frame WRITE setFrame NOTIFY frameChanged)
    Q_PROPERTY(QSize frameSize READ frameSize NOTIFY frameSizeChanged)

public:
    explicit RemoteFrameItem(QQuickItem* parent = nullptr);

    QImage frame() const { return m_frame; }
    void setFrame(const QImage& frame);
    QSize frameSize() const { return m_frame.size(); }

    // How many frames were handed to the scene graph; for tests of the upload-once rule.
    int uploadCount() const { return m_uploadCount; }

signals:
    void frameChanged();
    void frameSizeChanged();

protected:
    QSGNode* updatePaintNode(QSGNode* oldNode, UpdatePaintNodeData* data) override;

private:
    QImage m_frame;
    bool m_frameDirty = false;
    std::atomic_int m_uploadCount = 0; // written on the render thread
};

} // namespace parlor
