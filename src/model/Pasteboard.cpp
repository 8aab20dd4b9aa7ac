#include "model/Pasteboard.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>

namespace parlor
{

namespace
{

QClipboard* applicationClipboard()
{
    return qobject_cast<QGuiApplication*>(QCoreApplication::instance()) ? QGuiApplication::clipboard()
                                                                        : nullptr;
}

} // namespace

Pasteboard::Pasteboard(QObject* parent)
    : Pasteboard(applicationClipboard(), parent)
{
}

Pasteboard::Pasteboard(QClipboard* clipboard, QObject* parent)
    : QObject(parent)
    , m_clipboard(clipboard)
{
    if (m_clipboard)
        connect(m_clipboard, &QClipboard::dataChanged, this, [this] { ++m_count; });
    m_lastSeen = currentContent();
}

Pasteboard::Content Pasteboard::currentContent() const
{
    if (!m_clipboard)
        return {};
    const QMimeData* data = m_clipboard->mimeData();
    if (!data)
        return {};
    return { data->formats(), data->hasText() ? data->text() : QString() };
}

qint64 Pasteboard::changeCount()
{
    Content content = currentContent();
    if (content != m_lastSeen) {
        // A change the clipboard did not announce (or one it did: a change that was both
        // announced and seen here counts twice, which callers cannot tell from one).
        ++m_count;
        m_lastSeen = std::move(content);
    }
    return m_count;
}

std::optional<QString> Pasteboard::text() const
{
    if (!m_clipboard)
        return std::nullopt;
    const QMimeData* data = m_clipboard->mimeData();
    if (!data || !data->hasText())
        return std::nullopt;
    return data->text();
}

qint64 Pasteboard::writeText(const QString& text)
{
    if (!m_clipboard)
        return m_count;
    m_clipboard->clear();
    m_clipboard->setText(text);
    // The write is no copy of the user's: its notifications are already counted above, and its
    // content is the last seen.
    m_lastSeen = currentContent();
    return m_count;
}

} // namespace parlor
