#include "video/FrameMailbox.h"

#include "core/Uptime.h"

#include <QThread>

#include <algorithm>
#include <cmath>

namespace parlor
{

FrameMailbox::FrameMailbox(QObject* parent)
    : QObject(parent)
{
}

namespace
{

QImage atOwnSize(const FrameMailbox::Picture& picture)
{
    if (!picture.full.isNull())
        return picture.full;
    if (picture.image.size() == picture.size)
        return picture.image;
    return picture.image.scaled(picture.size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
}

} // namespace

bool FrameMailbox::post(QImage image)
{
    return put({ std::move(image), {}, {} }, false);
}

bool FrameMailbox::post(Picture picture)
{
    return put(std::move(picture), false);
}

bool FrameMailbox::post(std::shared_ptr<DecodedPicture> picture)
{
    if (!picture)
        return false;
    const QSize size = picture->size();
    if (size.isEmpty())
        return false;
    std::function<void(const QImage&)> sink;
    {
        std::lock_guard lock(m_mutex);
        if (!m_open)
            return false;
        sink = m_sink;
    }
    // The sink (the recording) takes every picture at its own size; the screens may then take
    // the same image when they show it at that size.
    QImage full;
    if (sink) {
        full = convert(*picture, {});
        if (full.isNull())
            return false;
    }
    {
        std::lock_guard lock(m_mutex);
        if (!m_open)
            return false;
        if (m_serial > m_readSerial && (!m_image.isNull() || m_decoded))
            ++m_counts.replacedUnread;
        m_decoded = std::move(picture);
        m_size = size;
        m_full = full;
        ++m_serial;
        ++m_counts.posted;
        ++m_arrivedSinceNotification;
        sink = m_sink;
    }
    if (sink && !full.isNull())
        sink(full);
    scheduleNotification();
    return true;
}

QImage FrameMailbox::convert(DecodedPicture& picture, QSize size)
{
    const double started = uptimeSeconds();
    QImage image = picture.convert(size);
    const double ms = (uptimeSeconds() - started) * 1000.0;
    std::lock_guard lock(m_mutex);
    ++m_counts.converted;
    m_counts.conversionMs += ms;
    return image;
}

void FrameMailbox::replace(QImage image)
{
    put({ std::move(image), {}, {} }, true);
}

bool FrameMailbox::put(Picture picture, bool evenIfClosed)
{
    if (picture.image.isNull()) {
        clear();
        return true;
    }
    if (picture.size.isEmpty())
        picture.size = picture.image.size();
    if (picture.full.size() != picture.size)
        picture.full = QImage();
    std::function<void(const QImage&)> sink;
    {
        std::lock_guard lock(m_mutex);
        if (!m_open && !evenIfClosed)
            return false;
        if (m_serial > m_readSerial && (!m_image.isNull() || m_decoded))
            ++m_counts.replacedUnread;
        m_decoded.reset();
        m_image = picture.image;
        m_size = picture.size;
        m_full = picture.full;
        ++m_serial;
        ++m_counts.posted;
        ++m_arrivedSinceNotification;
        sink = m_sink;
    }
    // The sink (the recording) takes every picture at its own size; the producer made it so when
    // it asked, and only a sink set since then gets a scaled-up stand-in.
    if (sink)
        sink(atOwnSize(picture));
    scheduleNotification();
    return true;
}

void FrameMailbox::clear()
{
    {
        std::lock_guard lock(m_mutex);
        if (m_image.isNull() && !m_decoded && m_full.isNull())
            return;
        m_decoded.reset();
        m_image = QImage();
        m_size = QSize(0, 0);
        m_full = QImage();
        ++m_serial;
        m_readSerial = m_serial;
    }
    scheduleNotification();
}

void FrameMailbox::setOpen(bool open)
{
    std::lock_guard lock(m_mutex);
    m_open = open;
}

bool FrameMailbox::isOpen() const
{
    std::lock_guard lock(m_mutex);
    return m_open;
}

FrameMailbox::Frame FrameMailbox::newest()
{
    std::lock_guard converting(m_convertMutex);
    std::unique_lock lock(m_mutex);
    Frame frame { m_image, m_serial, m_size };
    if (const std::shared_ptr<DecodedPicture> decoded = m_decoded) {
        const QSize shown = shownSize(m_size);
        QImage image = m_full.size() == shown ? m_full : QImage();
        if (image.isNull()) {
            lock.unlock();
            image = convert(*decoded, shown);
            lock.lock();
        }
        // One that cannot be converted leaves the picture before it on the screen.
        if (!image.isNull())
            frame.image = image;
        // Replaced while it was converted: this one is shown under its own serial, and the newer
        // one stays unread for the next draw.
        if (m_decoded == decoded) {
            m_decoded.reset();
            m_image = frame.image;
        }
    }
    if (frame.serial > m_readSerial) {
        m_readSerial = frame.serial;
        if (!frame.image.isNull())
            ++m_counts.shown;
    }
    return frame;
}

FrameMailbox::Frame FrameMailbox::peek() const
{
    std::lock_guard lock(m_mutex);
    // A decoded picture the sink had converted is already there at its own size.
    return { m_decoded && !m_full.isNull() ? m_full : m_image, m_serial, m_size };
}

QImage FrameMailbox::picture()
{
    Picture newest;
    std::shared_ptr<DecodedPicture> decoded;
    {
        std::lock_guard lock(m_mutex);
        newest = { m_image, m_size, m_full };
        decoded = m_decoded;
    }
    // The sink's copy is the newest picture at its own size; without one, a decoded picture that
    // waits is newer than any image a screen took before it.
    if (!newest.full.isNull())
        return newest.full;
    if (decoded)
        return convert(*decoded, {});
    return newest.image.isNull() ? QImage() : atOwnSize(newest);
}

void FrameMailbox::setShownScale(const void* viewer, double scale)
{
    std::lock_guard lock(m_mutex);
    if (scale > 0 && std::isfinite(scale))
        m_shownScales[viewer] = scale;
    else
        m_shownScales.erase(viewer);
}

QSize FrameMailbox::shownSize(QSize picture) const
{
    double scale = 0;
    for (const auto& [viewer, shown] : m_shownScales)
        scale = std::max(scale, shown);
    if (scale <= 0 || scale >= 1 || picture.isEmpty())
        return picture;
    return QSize(std::clamp(int(std::lround(picture.width() * scale)), 1, picture.width()),
        std::clamp(int(std::lround(picture.height() * scale)), 1, picture.height()));
}

FrameMailbox::Request FrameMailbox::request(QSize picture) const
{
    std::lock_guard lock(m_mutex);
    const QSize shown = shownSize(picture);
    return { shown, m_sink && shown != picture };
}

FrameMailbox::Counts FrameMailbox::counts() const
{
    std::lock_guard lock(m_mutex);
    return m_counts;
}

void FrameMailbox::setSink(std::function<void(const QImage&)> sink)
{
    std::lock_guard lock(m_mutex);
    m_sink = std::move(sink);
}

void FrameMailbox::scheduleNotification()
{
    if (QThread::currentThread() == thread()) {
        notify(); // the owner's own posts and clears take effect at once
        return;
    }
    {
        std::lock_guard lock(m_mutex);
        if (m_notificationPending)
            return;
        m_notificationPending = true;
    }
    QMetaObject::invokeMethod(this, &FrameMailbox::notify, Qt::QueuedConnection);
}

void FrameMailbox::notify()
{
    int arrived = 0;
    QSize size;
    {
        std::lock_guard lock(m_mutex);
        m_notificationPending = false;
        arrived = std::exchange(m_arrivedSinceNotification, 0);
        size = m_size;
    }
    if (size != m_notifiedSize) {
        m_notifiedSize = size;
        Q_EMIT frameSizeChanged(size);
    }
    if (arrived > 0)
        Q_EMIT framesArrived(arrived);
}

} // namespace parlor
