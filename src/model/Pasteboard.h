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
    // When the desktop lets a program take the clipboard.
    enum class SelectionRule {
        // At any time (X11).
        anyTime,
        // Only with the serial of an input event newer than the current copy's (Wayland): a
        // write made after another program took the clipboard since this program's last focus
        // or input event is refused. Some compositors then cancel the write (the clipboard shows
        // again what it held before); others keep silent (Qt still shows the write as held).
        freshInputOnly,
    };

    // The application's clipboard (none without a QGuiApplication), under the rule of the
    // platform it runs on.
    explicit Pasteboard(QObject* parent = nullptr);
    explicit Pasteboard(QClipboard* clipboard, QObject* parent = nullptr);
    Pasteboard(QClipboard* clipboard, SelectionRule rule, QObject* parent = nullptr);

    // Looks at the content and returns the count after that look.
    qint64 changeCount();
    // The plain text on the clipboard; none when there is no text.
    std::optional<QString> text() const;
    // Replaces the content by `text` as plain text and returns the count after the write, which
    // already includes the write itself. Under `freshInputOnly` a write the compositor refuses
    // is set again, once, on the next focus or input event of the program's windows (which
    // carries a fresh serial), unless a later copy took the clipboard meanwhile; the content the
    // refusal left (what the clipboard held before) never raises the count. A write that is sure
    // to be refused (the program has the focus and saw another program's copy since its last
    // input) is not made at all but waits for that event: made, the toolkit would go on showing
    // it as held and hide every later copy. A copy made while it waits wins: the text is dropped.
    qint64 writeText(const QString& text);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    struct Content {
        QStringList formats;
        QString text;
        bool operator==(const Content&) const = default;
    };
    // The last write, until a copy with other content follows it.
    struct Write {
        QString text;
        Content before; // what the clipboard held just before
        Content written; // what it held just after
        bool refusalExpected = false; // another program took the clipboard since the last input
        bool settled = false; // a focus or input event came after it (and set it again if due)
        bool waiting = false; // not made yet: it waits for a fresh serial
    };
    Content currentContent() const;
    void setText(const QString& text);
    // A focus or input event of the program's windows: the next write carries a fresh serial.
    void takeFreshSerial();

    QPointer<QClipboard> m_clipboard;
    SelectionRule m_rule = SelectionRule::anyTime;
    qint64 m_count = 0;
    std::optional<Content> m_lastSeen;
    std::optional<Write> m_write; // freshInputOnly only
    bool m_writing = false;
    // Under freshInputOnly: the clipboard changed (or may have) since the last focus or input
    // event.
    bool m_changedSinceInput = true;
};

} // namespace parlor
