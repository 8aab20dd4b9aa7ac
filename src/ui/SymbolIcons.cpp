#include "ui/SymbolIcons.h"

#include "ui/ApplicationIcon.h"

#include <QDir>
#include <QFile>
#include <QHash>
#include <QIcon>
#include <QMutex>
#include <QPainter>
#include <QQmlEngine>
#include <QStandardPaths>
#include <QSvgRenderer>

namespace parlor
{

namespace
{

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

// The theme draws some icons anew at larger sizes, in full colour (the keyboard and the monitor at
// 32 and 64 pixels): tinted, those fill solid, so the symbol would change shape with the size or
// the screen's scale. Every size renders the one monochrome drawing of the smallest design size
// as a vector. (Below 16 pixels the theme keeps 8-pixel emblems under the same names: those are
// other drawings, so they are never taken.)
QString monochromeDrawing(const QString& iconName)
{
    static QMutex mutex;
    static QHash<QString, QString> found;
    const QMutexLocker lock(&mutex);
    const QString key = QIcon::themeName() + QLatin1Char('/') + iconName;
    if (const auto known = found.constFind(key); known != found.constEnd())
        return *known;
    QString drawing;
    for (const char* designSize : { "16", "22", "symbolic" }) {
        for (const QString& root : QIcon::themeSearchPaths()) {
            const QDir theme(root + QLatin1Char('/') + QIcon::themeName());
            for (const QString& context : theme.entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name)) {
                const QString file = theme.filePath(context + QLatin1Char('/') + QLatin1String(designSize)
                    + QLatin1Char('/') + iconName + QStringLiteral(".svg"));
                if (QFile::exists(file)) {
                    drawing = file;
                    break;
                }
            }
            if (!drawing.isEmpty())
                break;
        }
        if (!drawing.isEmpty())
            break;
    }
    found.insert(key, drawing);
    return drawing;
}

} // namespace

QString themeIconDrawing(const QString& symbol)
{
    const QString name = themeIconName(symbol);
    return name.isEmpty() ? QString() : monochromeDrawing(name);
}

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
    const QSize wanted(requestedSize.width() > 0 ? requestedSize.width() : defaultSize,
        requestedSize.height() > 0 ? requestedSize.height() : defaultSize);
    if (size)
        *size = wanted;

    QPixmap pixmap(wanted);
    pixmap.fill(Qt::transparent);
    const QString drawing = themeIconDrawing(symbol);
    if (drawing.isEmpty())
        return pixmap;
    QSvgRenderer renderer(drawing);
    if (!renderer.isValid())
        return pixmap;
    renderer.setAspectRatioMode(Qt::KeepAspectRatio);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    renderer.render(&painter, QRectF(QPointF(0, 0), wanted));
    const QColor tint(QLatin1Char('#') + tintName);
    if (!tintName.isEmpty() && tint.isValid()) {
        painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
        painter.fillRect(pixmap.rect(), tint);
    }
    return pixmap;
}

QUrl SymbolIcons::source(const QString& symbol, const QColor& tint)
{
    QString id = QStringLiteral("image://symbol/") + symbol;
    if (tint.isValid())
        id += QLatin1Char('/') + tint.name(QColor::HexRgb).mid(1);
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
