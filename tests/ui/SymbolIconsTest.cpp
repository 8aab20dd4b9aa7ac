#include "ui/SymbolIcons.h"

#include <QFile>
#include <QIcon>
#include <QQmlEngine>

#include <cmath>

#include <gtest/gtest.h>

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
        EXPECT_TRUE(QFile::exists(themeIconDrawing(QString::fromLatin1(symbol)))) << symbol;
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

// The theme has other, full-colour drawings for some names at larger sizes; tinted, they would be
// solid blots. Every symbol keeps its 16-pixel shape at every size it is drawn.
TEST_F(SymbolIconsTest, EverySymbolKeepsItsShapeAtEverySize)
{
    SymbolImageProvider provider;
    // Compared on a coarse grid: one-pixel details blur differently at each size, a blot everywhere.
    const auto coarseAlpha = [&](const char* symbol, int size) {
        const QImage drawn = provider
                                 .requestPixmap(QString::fromLatin1(symbol) + QStringLiteral("/000000"),
                                     nullptr, QSize(size, size))
                                 .toImage();
        return drawn.scaled(8, 8, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
            .convertToFormat(QImage::Format_Alpha8);
    };
    for (const char* symbol : usedSymbols) {
        const QImage small = coarseAlpha(symbol, 16);
        for (const int size : { 21, 28, 32, 48, 64 }) {
            const QImage large = coarseAlpha(symbol, size);
            double difference = 0;
            for (int y = 0; y < 8; ++y) {
                for (int x = 0; x < 8; ++x)
                    difference += std::abs(small.constScanLine(y)[x] - large.constScanLine(y)[x]) / 255.0;
            }
            EXPECT_LT(difference / 64, 0.08) << symbol << " at " << size;
        }
    }
}

} // namespace
