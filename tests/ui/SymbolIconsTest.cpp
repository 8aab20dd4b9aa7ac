#include "ui/SymbolIcons.h"

#include <QIcon>
#include <QQmlEngine>

#include <gtest/gtest.h>

#include <cmath>

using namespace parlor;

namespace
{

// Every symbol the screens name; a wrong or missing icon name would draw nothing.
const char* const usedSymbols[] = {
    "lock",
    "lock.open",
    "globe",
    "display",
    "keyboard",
    "power",
    "pencil.tip",
    "plus.circle",
    "info.circle",
    "phone",
    "record.circle",
    "speaker.wave.2",
    "message",
    "exclamationmark.bubble",
    "person.2",
    "checkmark.shield.fill",
    "checkmark",
    "cursorarrow",
};

class SymbolIconsTest : public testing::Test
{
protected:
    void SetUp() override { installSymbolIcons(engine); }
    QQmlEngine engine;
};

TEST_F(SymbolIconsTest, EverySymbolOfTheScreensHasAThemeIcon)
{
    EXPECT_EQ(QIcon::themeName(), QStringLiteral("breeze"));
    for (const char* symbol : usedSymbols) {
        const QString name = themeIconName(QString::fromLatin1(symbol));
        ASSERT_FALSE(name.isEmpty()) << symbol;
        EXPECT_FALSE(QIcon::fromTheme(name).isNull()) << symbol << " -> " << name.toStdString();
    }
    EXPECT_TRUE(themeIconName(QStringLiteral("no.such.symbol")).isEmpty());
}

TEST_F(SymbolIconsTest, TintedSymbolsAreDrawnInOneColourAtTheRequestedSize)
{
    SymbolImageProvider provider;
    const QColor accent(65, 92, 246);
    for (const int size : { 11, 14, 58 }) {
        QSize delivered;
        const QImage image
            = provider
                  .requestPixmap(SymbolIcons::source(QStringLiteral("checkmark"), accent).path().mid(1),
                      &delivered, QSize(size, size))
                  .toImage();
        EXPECT_EQ(delivered, QSize(size, size));
        ASSERT_EQ(image.size(), QSize(size, size));
        int painted = 0;
        for (int y = 0; y < size; ++y) {
            for (int x = 0; x < size; ++x) {
                const QColor pixel = image.pixelColor(x, y);
                if (pixel.alpha() == 0)
                    continue;
                ++painted;
                if (pixel.alpha() == 255) { // edge pixels carry rounding of their partial alpha
                    EXPECT_EQ(pixel.toRgb().rgb() & 0xffffff, accent.rgb() & 0xffffff)
                        << "at " << x << "," << y;
                }
            }
        }
        // A tick covers part of its square, not all of it (a filled square means the wrong icon).
        EXPECT_GT(painted, 0) << size;
        EXPECT_LT(painted, size * size / 2) << size;
    }
    QSize delivered;
    EXPECT_EQ(provider.requestPixmap(QStringLiteral("no.such.symbol"), &delivered, {}).size(), QSize(16, 16));
}

// At a scale factor of 2 (or 1.5) Qt Quick asks for the icon at its size in device pixels: it must
// be the same drawing as at 1x, drawn sharper, not the theme's larger full-colour icon that the
// tint fills into a solid silhouette.
TEST_F(SymbolIconsTest, EveryScaleDrawsTheSameShape)
{
    SymbolImageProvider provider;
    const QColor white(Qt::white);
    // The share of the square a symbol covers.
    const auto coverage = [&](const char* symbol, int logical, double scale) {
        const int device = int(std::lround(logical * scale));
        QSize delivered;
        const QImage image
            = provider
                  .requestPixmap(
                      SymbolIcons::source(QString::fromLatin1(symbol), white, logical).path().mid(1),
                      &delivered, QSize(device, device))
                  .toImage();
        EXPECT_EQ(image.size(), QSize(device, device)) << symbol << " at " << scale;
        double covered = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                covered += image.pixelColor(x, y).alphaF();
        return covered / (double(device) * device);
    };
    for (const char* symbol : { "keyboard", "display", "pencil.tip", "power", "message", "phone" }) {
        for (const int logical : { 14, 58 }) {
            const double atOne = coverage(symbol, logical, 1);
            for (const double scale : { 1.5, 2.0 }) {
                EXPECT_NEAR(coverage(symbol, logical, scale), atOne, 0.08)
                    << symbol << " at " << logical << " px, scale " << scale << " (1x covers " << atOne
                    << ")";
            }
        }
    }
}

} // namespace
