// What the software renderer cannot do with shader effects, drawn in C++: the rounded clip of the
// application icon and the shadows of the reconnecting banner and the cursor's name bubble.
#include "ContentViewHost.h"

#include "model/ControllerTestSeams.h"
#include "model/FileTransferController.h"
#include "model/ModelTestSupport.h"
#include "ui/ApplicationIcon.h"
#include "ui/RoundedShadow.h"

#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>

#include <gtest/gtest.h>

#include <memory>

using namespace parlor;
using namespace parlor::test;

namespace
{

// Emoji in chat lines and names that the text fonts lack (a thumbs-up) come from the colour emoji
// font the system falls back to:
// drawn in their colours, not as empty boxes in the text's colour.
TEST(EmojiText, AnEmojiIsDrawnInColour)
{
    QQmlEngine engine;
    QQmlComponent component(&engine);
    component.setData("import QtQuick\n"
                      "Window { width: 120; height: 80; visible: true; color: \"white\"\n"
                      "  TextEdit { x: 10; y: 10; textFormat: TextEdit.PlainText; readOnly: true;"
                      "    font.pixelSize: 40; color: \"black\"; text: \"\\u{1F44D}\" } }",
        QUrl());
    std::unique_ptr<QQuickWindow> window(qobject_cast<QQuickWindow*>(component.create()));
    ASSERT_TRUE(window) << component.errorString().toStdString();
    ASSERT_TRUE(waitUntil([&] { return window->isExposed(); }, 5000)) << "the window was not shown";
    const QImage picture = window->grabWindow();
    int coloured = 0;
    for (int y = 0; y < picture.height(); ++y) {
        for (int x = 0; x < picture.width(); ++x) {
            const QColor colour = picture.pixelColor(x, y);
            if (colour.hsvSaturation() > 120 && colour.value() > 120)
                ++coloured;
        }
    }
    EXPECT_GT(coloured, 200) << "the emoji was drawn without colour: no colour emoji font to fall back on";
}

// A fully opaque square clipped to radius 14 of 60: the corners are cut, the edges' middles and
// the centre keep the picture.
TEST(ApplicationIcon, TheClipCutsTheCornersAndKeepsTheRest)
{
    QImage source(256, 256, QImage::Format_ARGB32);
    source.fill(QColor(200, 30, 40));
    const QImage icon = roundedIcon(source, QSize(60, 60), 14.0 / 60.0);
    ASSERT_EQ(icon.size(), QSize(60, 60));
    for (const QPoint corner :
        { QPoint(0, 0), QPoint(59, 0), QPoint(0, 59), QPoint(59, 59), QPoint(2, 2), QPoint(57, 3) })
        EXPECT_EQ(qAlpha(icon.pixel(corner)), 0) << corner.x() << "," << corner.y();
    for (const QPoint kept :
        { QPoint(30, 0), QPoint(0, 30), QPoint(59, 30), QPoint(30, 59), QPoint(30, 30), QPoint(8, 8) })
        EXPECT_EQ(icon.pixelColor(kept), QColor(200, 30, 40)) << kept.x() << "," << kept.y();
    // Half-covered pixels on the arc are blended, not stepped.
    EXPECT_GT(qAlpha(icon.pixel(4, 4)) + qAlpha(icon.pixel(5, 5)) + qAlpha(icon.pixel(4, 5)), 0);
    // A wide picture is fitted, not stretched: transparent bands above and below.
    QImage wide(200, 100, QImage::Format_ARGB32);
    wide.fill(Qt::blue);
    const QImage fitted = roundedIcon(wide, QSize(60, 60), 0.0);
    EXPECT_EQ(qAlpha(fitted.pixel(30, 5)), 0);
    EXPECT_EQ(fitted.pixelColor(30, 30), QColor(Qt::blue));
}

TEST(ApplicationIcon, TheProviderServesTheResourceClipped)
{
    ApplicationIconProvider provider;
    QSize size;
    const QImage icon = provider.requestImage(QStringLiteral("0.233333"), &size, QSize(60, 60));
    ASSERT_FALSE(icon.isNull()) << "the resources carry no icon";
    EXPECT_EQ(size, QSize(60, 60));
    EXPECT_EQ(qAlpha(icon.pixel(0, 0)), 0);
    EXPECT_EQ(qAlpha(icon.pixel(59, 59)), 0);
    EXPECT_EQ(qAlpha(icon.pixel(30, 30)), 255);
    EXPECT_TRUE(provider.requestImage(QStringLiteral("not-a-number"), &size, QSize()).width() > 0)
        << "a bad corner radius draws square corners, not nothing";
}

// The banner's shadow (black at 0.28, radius 12, offset (0, 4)) as an image: darkest under the
// shape, reaching further below it than above, gone at the edge of its margin.
TEST(RoundedShadow, TheShadowFallsBelowAndFadesOut)
{
    const QPointF offset(0, 4);
    const double margin = ShadowShape::marginFor(12, offset);
    EXPECT_EQ(margin, 22);
    const QSize body(200, 58);
    const QSize canvas(body.width() + 2 * int(margin), body.height() + 2 * int(margin));
    const QImage shadow
        = shadowImage(ShadowShape { canvas, margin, 10, 12, offset, QColor::fromRgbF(0, 0, 0, 0.28) });
    ASSERT_EQ(shadow.size(), canvas);
    const int cx = canvas.width() / 2;
    const int top = int(margin);
    const int bottom = int(margin) + body.height() - 1;
    EXPECT_NEAR(qAlpha(shadow.pixel(cx, canvas.height() / 2)), 71, 2) << "the darkest is the colour's alpha";
    const int below = qAlpha(shadow.pixel(cx, bottom + 6));
    const int above = qAlpha(shadow.pixel(cx, top - 6));
    EXPECT_GT(below, 0);
    EXPECT_GT(below, above) << "the offset moves the shadow down";
    EXPECT_LT(below, 71) << "the edge is soft";
    for (const QPoint corner :
        { QPoint(0, 0), QPoint(canvas.width() - 1, canvas.height() - 1), QPoint(cx, 0) })
        EXPECT_LE(qAlpha(shadow.pixel(corner)), 1) << corner.x() << "," << corner.y();
}

// On the screen, offscreen (the software renderer): over a white remote image, the banner and
// the cursor bubble each darken the white just below them.
class ShadowOnScreenTest : public SupportScreenTest
{
protected:
    void SetUp() override
    {
        SupportScreenTest::SetUp();
        QImage white(1280, 800, QImage::Format_RGB32);
        white.fill(Qt::white);
        model->setRemoteFrame(white);
        settle();
    }
    static QRect sceneRect(QQuickItem* item)
    {
        return item->mapRectToScene(QRectF(0, 0, item->width(), item->height())).toAlignedRect();
    }
};

TEST_F(ShadowOnScreenTest, TheBannerAndTheCursorBubbleCastShadows)
{
    SessionTestSeam::setIsReconnecting(*model, true);
    model->setRemoteCursorPosition(
        CursorPositionPayload { true, 0, 0.2, 0.2, QStringLiteral("viewer"), QStringLiteral("Kim") });
    settle();
    const QImage screen = window.grabWindow();
    for (const char* name : { "reconnectingBanner", "cursorBubble" }) {
        auto* shape = find(name);
        ASSERT_TRUE(shape && shape->isVisible()) << name;
        const QRect r = sceneRect(shape);
        const QColor justBelow = screen.pixelColor(r.center().x(), r.bottom() + 2);
        const QColor farBelow = screen.pixelColor(r.center().x(), r.bottom() + 40);
        EXPECT_EQ(farBelow, QColor(Qt::white)) << name << ": the test needs white around the shape";
        EXPECT_LT(justBelow.lightness(), 250) << name << " casts no shadow";
        EXPECT_GT(justBelow.lightness(), 150) << name << ": the shadow is too dark";
    }
}

// A transfer makes the bubble large: at every edge it stays whole on the remote screen, beside the
// pointer rather than over it.
TEST_F(ShadowOnScreenTest, TheCursorBubbleStaysInsideTheRemoteScreenBesideThePointer)
{
    FileTransferTestSeam::setFileTransferPresentation(*model->fileTransfer(),
        FileTransferPresentation { QStringLiteral("quarterly-report-final.pdf"), 0.4, false });
    auto* area = find("remoteScreenArea");
    ASSERT_TRUE(area);
    const QRect screen = sceneRect(area);
    const QPointF points[] = { { 0.5, 0.5 }, { 0.01, 0.01 }, { 0.99, 0.02 }, { 0.02, 0.98 }, { 0.99, 0.99 } };
    for (const QPointF p : points) {
        const std::string what = std::to_string(p.x()) + "," + std::to_string(p.y());
        model->setRemoteCursorPosition(
            CursorPositionPayload { true, 0, p.x(), p.y(), QStringLiteral("viewer"), QStringLiteral("Kim") });
        settle();
        window.grabWindow(); // lays the bubble's rows out, as a frame on screen does
        auto* bubble = find("cursorBubble");
        ASSERT_TRUE(bubble && bubble->isVisible()) << what;
        const QRect r = sceneRect(bubble);
        EXPECT_GT(r.height(), 40) << what << ": the transfer is not in the bubble";
        EXPECT_TRUE(screen.contains(r)) << what << ": the bubble " << r.x() << "," << r.y() << " "
                                        << r.width() << "x" << r.height() << " leaves the screen";
        const QPointF pointer = bubble->parentItem()->mapToScene(QPointF(0, 0));
        EXPECT_FALSE(QRectF(r).contains(pointer)) << what << ": the bubble covers the pointer";
    }
}

} // namespace
