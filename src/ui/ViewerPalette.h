#pragma once

#include <QColor>
#include <QObject>
#include <QtQml/qqmlregistration.h>

namespace parlor
{

// The one source of colours of every screen: the eight colours of the palette and the few
// fixed colours single elements use. Screens and styles take colours from here by name.
class ViewerPalette : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(QColor background READ background CONSTANT)
    Q_PROPERTY(QColor white READ white CONSTANT)
    Q_PROPERTY(QColor accent READ accent CONSTANT)
    Q_PROPERTY(QColor green READ green CONSTANT)
    Q_PROPERTY(QColor text READ text CONSTANT)
    Q_PROPERTY(QColor secondaryText READ secondaryText CONSTANT)
    Q_PROPERTY(QColor border READ border CONSTANT)
    Q_PROPERTY(QColor accentTint READ accentTint CONSTANT)
    Q_PROPERTY(QColor recording READ recording CONSTANT)
    Q_PROPERTY(QColor bannerBackground READ bannerBackground CONSTANT)
    Q_PROPERTY(QColor progressComplete READ progressComplete CONSTANT)
    Q_PROPERTY(QColor black READ black CONSTANT)

public:
    using QObject::QObject;

    static QColor background() { return QColor::fromRgbF(0.961f, 0.969f, 0.984f); }
    static QColor white() { return QColor::fromRgbF(1, 1, 1); }
    static QColor accent() { return QColor::fromRgbF(0.255f, 0.361f, 0.965f); }
    static QColor green() { return QColor::fromRgbF(0.086f, 0.639f, 0.290f); }
    static QColor text() { return QColor::fromRgbF(0.110f, 0.137f, 0.196f); }
    static QColor secondaryText() { return QColor::fromRgbF(0.384f, 0.424f, 0.502f); }
    static QColor border() { return QColor::fromRgbF(0.863f, 0.882f, 0.922f); }
    static QColor accentTint() { return QColor::fromRgbF(0.910f, 0.925f, 1.0f); }
    // The record button while a recording runs.
    static QColor recording() { return QColor::fromRgbF(0.86f, 0.27f, 0.30f); }
    // The reconnecting banner over the remote screen.
    static QColor bannerBackground() { return QColor::fromRgbF(0.10f, 0.12f, 0.16f); }
    // The bar of a finished file transfer.
    static QColor progressComplete() { return QColor(52, 199, 89); }
    static QColor black() { return QColor::fromRgbF(0, 0, 0); }

    // `color` at `opacity` times its own alpha, for the translucent fills the screens use.
    Q_INVOKABLE static QColor withOpacity(const QColor& color, double opacity);
};

} // namespace parlor
