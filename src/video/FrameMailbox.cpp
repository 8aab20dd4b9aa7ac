#include "video/FrameMailbox.h"

#include <QThread>

namespace parlor
{

FrameMailbox::FrameMailbox(QObject* parent)
    : QObject(parent)
{
}

bool FrameMailbox::post(QImage image)
{
    return put(std::move(image), false);
}

void FrameMailbox::replace(QImage image)
{
    put(std::move(image), true);
}

bool FrameMailbox::put(QImage image, bool evenIfClosed)
{
    if (image.isNull()) {
        clear();
        return true;
    }
    std::function<void(const QImage&)> sink;
    {
        std::lock_guard lock(m_mutex);
        if (!m_open && !evenIfClosed)
            return false;
        if (m_serial > m_readSerial && !m_image.isNull())
            ++m_counts.replacedUnread;
        m_image = image;
        ++m_serial;
        ++m_counts.posted;
        ++m_arrivedSinceNotification;
        sink = m_sink;
    }
    if (sink)
        sink(image);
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
    return { m_image, m_serial };
}

FrameMailbox::Frame FrameMailbox::peek() const
{
    std::lock_guard lock(m_mutex);
    return { m_image, m_serial };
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
        size = m_image.size();
    }
    if (size != m_notifiedSize) {
        m_notifiedSize = size;
        Q_EMIT frameSizeChanged(size);
    }
    if (arrived > 0)
        Q_EMIT framesArrived(arrived);
}

} // namespace parlor
