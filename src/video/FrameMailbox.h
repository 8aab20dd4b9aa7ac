#pragma once

#include <QImage>
#include <QObject>
#include <QSize>

#include <functional>
#include <mutex>

namespace parlor
{

// The newest remote frame, between whoever produces frames (the video decoder on its thread,
// the direct track's renderer on its own) and whoever shows them (the remote-screen items, read
// on the render thread). A frame posted while another still waits unread replaces it: a slow
// reader always gets the newest picture and nothing queues up. The owner on the mailbox's own
// thread hears only events (the size changed, so many frames arrived), never the images.
//
// Producers are refused while the mailbox is closed (outside a connected session): frames still
// in flight from a session that ended must not show up after it.
class FrameMailbox : public QObject
{
    Q_OBJECT

public:
    struct Frame {
        QImage image;
        quint64 serial = 0; // grows with every post and clear; 0: nothing was ever posted
    };

    explicit FrameMailbox(QObject* parent = nullptr);

    // Any thread: the producers' way in (decoder, direct-track renderer). The image must stay
    // unchanged while it is shared (QImage's copy on write keeps it so). The sink, if any, sees
    // it on the calling thread. Returns false when the mailbox is closed and the frame was
    // dropped. A null image clears.
    bool post(QImage image);

    // Any thread: the owner's own setting, taken also while closed.
    void replace(QImage image);

    // Any thread: no frame from now on until the next post.
    void clear();

    // Any thread. A closed mailbox refuses the producers' posts and keeps its picture.
    void setOpen(bool open);
    bool isOpen() const;

    // Any thread, typically the render thread: the newest frame, counted as shown.
    Frame newest();
    // The same without counting it shown.
    Frame peek() const;

    // Counters since the mailbox was made: frames taken in, frames read, frames replaced unread.
    struct Counts {
        quint64 posted = 0;
        quint64 shown = 0;
        quint64 replacedUnread = 0;
    };
    Counts counts() const;

    // Called with every frame taken in, on the posting thread (the recording is fed this way);
    // empty to stop. The sink must not call back into the mailbox.
    void setSink(std::function<void(const QImage&)> sink);

Q_SIGNALS:
    // On the mailbox's thread, coalesced: `count` frames arrived since the last emission.
    void framesArrived(int count);
    // On the mailbox's thread: the size of the newest frame changed (an empty size once cleared).
    void frameSizeChanged(QSize size);

private:
    bool put(QImage image, bool evenIfClosed);
    void scheduleNotification();
    void notify();

    mutable std::mutex m_mutex;
    QImage m_image;
    quint64 m_serial = 0;
    quint64 m_readSerial = 0;
    bool m_open = true;
    bool m_notificationPending = false;
    int m_arrivedSinceNotification = 0;
    Counts m_counts;
    std::function<void(const QImage&)> m_sink;
    QSize m_notifiedSize { 0, 0 }; // only on the mailbox's thread
};

} // namespace parlor
