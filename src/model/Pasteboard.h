#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <optional>

class QClipboard;

namespace parlor
{

// The name is the design's (the clipboard of the platform it was made for); here it wraps
// QClipboard.
// The general clipboard with a change count, which Linux clipboards do not keep: the count rises
// with every change notification of the clipboard and with every look that finds its content
// (formats and text) different from the last look, so a copy made by another program is seen
// even where no notification arrives. Without a GUI application there is no clipboard: nothing
// is ever read, writes are dropped, and the count stays where it is. Main thread only.
class Pasteboard final : public QObject
{
    Q_OBJECT

public:
    // The application's clipboard (none without a QGuiApplication).
    explicit Pasteboard(QObject* parent = nullptr);
    explicit Pasteboard(QClipboard* clipboard, QObject* parent = nullptr);

    // Looks at the content and returns the count after that look.
    qint64 changeCount();
    // The plain text on the clipboard; none when there is no text.
    std::optional<QString> text() const;
    // Replaces the content by `text` as plain text and returns the count after the write, which
    // already includes the write itself.
    qint64 writeText(const QString& text);

private:
    struct Content {
        QStringList formats;
        QString text;
        bool operator==(const Content&) const = default;
    };
    Content currentContent() const;

    QPointer<QClipboard> m_clipboard;
    qint64 m_count = 0;
    std::optional<Content> m_lastSeen;
};

} // namespace parlor
