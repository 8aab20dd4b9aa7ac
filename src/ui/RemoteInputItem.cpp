/*
 * Turns Qt's mouse, wheel, key and drop events into input signals in an order the remote computer
 * can follow. Pointer handlers map a position to an image point and keep track of the held
 * buttons. Key handlers first settle what the desktop took, then give modifiers to m_modifiers,
 * which holds them back, and record other keys in m_heldKeys. Presses, releases and wheel turns
 * leave through send, which puts the held-back modifiers ahead of them, while pointer moves are
 * emitted directly. The records of held buttons and keys are what let an up be sent only after its
 * down.
 */
#include "ui/RemoteInputItem.h"

#include "core/Clock.h"

#include "diagnostics/ViewerDiagnosticLog.h"
#include "ui/DesktopKeyGrabs.h"
#include "ui/InputEvents.h"
#include "ui/KeyMapping.h"
#include "ui/LocalFileUrls.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>
#include <QQuickWindow>

#include <algorithm>
#include <initializer_list>
#include <utility>

namespace parlor
{

namespace
{

QString buttonName(Qt::MouseButton button)
{
    switch (button) {
    case Qt::LeftButton:
        return QStringLiteral("left");
    case Qt::RightButton:
        return QStringLiteral("right");
    default:
        // The side buttons land here too and reach the remote computer as the middle one.
        return QStringLiteral("middle");
    }
}

KeyFlags flagsOf(Qt::KeyboardModifiers modifiers)
{
    // The values go by position: alt, control, shift. Meta is not among them, so
    // catchUpWithTheKeyboard passes it separately.
    return KeyFlags { modifiers.testFlag(Qt::AltModifier), modifiers.testFlag(Qt::ControlModifier),
        modifiers.testFlag(Qt::ShiftModifier) };
}

// A key is known by its place on the keyboard where the platform tells it: Qt names the key that
// Shift+1 pressed and the one released after Shift went up differently.
auto sameKeyAs(const KeyStroke& stroke)
{
    // The stroke is captured by copy, as the caller's reference may be gone when the test runs. A
    // stroke without a scan code matches only held keys that have none either, by their Qt key.
    return [stroke](const auto& held) {
        return stroke.scanCode != 0 ? held.scanCode == stroke.scanCode
                                    : held.scanCode == 0 && held.qtKey == stroke.qtKey;
    };
}

// Trackpads report pixels; a pixel of scrolling counts as a tenth of a wheel notch.
constexpr double wheelUnitsPerPixel = 12;

} // namespace

RemoteInputItem::RemoteInputItem(QQuickItem* parent)
    : QQuickItem(parent)
    , m_clock(&Clock::system())
{
    setAcceptedMouseButtons(Qt::AllButtons);
    setAcceptHoverEvents(true);
    setFlag(ItemAcceptsDrops, true);
    setFlag(ItemIsFocusScope, false);
    connect(&DesktopKeyGrabs::instance(), &DesktopKeyGrabs::keyboardTaken, this,
        [this](WId taken, quint64 afterKeyTime) {
            // The signal comes from a shared instance, so a view reacts only if it has the focus
            // and the taken window is its own. The key time is kept for keys from before the grab
            // that are still to be delivered.
            if (hasActiveFocus() && window() && window()->winId() == taken) {
                m_modifiers.keyTakenLocally();
                m_keyboardWasTaken = true;
                m_grabAfterKeyTime = afterKeyTime;
            }
        });
}

void RemoteInputItem::setClock(Clock* clock)
{
    // The clock is borrowed, not owned: one handed in must outlive its use here. Null goes back to
    // the system clock.
    m_clock = clock ? clock : &Clock::system();
}

void RemoteInputItem::setImageSize(QSizeF size)
{
    if (size == m_imageSize)
        return;
    m_imageSize = size;
    emit imageSizeChanged();
}

std::optional<QPointF> RemoteInputItem::imagePoint(QPointF position) const
{
    // Empty outside the image. For example, a 200x100 image in a 400x400 item is shown from y 100
    // to 300: the position (200, 200) gives (0.5, 0.5), and (200, 50) gives nothing.
    return normalizedImagePoint(size(), m_imageSize, position);
}

std::optional<QPointF> RemoteInputItem::pointerPoint(QPointF position) const
{
    if (m_heldButtons != Qt::NoButton)
        return clampedImagePoint(size(), m_imageSize, position);
    return imagePoint(position);
}

void RemoteInputItem::mousePressEvent(QMouseEvent* event)
{
    // Accepted even beside the image, so that the press still takes the focus and goes to nothing
    // underneath.
    event->accept();
    forceActiveFocus(Qt::MouseFocusReason);
    catchUpWithTheKeyboard(event->modifiers());
    const Qt::MouseButton button = event->button();
    if (button == Qt::NoButton || m_heldButtons.testFlag(button))
        return;
    const QPointF position = event->position();
    m_lastPosition = position;
    // Asked before this button counts as held: a first press outside the image is refused, but
    // with another button already down the point is clamped to the edge.
    const auto point = pointerPoint(position);
    if (!point)
        return;
    m_heldButtons |= button;
    m_lastHeldPoint = *point;
    send(mouseButtonInput(InputEventType::mouseDown, *point, buttonName(button)));
}

void RemoteInputItem::mouseMoveEvent(QMouseEvent* event)
{
    event->accept();
    pointerMoved(event->position());
}

void RemoteInputItem::hoverMoveEvent(QHoverEvent* event)
{
    event->accept();
    pointerMoved(event->position());
}

void RemoteInputItem::pointerMoved(QPointF position)
{
    // The same position can arrive as both a hover and a mouse move; only a change goes on.
    if (m_lastPosition == position)
        return;
    m_lastPosition = position;
    const double now = m_clock->uptimeSeconds();
    // Moves at 1.000, 1.010 and 1.020 s send the first and third: the second is only 0.010 s after
    // the last one let through, and being dropped it does not restart the interval.
    if (now - m_lastMoveTime < moveInterval)
        return;
    m_lastMoveTime = now;
    const auto point = pointerPoint(position);
    if (!point)
        return;
    if (m_heldButtons != Qt::NoButton)
        m_lastHeldPoint = *point;
    // Emitted without send, so that moving the pointer does not push out a modifier that is still
    // held back.
    emit input(mouseMoveInput(*point));
}

void RemoteInputItem::mouseReleaseEvent(QMouseEvent* event)
{
    event->accept();
    const Qt::MouseButton button = event->button();
    if (!m_heldButtons.testFlag(button))
        return; // pressed outside the image: the remote never saw it go down
    // Clamped whatever the position, as the pointer may have left the image during the drag. If
    // there is no point at all, the last held one is used.
    const auto point = clampedImagePoint(size(), m_imageSize, event->position());
    m_heldButtons &= ~Qt::MouseButtons(button);
    if (point)
        m_lastHeldPoint = *point;
    m_lastPosition = event->position();
    send(mouseButtonInput(InputEventType::mouseUp, m_lastHeldPoint, buttonName(button)));
}

void RemoteInputItem::mouseDoubleClickEvent(QMouseEvent* event)
{
    // The second press of a double click arrives as a press of its own; the remote computer
    // makes its own double click out of the two.
    event->accept();
}

void RemoteInputItem::mouseUngrabEvent()
{
    // Another item or a popup took the mouse while a button was down: its release will never
    // come here, so release it now where the pointer was last seen.
    releaseHeldButtons();
}

void RemoteInputItem::releaseHeldButtons()
{
    // All go up at the same last held point, in this order: with left and right down, left is
    // released first.
    for (Qt::MouseButton button : { Qt::LeftButton, Qt::RightButton, Qt::MiddleButton, Qt::BackButton,
             Qt::ForwardButton, Qt::TaskButton, Qt::ExtraButton4 }) {
        if (!m_heldButtons.testFlag(button))
            continue;
        m_heldButtons &= ~Qt::MouseButtons(button);
        send(mouseButtonInput(InputEventType::mouseUp, m_lastHeldPoint, buttonName(button)));
    }
    m_heldButtons = Qt::NoButton;
}

void RemoteInputItem::wheelEvent(QWheelEvent* event)
{
    event->accept();
    // Not pointerPoint: a wheel turn beside the image is ignored even while a button is held.
    const auto point = imagePoint(event->position());
    if (!point)
        return;
    // Pixels win where the device reports them: 10 pixels make 120 units, the same as one wheel
    // notch in angleDelta.
    const double units = event->pixelDelta().isNull() ? double(event->angleDelta().y())
                                                      : event->pixelDelta().y() * wheelUnitsPerPixel;
    if (const auto delta = m_wheel.add(units))
        send(mouseWheelInput(*point, *delta));
}

void RemoteInputItem::keyPressEvent(QKeyEvent* event)
{
    event->accept();
    // Must come before the catch-up, which acts on the flag this may set.
    noticeGrabBefore(*event);
    catchUpWithTheKeyboard(event->modifiers());
    const KeyStroke key = KeyStroke::from(*event);
    const KeyFlags flags = flagsOf(event->modifiers());
    if (const auto modifier = modifierKeyOf(key)) {
        m_modifiers.press(*modifier, key.scanCode, flags);
        return;
    }
    // pasteFiles comes last because it emits the files. With no local files on the clipboard,
    // Ctrl+V goes on as an ordinary key. After a paste the V is not in m_heldKeys, so its release
    // is dropped too.
    if (flags.control && event->key() == Qt::Key_V && pasteFiles()) {
        m_modifiers.keyTakenLocally(); // the V was ours: the Ctrl tap is not the remote's
        return;
    }
    const auto code = windowsVirtualKeyCode(key);
    if (!code)
        return;
    // Auto-repeat sends more key-downs but keeps a single entry, matching the single release to
    // come.
    if (std::none_of(m_heldKeys.cbegin(), m_heldKeys.cend(), sameKeyAs(key)))
        m_heldKeys.append(HeldKey { key.scanCode, key.qtKey, *code });
    send(keyInput(InputEventType::keyDown, *code, flags));
}

void RemoteInputItem::keyReleaseEvent(QKeyEvent* event)
{
    event->accept();
    if (event->isAutoRepeat())
        return; // a held key repeats as further key-downs only
    noticeGrabBefore(*event);
    catchUpWithTheKeyboard(event->modifiers());
    const KeyStroke key = KeyStroke::from(*event);
    const KeyFlags flags = flagsOf(event->modifiers());
    if (const auto modifier = modifierKeyOf(key)) {
        for (const InputPayload& payload : m_modifiers.release(*modifier, key.scanCode, flags))
            emit input(payload);
        return;
    }
    // A key that went down before this view had the keys, or that the desktop took, never
    // reached the remote computer.
    const auto held = std::find_if(m_heldKeys.cbegin(), m_heldKeys.cend(), sameKeyAs(key));
    if (held == m_heldKeys.cend())
        return;
    // Copied before the erase invalidates the iterator. The code sent is the one that went down,
    // even if the release names the key differently.
    const int code = held->code;
    m_heldKeys.erase(held);
    send(keyInput(InputEventType::keyUp, code, flags));
}

// With a stored time of 5000, an event stamped 5000 or less changes nothing; one stamped 5010
// clears the time, so this marks each stored grab once.
void RemoteInputItem::noticeGrabBefore(const QKeyEvent& event)
{
    // The grab was heard before the keys that came ahead of it (a modifier pressed for the
    // desktop's binding): the first key from after it marks what was held back then.
    if (!m_grabAfterKeyTime || event.timestamp() <= *m_grabAfterKeyTime)
        return;
    m_grabAfterKeyTime.reset();
    m_modifiers.keyTakenLocally();
    m_keyboardWasTaken = true;
}

void RemoteInputItem::catchUpWithTheKeyboard(Qt::KeyboardModifiers modifiers)
{
    // Reading the flag also clears it, so the comparison runs once after each time the keyboard
    // was taken.
    if (!std::exchange(m_keyboardWasTaken, false))
        return;
    KeyFlags down = flagsOf(modifiers);
    // AltGr may be reported as a group switch; without this a held AltGr would look released.
    down.alt = down.alt || modifiers.testFlag(Qt::GroupSwitchModifier);
    for (const InputPayload& release : m_modifiers.releaseMissing(down, modifiers.testFlag(Qt::MetaModifier)))
        emit input(release);
}

void RemoteInputItem::send(const InputPayload& payload)
{
    // A Ctrl+click thus arrives as Ctrl down, then the button.
    for (const InputPayload& modifier : m_modifiers.sendPending())
        emit input(modifier);
    emit input(payload);
}

void RemoteInputItem::releaseHeldKeys()
{
    // The list is emptied before anything is emitted, so a nested call cannot release a key twice.
    // Ordinary keys go up before the modifiers: for Ctrl+C, C and then Ctrl.
    for (const HeldKey& key : std::exchange(m_heldKeys, {}))
        emit input(keyInput(InputEventType::keyUp, key.code, KeyFlags {}));
    for (const InputPayload& release : m_modifiers.releaseAll())
        emit input(release);
}

bool RemoteInputItem::pasteFiles()
{
    const QClipboard* clipboard = QGuiApplication::clipboard();
    const QList<QUrl> files = localFileUrls(clipboard ? clipboard->mimeData() : nullptr);
    if (files.isEmpty())
        return false;
    diagLog(QStringLiteral("FILE"), QStringLiteral("paste_received files=%1").arg(files.size()));
    emit filesPasted(files);
    return true;
}

void RemoteInputItem::focusOutEvent(QFocusEvent* event)
{
    // Only keys: held buttons wait for their own release or for mouseUngrabEvent.
    releaseHeldKeys();
    QQuickItem::focusOutEvent(event);
}

void RemoteInputItem::dragEnterEvent(QDragEnterEvent* event)
{
    // The position is not tested yet: a drag may come in beside the image and reach it later,
    // which dragMoveEvent decides.
    if (localFileUrls(event->mimeData()).isEmpty()) {
        event->ignore();
        return;
    }
    event->setDropAction(Qt::CopyAction);
    event->accept();
}

void RemoteInputItem::dragMoveEvent(QDragMoveEvent* event)
{
    if (!imagePoint(event->position()) || localFileUrls(event->mimeData()).isEmpty()) {
        event->ignore();
        return;
    }
    // Copy is forced whatever the source proposes, since a move would let it remove its files.
    event->setDropAction(Qt::CopyAction);
    event->accept();
}

void RemoteInputItem::dropEvent(QDropEvent* event)
{
    const QList<QUrl> files = localFileUrls(event->mimeData());
    const auto point = imagePoint(event->position());
    // Tested again at the final position; a drop beside the image is refused, not clamped.
    if (files.isEmpty() || !point) {
        event->ignore();
        return;
    }
    diagLog(QStringLiteral("FILE"),
        QStringLiteral("drop_received files=%1 x=%2 y=%3")
            .arg(files.size())
            .arg(point->x(), 0, 'f', 4)
            .arg(point->y(), 0, 'f', 4));
    event->setDropAction(Qt::CopyAction);
    event->accept();
    emit filesDropped(files, *point);
}

} // namespace parlor
