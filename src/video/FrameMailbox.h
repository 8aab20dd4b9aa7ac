#pragma once

#include "video/DecodedPicture.h"

#include <QImage>
#include <QObject>
#include <QSize>

#include <functional>
#include <map>
#include <memory>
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
//
// The screens say at what scale they show the picture, and a decoded picture is converted at that
// size: drawing a large picture scaled on every paint costs the software renderer far more than
// scaling it once while converting. Sizes, input and layout still go by the picture's own size.
//
// A decoded picture is converted when a screen first takes it, on that screen's thread, once
// however many screens take it; one replaced before any screen took it is never converted.
class FrameMailbox : public QObject
{
    Q_OBJECT

public:
    // A picture as posted: `image` at the size the screens show it, `size` the picture's own (an
    // empty size: the image's). `full`: the same picture at its own size, when the sink wanted it
    // and `image` is smaller; else null.
    struct Picture {
        QImage image;
        QSize size;
        QImage full;
    };
    struct Frame {
        QImage image; // at most `size`: smaller when the screens show it smaller
        quint64 serial = 0; // grows with every post and clear; 0: nothing was ever posted
        QSize size { 0, 0 }; // the picture's own size; 0x0 while there is none
    };
    // What a producer is asked for, for a picture of a given size.
    struct Request {
        QSize shown; // the size to make the image at
        bool full = false; // a copy at the picture's own size for the sink too
    };

    explicit FrameMailbox(QObject* parent = nullptr);

    // Any thread: the producers' way in (decoder, direct-track renderer). The image must stay
    // unchanged while it is shared (QImage's copy on write keeps it so). The sink, if any, sees
    // it on the calling thread. Returns false when the mailbox is closed and the frame was
    // dropped. A null image clears.
    bool post(QImage image);
    bool post(Picture picture);
    // A decoded picture, converted when a screen takes it. The sink, if any, gets it converted at
    // its own size on the calling thread.
    bool post(std::shared_ptr<DecodedPicture> picture);

    // Any thread: the owner's own setting, taken also while closed.
    void replace(QImage image);

    // Any thread: no frame from now on until the next post.
    void clear();

    // Any thread. A closed mailbox refuses the producers' posts and keeps its picture.
    void setOpen(bool open);
    bool isOpen() const;

    // Any thread, typically the render thread: the newest frame, counted as shown; a decoded
    // picture is converted here, at the size the screens show it.
    Frame newest();
    // The same without counting it shown and without converting: while a decoded picture waits
    // unconverted (and the sink did not have it converted), `image` is still the one before it;
    // `serial` and `size` are the newest's.
    Frame peek() const;
    // The newest picture at its own size: as posted when it was (a decoded one converted at its
    // own size), else the shown image scaled up (a stand-in until the sink's first picture, for
    // whoever starts the sink from it).
    QImage picture();

    // Any thread, typically the render thread: `viewer` draws the picture at `scale` device
    // pixels per picture pixel; 0 when it draws nothing. Forget a viewer before it goes away.
    void setShownScale(const void* viewer, double scale);
    // Any thread: the size a picture is converted at for the screens (the largest scale any
    // viewer draws at, never above the picture's own size nor below one pixel; the picture's own
    // size while nobody draws), and whether the sink needs it at its own size as well.
    Request request(QSize picture) const;

    // Counters since the mailbox was made: frames taken in, frames read, frames replaced unread,
    // decoded pictures converted and the time that took.
    struct Counts {
        quint64 posted = 0;
        quint64 shown = 0;
        quint64 replacedUnread = 0;
        quint64 converted = 0;
        double conversionMs = 0;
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
    bool put(Picture picture, bool evenIfClosed);
    QImage convert(DecodedPicture& picture, QSize size);
    QSize shownSize(QSize picture) const; // with m_mutex held
    void scheduleNotification();
    void notify();

    std::mutex m_convertMutex; // one conversion for the screens at a time: the others then find it made
    mutable std::mutex m_mutex;
    QImage m_image;
    std::shared_ptr<DecodedPicture> m_decoded; // the newest picture, while nobody converted it
    QSize m_size { 0, 0 };
    QImage m_full;
    std::map<const void*, double> m_shownScales;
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
