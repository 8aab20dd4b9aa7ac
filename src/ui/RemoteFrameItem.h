#pragma once

#include "video/FrameMailbox.h"

#include <QImage>
#include <QPointer>
#include <QQuickItem>
#include <QRect>
#include <QSize>
#include <QtQml/qqmlregistration.h>

#include <atomic>

namespace parlor
{

// Shows a picture aspect-fitted and centred in its bounds, as a texture of the scene graph: the
// newest frame of a `mailbox` (the remote screen, read on the render thread when the scene is
// drawn, so frames never pass through the main thread), or a fixed `frame` (the cursor's
// image). `sourceRect` shows only that part of the picture (the primary monitor while others
// are detached); empty: all of it. A picture is uploaded once, when it changes, into the same
// texture while its size holds.
//
// The item tells its mailbox the scale it draws the picture at, and the mailbox converts decoded
// pictures at that size when the item takes them: the picture is then drawn pixel for pixel,
// where scaling it on every paint was most of what the software renderer spent on a large remote
// screen. `frameSize` and `sourceRect` stay in the picture's own pixels whatever size the image
// has.
class RemoteFrameItem : public QQuickItem
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QImage frame READ frame WRITE setFrame NOTIFY frameChanged)
    Q_PROPERTY(parlor::FrameMailbox* mailbox READ mailbox WRITE setMailbox NOTIFY mailboxChanged)
    Q_PROPERTY(QRect sourceRect READ sourceRect WRITE setSourceRect NOTIFY sourceRectChanged)
    Q_PROPERTY(QSize frameSize READ frameSize NOTIFY frameSizeChanged)

public:
    explicit RemoteFrameItem(QQuickItem* parent = nullptr);
    ~RemoteFrameItem() override;

    QImage frame() const { return m_frame; }
    void setFrame(const QImage& frame);
    FrameMailbox* mailbox() const { return m_mailbox; }
    void setMailbox(FrameMailbox* mailbox);
    QRect sourceRect() const { return m_sourceRect; }
    void setSourceRect(const QRect& rect);
    // The size of what is shown: the source rectangle within the picture, else the picture's.
    QSize frameSize() const;

    // How many pictures were handed to the scene graph, and how many textures were made for
    // them (one per size where the backend can update a texture in place); for tests.
    int uploadCount() const { return m_uploadCount; }
    int textureCount() const { return m_textureCount; }

signals:
    void frameChanged();
    void mailboxChanged();
    void sourceRectChanged();
    void frameSizeChanged();

protected:
    QSGNode* updatePaintNode(QSGNode* oldNode, UpdatePaintNodeData* data) override;
    void itemChange(ItemChange change, const ItemChangeData& value) override;

private:
    QSize pictureSize() const;
    void setMailboxSize(QSize size);
    void reportShownScale(double scale);

    QImage m_frame;
    QPointer<FrameMailbox> m_mailbox;
    QMetaObject::Connection m_arrivals;
    QMetaObject::Connection m_sizeChanges;
    QSize m_mailboxSize; // the newest frame's, as the mailbox last said on this thread
    QRect m_sourceRect;
    bool m_frameDirty = false;
    quint64 m_uploadedSerial = 0; // render thread
    std::atomic_int m_uploadCount = 0; // written on the render thread
    std::atomic_int m_textureCount = 0; // written on the render thread
};

} // namespace parlor
