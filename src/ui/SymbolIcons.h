#pragma once

#include <QColor>
#include <QObject>
#include <QQuickImageProvider>
#include <QString>
#include <QUrl>
#include <QtQml/qqmlregistration.h>

class QQmlEngine;

namespace parlor
{

// The screens name their symbols as the design does ("lock", "globe", "pencil.tip", ...); this
// is the one place that says which icon of the Breeze theme stands for each. Symbols with no
// entry draw nothing.
QString themeIconName(const QString& symbol);

// The theme's file whose drawing the symbol shows at every size (its monochrome drawing of the
// smallest design size), or empty when the theme has none.
QString themeIconDrawing(const QString& symbol);

// Makes the Breeze theme the program's icon theme (whatever the desktop uses, so that every
// screen looks the same) and installs the "symbol" and "appicon" image providers on `engine`.
void installSymbolIcons(QQmlEngine& engine);

// Serves "image://symbol/<symbol>/<rrggbb>": the symbol's icon at the requested size in device
// pixels (Image asks for its sourceSize times the screen's pixel ratio), painted
// in one colour like a system symbol; without the colour part the icon keeps its own colours.
class SymbolImageProvider : public QQuickImageProvider
{
public:
    static constexpr int defaultSize = 16;

    SymbolImageProvider();
    QPixmap requestPixmap(const QString& id, QSize* size, const QSize& requestedSize) override;
};

// QML's way to the provider: `SymbolIcons.source("lock", ViewerPalette.secondaryText)`.
class SymbolIcons : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

public:
    using QObject::QObject;
    Q_INVOKABLE static QUrl source(const QString& symbol, const QColor& tint = QColor());
    // The program's icon, clipped to a rounded square whose corner radius is `cornerFraction` of
    // its side, when the resources carry one (":/Parlorvine.png"), else an empty URL: the screens
    // then draw their stand-in.
    Q_INVOKABLE static QUrl applicationIcon(double cornerFraction = 0.0);
};

} // namespace parlor
