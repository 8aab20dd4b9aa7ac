#include "model/Pasteboard.h"

#include "diagnostics/ViewerDiagnosticLog.h"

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

Pasteboard::SelectionRule platformRule(QClipboard* clipboard)
{
    return clipboard && QGuiApplication::platformName().startsWith(QLatin1String("wayland"))
        ? Pasteboard::SelectionRule::freshInputOnly
        : Pasteboard::SelectionRule::anyTime;
}

// The events that bring a Wayland client a new serial from the compositor (Qt's Wayland platform
// takes the pointer's entry's too).
bool bringsFreshSerial(QEvent::Type type)
{
    switch (type) {
    case QEvent::FocusIn:
    case QEvent::Enter:
    case QEvent::KeyPress:
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick:
    case QEvent::TouchBegin:
    case QEvent::TabletPress:
        return true;
    default:
        return false;
    }
}

} // namespace

Pasteboard::Pasteboard(QObject* parent)
    : Pasteboard(applicationClipboard(), parent)
{
}

Pasteboard::Pasteboard(QClipboard* clipboard, QObject* parent)
    : Pasteboard(clipboard, platformRule(clipboard), parent)
{
}

Pasteboard::Pasteboard(QClipboard* clipboard, SelectionRule rule, QObject* parent)
    : QObject(parent)
    , m_clipboard(clipboard)
    , m_rule(rule)
{
    if (m_clipboard) {
        connect(m_clipboard, &QClipboard::dataChanged, this, [this] {
            if (m_rule == SelectionRule::freshInputOnly) {
                if (m_writing)
                    return;
                // While the program's own copy is still held the notification is the
                // compositor's echo of it: another program's copy would have ended the hold.
                if (!m_clipboard->ownsClipboard())
                    m_changedSinceInput = true;
                // After a write the compositor's echo of it, its refusal and a later copy all
                // notify alike: the next look tells them apart by the content.
                if (m_write)
                    return;
            }
            ++m_count;
        });
        if (m_rule == SelectionRule::freshInputOnly)
            QCoreApplication::instance()->installEventFilter(this);
    }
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
    if (m_write && m_write->waiting) {
        // The clipboard as the write found it is no copy of the user's; anything else is a copy
        // newer than the text that waits, which then gives way to it.
        if (content == m_write->before) {
            m_lastSeen = std::move(content);
            return m_count;
        }
        diagLog(QStringLiteral("CLIPBOARD"), QStringLiteral("text_dropped reason=newer_copy"));
        m_write.reset();
    } else if (m_write) {
        // The write still held, or refused with the clipboard showing again what it held before,
        // which is older than the write: neither is a copy of the user's.
        if (content == m_write->written || content == m_write->before) {
            if (content != m_write->written && content != m_lastSeen)
                diagLog(QStringLiteral("CLIPBOARD"), QStringLiteral("text_refused"));
            m_lastSeen = std::move(content);
            return m_count;
        }
        m_write.reset();
    }
    if (content != m_lastSeen) {
        // A change the clipboard did not announce (or one it did: a change that was both
        // announced and seen here counts twice, which callers cannot tell from one).
        ++m_count;
        m_lastSeen = std::move(content);
        m_changedSinceInput = true;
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

void Pasteboard::setText(const QString& text)
{
    m_writing = true;
    m_clipboard->clear();
    m_clipboard->setText(text);
    m_writing = false;
}

qint64 Pasteboard::writeText(const QString& text)
{
    if (!m_clipboard)
        return m_count;
    if (m_rule == SelectionRule::anyTime) {
        m_clipboard->clear();
        m_clipboard->setText(text);
        // The write is no copy of the user's: its notifications are already counted above, and
        // its content is the last seen.
        m_lastSeen = currentContent();
        return m_count;
    }
    // A copy not looked at yet also tells that the clipboard changed since the last input.
    changeCount();
    Write write;
    write.text = text;
    write.before = currentContent();
    // Without the focus the program does not see other programs' copies: one may have come.
    write.refusalExpected = m_changedSinceInput || !QGuiApplication::focusWindow();
    if (m_changedSinceInput && QGuiApplication::focusWindow()) {
        // Another program's copy came since the last input, which the focus let this program see:
        // the compositor refuses a write with that input's serial.
        write.waiting = true;
        m_lastSeen = write.before;
        m_write = std::move(write);
        diagLog(QStringLiteral("CLIPBOARD"), QStringLiteral("text_waits_for_input"));
        return m_count;
    }
    setText(text);
    write.written = currentContent();
    m_lastSeen = write.written;
    m_write = std::move(write);
    return m_count;
}

bool Pasteboard::eventFilter(QObject* watched, QEvent* event)
{
    if (bringsFreshSerial(event->type()) && watched->isWindowType())
        takeFreshSerial();
    return false;
}

void Pasteboard::takeFreshSerial()
{
    m_changedSinceInput = false;
    if (!m_write || m_write->settled)
        return;
    m_write->settled = true;
    const Content content = currentContent();
    if (m_write->waiting) {
        // A later copy took the clipboard meanwhile: it wins, and the next look counts it.
        if (content != m_write->before)
            return;
        m_write->waiting = false;
        setText(m_write->text);
        m_write->written = currentContent();
        m_lastSeen = m_write->written;
        diagLog(QStringLiteral("CLIPBOARD"), QStringLiteral("text_set chars=%1").arg(m_write->text.size()));
        return;
    }
    const bool reverted = content == m_write->before && content != m_write->written;
    const bool heldOnlyHere = content == m_write->written && m_write->refusalExpected;
    // Any other content is a later copy, which wins; the next look counts it.
    if (!reverted && !heldOnlyHere)
        return;
    setText(m_write->text);
    m_write->written = currentContent();
    m_lastSeen = m_write->written;
    diagLog(QStringLiteral("CLIPBOARD"), QStringLiteral("text_set_again chars=%1").arg(m_write->text.size()));
}

} // namespace parlor
