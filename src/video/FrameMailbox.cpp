#include "video/FrameMailbox.h"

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
        if (m_serial > m_readSerial && !m_image.isNull())
            ++m_counts.replacedUnread;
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
        if (m_image.isNull())
            return;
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
    std::lock_guard lock(m_mutex);
    if (m_serial > m_readSerial) {
        m_readSerial = m_serial;
        if (!m_image.isNull())
            ++m_counts.shown;
    }
    return { m_image, m_serial, m_size };
}

FrameMailbox::Frame FrameMailbox::peek() const
{
    std::lock_guard lock(m_mutex);
    return { m_image, m_serial, m_size };
}

QImage FrameMailbox::picture() const
{
    Picture newest;
    {
        std::lock_guard lock(m_mutex);
        newest = { m_image, m_size, m_full };
    }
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

FrameMailbox::Request FrameMailbox::request(QSize picture) const
{
    std::lock_guard lock(m_mutex);
    Request request { picture, static_cast<bool>(m_sink) };
    double scale = 0;
    for (const auto& [viewer, shown] : m_shownScales)
        scale = std::max(scale, shown);
    if (scale <= 0 || scale >= 1 || picture.isEmpty())
        return { picture, false };
    request.shown = QSize(std::clamp(int(std::lround(picture.width() * scale)), 1, picture.width()),
        std::clamp(int(std::lround(picture.height() * scale)), 1, picture.height()));
    if (request.shown == picture)
        request.full = false;
    return request;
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
