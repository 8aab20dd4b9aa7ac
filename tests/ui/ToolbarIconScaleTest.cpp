#include "ContentViewHost.h"

#include <QDir>
#include <QImage>
#include <QProcess>
#include <QTemporaryDir>
#include <QUrl>

#include <algorithm>
#include <cmath>
#include <map>
#include <vector>

#include <gtest/gtest.h>

using namespace parlor;
using namespace parlor::test;

namespace
{

// Set in the child process that draws the toolbar at one screen scale: the folder it writes to.
constexpr char shotsVariable[] = "PARLORVINE_TOOLBAR_ICON_SHOTS";
constexpr int symbolSize = 14; // the toolbar buttons' symbol size, in logical pixels
// Shapes are compared on a coarse grid: details of one pixel blur differently at each scale, a
// silhouette differs everywhere.
constexpr int grid = symbolSize / 2;

// How much of each pixel is the symbol: where it lies between the button's fill and the tint.
std::vector<double> coverage(const QImage& shot, QColor fill, QColor tint)
{
    const double dr = tint.redF() - fill.redF(), dg = tint.greenF() - fill.greenF(),
                 db = tint.blueF() - fill.blueF();
    const double span = dr * dr + dg * dg + db * db;
    std::vector<double> result;
    for (int y = 0; y < shot.height(); ++y) {
        for (int x = 0; x < shot.width(); ++x) {
            const QColor c = shot.pixelColor(x, y);
            const double along = (c.redF() - fill.redF()) * dr + (c.greenF() - fill.greenF()) * dg
                + (c.blueF() - fill.blueF()) * db;
            result.push_back(std::clamp(along / span, 0.0, 1.0));
        }
    }
    return result;
}

// The mask averaged down to grid x grid cells, whatever its resolution.
std::vector<double> downscaled(const std::vector<double>& mask, int side)
{
    std::vector<double> cells(grid * grid, 0.0);
    std::vector<int> counts(cells.size(), 0);
    for (int y = 0; y < side; ++y) {
        for (int x = 0; x < side; ++x) {
            const int cell = (y * grid / side) * grid + x * grid / side;
            cells[cell] += mask[y * side + x];
            ++counts[cell];
        }
    }
    for (size_t i = 0; i < cells.size(); ++i)
        cells[i] /= std::max(1, counts[i]);
    return cells;
}

double meanDifference(const std::vector<double>& a, const std::vector<double>& b)
{
    double sum = 0;
    for (size_t i = 0; i < a.size(); ++i)
        sum += std::abs(a[i] - b[i]);
    return sum / double(a.size());
}

double mean(const std::vector<double>& a)
{
    double sum = 0;
    for (double v : a)
        sum += v;
    return sum / double(a.size());
}

// The provider's own drawing of the symbol at `side` device pixels, as a mask.
std::vector<double> drawnMask(const QString& symbol, int side)
{
    SymbolImageProvider provider;
    const QImage image
        = provider.requestPixmap(symbol + QStringLiteral("/000000"), nullptr, QSize(side, side))
              .toImage()
              .convertToFormat(QImage::Format_ARGB32);
    std::vector<double> mask;
    for (int y = 0; y < side; ++y)
        for (int x = 0; x < side; ++x)
            mask.push_back(qAlpha(image.pixel(x, y)) / 255.0);
    return mask;
}

std::vector<double> upscaledMask(const QString& symbol, int from, int to)
{
    SymbolImageProvider provider;
    const QImage image
        = provider.requestPixmap(symbol + QStringLiteral("/000000"), nullptr, QSize(from, from))
              .toImage()
              .scaled(to, to, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
              .convertToFormat(QImage::Format_ARGB32);
    std::vector<double> mask;
    for (int y = 0; y < to; ++y)
        for (int x = 0; x < to; ++x)
            mask.push_back(qAlpha(image.pixel(x, y)) / 255.0);
    return mask;
}

// Writes what the session toolbar shows of each button's symbol, cut from the window at the
// screen's scale, with the colours it lies between. Runs only as the child of the test below.
class ToolbarSymbolShots : public SupportScreenTest
{
};

TEST_F(ToolbarSymbolShots, WritesEachToolbarSymbolAsShown)
{
    const QString folder = qEnvironmentVariable(shotsVariable);
    if (folder.isEmpty())
        GTEST_SKIP() << "drawn in a child process at a chosen screen scale";
    auto* scroller = find("toolbarScroller");
    ASSERT_TRUE(scroller);
    std::vector<QQuickItem*> symbols;
    for (QQuickItem* item : scroller->findChildren<QQuickItem*>()) {
        if (item->inherits("QQuickImage") && !item->property("symbol").toString().isEmpty()
            && item->isVisible())
            symbols.push_back(item);
    }
    ASSERT_FALSE(symbols.empty());
    for (QQuickItem* symbol : symbols) {
        const double maxOffset = scroller->property("contentWidth").toDouble() - scroller->width();
        const double left
            = symbol->mapToItem(scroller->property("contentItem").value<QQuickItem*>(), QPointF()).x();
        scroller->setProperty("contentX", std::clamp(left - 40, 0.0, std::max(0.0, maxOffset)));
        settle();
        const QImage frame = window.grabWindow();
        // The software renderer's grab is at device pixels but does not carry the ratio.
        const double ratio = window.devicePixelRatio();
        ASSERT_EQ(frame.width(), std::lround(window.width() * ratio));
        const QRectF logical = symbol->mapRectToScene(QRectF(0, 0, symbol->width(), symbol->height()));
        const QRect device(std::lround(logical.x() * ratio), std::lround(logical.y() * ratio),
            std::lround(logical.width() * ratio), std::lround(logical.height() * ratio));
        // The button's fill, left of the symbol inside the button's padding.
        const QColor fill = frame.pixelColor(device.x() - std::lround(4 * ratio), device.center().y());
        QImage shot = frame.copy(device);
        shot.setText(QStringLiteral("fill"), fill.name());
        shot.setText(QStringLiteral("tint"), symbol->property("tint").value<QColor>().name());
        shot.setText(QStringLiteral("ratio"), QString::number(ratio));
        ASSERT_TRUE(
            shot.save(QDir(folder).filePath(symbol->property("symbol").toString() + QStringLiteral(".png"))));
    }
}

struct Shot {
    QImage image;
    std::vector<double> mask;
};

std::map<QString, Shot> drawToolbarAt(const QString& scale, const QString& folder)
{
    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_SCALE_FACTOR"), scale);
    environment.insert(QString::fromLatin1(shotsVariable), folder);
    child.setProcessEnvironment(environment);
    child.setProcessChannelMode(QProcess::ForwardedChannels);
    child.start(QCoreApplication::applicationFilePath(),
        { QStringLiteral("--gtest_filter=ToolbarSymbolShots.*"), QStringLiteral("--gtest_brief=1") });
    std::map<QString, Shot> shots;
    if (!child.waitForFinished(120000)) {
        child.kill();
        child.waitForFinished();
        ADD_FAILURE() << "the toolbar at scale " << scale.toStdString() << " was not drawn within 120 s";
        return shots;
    }
    EXPECT_EQ(child.exitCode(), 0) << "scale " << scale.toStdString();
    for (const QString& name : QDir(folder).entryList({ QStringLiteral("*.png") })) {
        Shot shot;
        shot.image.load(QDir(folder).filePath(name));
        shot.mask = coverage(shot.image, QColor(shot.image.text(QStringLiteral("fill"))),
            QColor(shot.image.text(QStringLiteral("tint"))));
        shots[name.chopped(4)] = shot;
    }
    return shots;
}

// Each toolbar symbol keeps its shape at every screen scale (a theme's full-colour drawing for the
// larger size, tinted, would be a solid blot), and at a scale above 1 it is drawn at the screen's
// pixels rather than drawn small and enlarged.
TEST(ToolbarSymbols, KeepTheirShapeAndAreDrawnAtTheScreensPixelRatio)
{
    if (!qEnvironmentVariableIsEmpty(shotsVariable))
        GTEST_SKIP() << "the child's run";
    QQmlEngine engine; // the provider's drawings to compare with come from the program's theme
    installSymbolIcons(engine);
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    std::map<QString, std::map<QString, Shot>> byScale;
    for (const char* scale : { "1", "1.5", "2" }) {
        const QString name = QString::fromLatin1(scale);
        ASSERT_TRUE(QDir(folder.path()).mkdir(name));
        byScale[name] = drawToolbarAt(name, QDir(folder.path()).filePath(name));
    }
    const auto& reference = byScale[QStringLiteral("1")];
    for (const char* symbol : { "keyboard", "display", "pencil.tip" })
        EXPECT_TRUE(reference.count(QString::fromLatin1(symbol))) << symbol << " is not on the toolbar";
    for (const auto& [scale, shots] : byScale) {
        const double factor = scale.toDouble();
        EXPECT_EQ(shots.size(), reference.size()) << "scale " << scale.toStdString();
        for (const auto& [symbol, shot] : shots) {
            const std::string where = symbol.toStdString() + " at scale " + scale.toStdString();
            const int side = shot.image.width();
            ASSERT_EQ(shot.image.height(), side) << where;
            EXPECT_EQ(side, std::lround(symbolSize * factor)) << where;
            EXPECT_DOUBLE_EQ(shot.image.text(QStringLiteral("ratio")).toDouble(), factor) << where;
            ASSERT_TRUE(reference.count(symbol)) << where;
            const auto& one = reference.at(symbol);
            // A line drawing covers a part of its square; a silhouette covers most of it.
            EXPECT_LT(mean(shot.mask), 0.45) << where;
            EXPECT_LT(meanDifference(downscaled(shot.mask, side), downscaled(one.mask, symbolSize)), 0.08)
                << where;
            if (factor == 2) {
                // On screen is the drawing at 28 device pixels, not the 14-pixel one enlarged.
                const std::vector<double> atDevicePixels = drawnMask(symbol, side);
                ASSERT_GT(mean(atDevicePixels), 0.02) << where << ": the provider drew nothing";
                const double drawn = meanDifference(shot.mask, atDevicePixels);
                const double enlarged = meanDifference(shot.mask, upscaledMask(symbol, symbolSize, side));
                EXPECT_LT(drawn, enlarged / 2) << where << ": " << drawn << " vs " << enlarged;
            }
        }
    }
}

} // namespace
