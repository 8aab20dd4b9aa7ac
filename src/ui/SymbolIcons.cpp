#include "ui/SymbolIcons.h"

#include "ui/ApplicationIcon.h"

#include <QFile>
#include <QHash>
#include <QIcon>
#include <QPainter>
#include <QQmlEngine>
#include <QStandardPaths>

#include <algorithm>

namespace parlor
{

namespace
{

constexpr int minimumThemeSize = 16;

// Breeze's monochrome icons where one exists, so that tinting keeps their shape. ("checkmark" in
// Breeze is a coloured check box at some sizes; "dialog-ok-apply" is the plain tick.)
const QHash<QString, QString>& symbolTable()
{
    static const QHash<QString, QString> table {
        { QStringLiteral("lock"), QStringLiteral("object-locked") },
        { QStringLiteral("lock.open"), QStringLiteral("object-unlocked") },
        { QStringLiteral("globe"), QStringLiteral("globe") },
        { QStringLiteral("display"), QStringLiteral("monitor") },
        { QStringLiteral("keyboard"), QStringLiteral("input-keyboard") },
        { QStringLiteral("power"), QStringLiteral("system-shutdown") },
        { QStringLiteral("pencil.tip"), QStringLiteral("draw-freehand") },
        { QStringLiteral("plus.circle"), QStringLiteral("list-add") },
        { QStringLiteral("info.circle"), QStringLiteral("help-about") },
        { QStringLiteral("phone"), QStringLiteral("call-start") },
        { QStringLiteral("record.circle"), QStringLiteral("media-record") },
        { QStringLiteral("speaker.wave.2"), QStringLiteral("audio-volume-high") },
        { QStringLiteral("message"), QStringLiteral("dialog-messages") },
        { QStringLiteral("exclamationmark.bubble"), QStringLiteral("dialog-warning-symbolic") },
        { QStringLiteral("person.2"), QStringLiteral("group") },
        { QStringLiteral("checkmark.shield.fill"), QStringLiteral("security-high-symbolic") },
        { QStringLiteral("checkmark"), QStringLiteral("dialog-ok-apply") },
        { QStringLiteral("cursorarrow"), QStringLiteral("cursor-arrow") },
    };
    return table;
}

} // namespace

QString themeIconName(const QString& symbol)
{
    return symbolTable().value(symbol);
}

void installSymbolIcons(QQmlEngine& engine)
{
    // Platforms without a desktop theme of their own (offscreen, eglfs) search only the
    // resources; the system's icon folders must be on the path for the theme to be found.
    QStringList searchPaths = QIcon::themeSearchPaths();
    for (const QString& folder : QStandardPaths::locateAll(
             QStandardPaths::GenericDataLocation, QStringLiteral("icons"), QStandardPaths::LocateDirectory)) {
        if (!searchPaths.contains(folder))
            searchPaths.append(folder);
    }
    QIcon::setThemeSearchPaths(searchPaths);
    QIcon::setThemeName(QStringLiteral("breeze"));
    engine.addImageProvider(QStringLiteral("symbol"), new SymbolImageProvider);
    engine.addImageProvider(QStringLiteral("appicon"), new ApplicationIconProvider);
}

SymbolImageProvider::SymbolImageProvider()
    : QQuickImageProvider(QQuickImageProvider::Pixmap)
{
}

QPixmap SymbolImageProvider::requestPixmap(const QString& id, QSize* size, const QSize& requestedSize)
{
    const QString symbol = id.section(QLatin1Char('/'), 0, 0);
    const QString tintName = id.section(QLatin1Char('/'), 1, 1);
    const int logicalSize = id.section(QLatin1Char('/'), 2, 2).toInt();
    const QSize wanted(requestedSize.width() > 0 ? requestedSize.width() : defaultSize,
        requestedSize.height() > 0 ? requestedSize.height() : defaultSize);
    if (size)
        *size = wanted;

    QPixmap pixmap(wanted);
    pixmap.fill(Qt::transparent);
    const QIcon icon = QIcon::fromTheme(themeIconName(symbol));
    if (icon.isNull())
        return pixmap;
    // The drawing is chosen by the size on screen, never by the device pixels asked for: at a
    // scale factor of 2 the theme's icon for twice the size is another drawing (a full-colour
    // one, which the tint would fill solid), and Qt 6.4's theme lookup picks it also when told
    // the pixel ratio. Below 16 pixels the theme would pick its 8-pixel emblems, other drawings
    // again: small symbols use the 16-pixel one.
    const int chosen = std::max(
        minimumThemeSize, logicalSize > 0 ? logicalSize : std::max(wanted.width(), wanted.height()));
    const QPixmap source = icon.pixmap(QSize(chosen, chosen), 1.0);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawPixmap(QRect(QPoint(0, 0), wanted), source);
    const QColor tint(QLatin1Char('#') + tintName);
    if (!tintName.isEmpty() && tint.isValid()) {
        painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
        painter.fillRect(pixmap.rect(), tint);
    }
    return pixmap;
}

QUrl SymbolIcons::source(const QString& symbol, const QColor& tint, int size)
{
    QString id = QStringLiteral("image://symbol/") + symbol + QLatin1Char('/');
    if (tint.isValid())
        id += tint.name(QColor::HexRgb).mid(1);
    if (size > 0)
        id += QLatin1Char('/') + QString::number(size);
    return QUrl(id);
}

} // namespace parlor

namespace parlor
{

QUrl SymbolIcons::applicationIcon(double cornerFraction)
{
    if (!QFile::exists(QString::fromLatin1(ApplicationIconProvider::resourcePath)))
        return QUrl();
    return QUrl(QStringLiteral("image://appicon/") + QString::number(cornerFraction, 'g', 6));
}

} // namespace parlor
