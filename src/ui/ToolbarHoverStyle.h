#pragma once

#include <QColor>
#include <QObject>
#include <QtQml/qqmlregistration.h>

namespace parlor
{

// The look of one toolbar button: a rounded, bordered fill that answers to the pointer and to a
// selected state. The button sets the four inputs and draws with the four outputs; only an
// enabled button changes colour under the pointer, and a disabled one is drawn faded.
class ToolbarHoverStyle : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QColor selectedColor READ selectedColor WRITE setSelectedColor RESET resetSelectedColor NOTIFY
            changed)
    Q_PROPERTY(bool selected READ isSelected WRITE setSelected NOTIFY changed)
    Q_PROPERTY(bool enabled READ isEnabled WRITE setEnabled NOTIFY changed)
    Q_PROPERTY(bool hovered READ isHovered WRITE setHovered NOTIFY changed)
    Q_PROPERTY(QColor fill READ fill NOTIFY changed)
    Q_PROPERTY(QColor border READ border NOTIFY changed)
    Q_PROPERTY(QColor foreground READ foreground NOTIFY changed)
    Q_PROPERTY(double opacity READ opacity NOTIFY changed)

public:
    static constexpr double cornerRadius = 7;
    static constexpr double borderWidth = 1;
    static constexpr double activeSelectedOpacity = 0.82;
    static constexpr double disabledOpacity = 0.55;

    using QObject::QObject;

    // An invalid colour means none: the button then uses the accent when selected.
    QColor selectedColor() const { return m_selectedColor; }
    void setSelectedColor(const QColor& color);
    void resetSelectedColor() { setSelectedColor(QColor()); } // QML: `undefined`
    bool isSelected() const { return m_selected; }
    void setSelected(bool selected);
    bool isEnabled() const { return m_enabled; }
    void setEnabled(bool enabled);
    bool isHovered() const { return m_hovered; }
    void setHovered(bool hovered);

    QColor fill() const;
    QColor border() const;
    QColor foreground() const;
    double opacity() const { return m_enabled ? 1.0 : disabledOpacity; }

signals:
    void changed();

private:
    bool isActive() const { return m_hovered && m_enabled; }
    // The colour of a selected look, when the button has one.
    QColor selectedLook() const;

    QColor m_selectedColor;
    bool m_selected = false;
    bool m_enabled = true;
    bool m_hovered = false;
};

} // namespace parlor
