// The drawing overlay: its geometry as pure functions (the examples of the design), and what the
// renderer leaves on a transparent image.
#include "ui/DrawingOverlay.h"
#include "model/ControllerTestSeams.h"
#include "model/DrawingController.h"
#include "model/ModelTestSupport.h"

#include <QImage>
#include <QPainter>

#include <gtest/gtest.h>

#include <cmath>

using namespace parlor;
using namespace parlor::test;

namespace
{

DrawingStroke stroke(const QString& tool, QList<QPointF> points, const QString& author = QStringLiteral("a"),
    float thickness = 3, qint64 monitor = 0, const QString& name = QStringLiteral("Ann"))
{
    DrawingStroke made;
    made.id = QStringLiteral("s");
    made.authorId = author;
    made.authorDisplayName = name;
    made.tool = tool;
    made.monitorIndex = monitor;
    made.thickness = thickness;
    made.points = std::move(points);
    return made;
}

QPointF unchanged(qint64, QPointF point)
{
    return point;
}

// The strokes rendered on a transparent canvas of `canvas` over an image of `image` pixels.
QImage render(const QList<DrawingStroke>& strokes, QSize canvas, QSizeF image,
    const QString& fallback = QStringLiteral("Fallback"))
{
    QImage out(canvas, QImage::Format_ARGB32_Premultiplied);
    out.fill(Qt::transparent);
    QPainter painter(&out);
    renderDrawingStrokes(painter, strokes, unchanged, drawingOverlayImageRect(canvas, image), fallback);
    painter.end();
    return out;
}

bool isBlank(const QImage& image)
{
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            if (qAlpha(image.pixel(x, y)) != 0)
                return false;
        }
    }
    return true;
}

TEST(DrawingOverlay, LineWidthsAndArrowHeadsFollowTheShownImage)
{
    const struct {
        double shownWidth;
        float thickness;
        double width;
        double head;
    } cases[] = {
        { 640, 3, 1.0, 10 },
        { 320, 3, 1.0, 10 }, // 0.5 raised to the minimum
        { 1920, 3, 3.0, 15 },
        { 1920, 12, 12.0, 60 },
        { 960, 6, 3.0, 15 },
        { 1280, 2.5f, 1.6666666, 10 },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.shownWidth);
        EXPECT_NEAR(drawingLineWidth(c.shownWidth, c.thickness), c.width, 1e-6);
        EXPECT_NEAR(arrowHeadLength(drawingLineWidth(c.shownWidth, c.thickness)), c.head, 1e-6);
    }
}

TEST(DrawingOverlay, TheImageIsFittedWholeAndCentred)
{
    const struct {
        QSizeF available;
        QSizeF image;
        QRectF rect;
    } cases[] = {
        { { 800, 600 }, { 1920, 1080 }, { 0, 75, 800, 450 } },
        { { 800, 600 }, { 600, 800 }, { 175, 0, 450, 600 } },
        { { 640, 360 }, { 640, 360 }, { 0, 0, 640, 360 } },
        { { 640, 360 }, { 0, 0 }, {} }, // no image yet: nothing is drawn
    };
    for (const auto& c : cases)
        EXPECT_EQ(drawingOverlayImageRect(c.available, c.image), c.rect);
}

TEST(DrawingOverlay, ArrowHeadsRunBackThirtyDegreesEitherSideOfTheShaft)
{
    const double l = 15; // width 3
    const double c30 = std::cos(M_PI / 6) * l, s30 = std::sin(M_PI / 6) * l;
    const struct {
        const char* name;
        QPointF first, last;
        QPointF left, right;
    } cases[] = {
        { "rightwards", { 0, 100 }, { 100, 100 }, { 100 - c30, 100 + s30 }, { 100 - c30, 100 - s30 } },
        { "downwards", { 50, 0 }, { 50, 100 }, { 50 - s30, 100 - c30 }, { 50 + s30, 100 - c30 } },
        { "no length points along +x", { 40, 40 }, { 40, 40 }, { 40 - c30, 40 + s30 },
            { 40 - c30, 40 - s30 } },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto [left, right] = arrowHeadEnds(c.first, c.last, 3);
        EXPECT_NEAR(left.x(), c.left.x(), 1e-9);
        EXPECT_NEAR(left.y(), c.left.y(), 1e-9);
        EXPECT_NEAR(right.x(), c.right.x(), 1e-9);
        EXPECT_NEAR(right.y(), c.right.y(), 1e-9);
    }
}

TEST(DrawingOverlay, AuthorColoursAndTagAnchors)
{
    EXPECT_EQ(drawingAuthorColor(QStringLiteral("a")), QColor(239, 68, 68));
    EXPECT_EQ(drawingAuthorColor(QStringLiteral("abc")), QColor(8, 145, 178));
    EXPECT_EQ(drawingAuthorColor(QString()), QColor(8, 145, 178));
    EXPECT_EQ(nameTagOrigin({ 0.5, 0.25 }, QRectF(10, 20, 200, 100)), QPointF(10 + 100 + 7, 20 + 25 + 7));
    EXPECT_EQ(nameTagOrigin({ 0, 0 }, QRectF(0, 75, 800, 450)), QPointF(7, 82));
}

TEST(DrawingOverlay, OneTagPerAuthorAndMonitorAtTheLatestStroke)
{
    const QString a = QStringLiteral("a"), b = QStringLiteral("b");
    const QPointF p(0.1, 0.1);
    const struct {
        const char* name;
        QList<DrawingStroke> strokes;
        QList<qsizetype> tagged;
    } cases[] = {
        { "none", {}, {} },
        { "an empty stroke gets none", { stroke(QStringLiteral("pen"), {}) }, {} },
        { "one author twice on one monitor",
            { stroke(QStringLiteral("pen"), { p }, a), stroke(QStringLiteral("pen"), { p }, a) }, { 1 } },
        { "an empty later stroke does not replace the anchor",
            { stroke(QStringLiteral("pen"), { p }, a), stroke(QStringLiteral("pen"), {}, a) }, { 0 } },
        { "one author on two monitors",
            { stroke(QStringLiteral("pen"), { p }, a, 3, 0), stroke(QStringLiteral("pen"), { p }, a, 3, 1) },
            { 0, 1 } },
        { "two authors on one monitor",
            { stroke(QStringLiteral("pen"), { p }, a), stroke(QStringLiteral("pen"), { p }, b) }, { 0, 1 } },
        { "a one-point rectangle still has its tag", { stroke(QStringLiteral("rectangle"), { p }, a) },
            { 0 } },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(nameTagStrokes(c.strokes), c.tagged);
    }
}

// A horizontal pen line across a 1920 x 1080 image shown 960 wide (thickness 12: 6 points) in a
// canvas with bars above and below: sampled down a column, only the line's rows are coloured.
TEST(DrawingOverlay, ALineIsDrawnInItsAuthorsColourAtItsScaledWidth)
{
    const QImage out = render({ stroke(QStringLiteral("pen"), { { 0.1, 0.5 }, { 0.9, 0.5 } },
                                  QStringLiteral("a"), 12, 0, QStringLiteral(" ")) },
        QSize(960, 640), QSizeF(1920, 1080));
    // The image is 540 high at y 50: the line lies at 50 + 270 = 320, rows 317 to 322.
    const int column = 480;
    for (int y = 0; y < out.height(); ++y) {
        const QColor pixel = QColor::fromRgba(out.pixel(column, y));
        if (y >= 318 && y <= 321)
            EXPECT_EQ(pixel, QColor(239, 68, 68)) << "row " << y;
        else if (y < 315 || y > 324)
            EXPECT_EQ(pixel.alpha(), 0) << "row " << y;
    }
    // Nothing left of the start or right of the end (round caps reach 3 points further).
    EXPECT_EQ(qAlpha(out.pixel(96 - 5, 320)), 0);
    EXPECT_EQ(qAlpha(out.pixel(864 + 5, 320)), 0);
}

TEST(DrawingOverlay, ARectangleDrawnBackwardsCoversTheSameArea)
{
    // 1920 x 1080 shown 960 x 540, thickness 12: 6 points wide.
    const QSize canvas(960, 540);
    const QSizeF image(1920, 1080);
    const auto rectangle = [&](QList<QPointF> points) {
        return render({ stroke(QStringLiteral("rectangle"), std::move(points), QStringLiteral("a"), 12) },
            canvas, image);
    };
    const QImage forwards = rectangle({ { 0.2, 0.2 }, { 0.5, 0.5 }, { 0.8, 0.7 } });
    const QImage backwards = rectangle({ { 0.8, 0.7 }, { 0.1, 0.9 }, { 0.2, 0.2 } });
    // The outline runs from (192, 108) to (768, 378); the inside and the points between the first
    // and the last are not drawn.
    for (const QImage* out : { &forwards, &backwards }) {
        EXPECT_EQ(QColor::fromRgba(out->pixel(192, 250)), QColor(239, 68, 68));
        EXPECT_EQ(QColor::fromRgba(out->pixel(480, 108)), QColor(239, 68, 68));
        EXPECT_EQ(QColor::fromRgba(out->pixel(768, 250)), QColor(239, 68, 68));
        EXPECT_EQ(QColor::fromRgba(out->pixel(480, 378)), QColor(239, 68, 68));
        EXPECT_EQ(qAlpha(out->pixel(480, 250)), 0) << "the inside is not filled";
        EXPECT_EQ(qAlpha(out->pixel(96, 486)), 0) << "a middle point is ignored";
    }
    // Away from the two tags (each at its stroke's first point) both images are the same.
    EXPECT_EQ(forwards.copy(0, 0, 190, 540), backwards.copy(0, 0, 190, 540));
    EXPECT_EQ(forwards.copy(200, 140, 560, 230), backwards.copy(200, 140, 560, 230));
}

TEST(DrawingOverlay, TagsShowTheNameOrTheFallbackOnABadgeInTheAuthorsColour)
{
    const QSize canvas(400, 300);
    const QSizeF image(400, 300);
    const auto tagOnly = [&](const QString& name, const QString& fallback) {
        return render({ stroke(QStringLiteral("pen"), { { 0.5, 0.5 } }, QStringLiteral("a"), 3, 0, name) },
            canvas, image, fallback);
    };
    const QImage named = tagOnly(QStringLiteral("Ann"), QStringLiteral("Someone"));
    // A one-point stroke draws no line; its tag's badge starts 7 points right of and below it.
    EXPECT_EQ(qAlpha(named.pixel(200, 150)), 0);
    EXPECT_EQ(qAlpha(named.pixel(206, 160)), 0);
    const QColor badge = named.pixelColor(209, 164);
    EXPECT_NEAR(badge.alpha(), 224, 2);
    EXPECT_NEAR(badge.red(), 239, 3);
    EXPECT_NEAR(badge.green(), 68, 3);
    int white = 0;
    for (int y = 160; y < 175; ++y) {
        for (int x = 212; x < 240; ++x)
            white += QColor::fromRgba(named.pixel(x, y)).lightness() > 200 ? 1 : 0;
    }
    EXPECT_GT(white, 5) << "the name is written in white";

    // A name of blanks shows the fallback; leading blanks are kept.
    EXPECT_EQ(tagOnly(QStringLiteral(" \n "), QStringLiteral("Someone")),
        tagOnly(QStringLiteral("Someone"), QString()));
    EXPECT_NE(tagOnly(QStringLiteral("  Ann"), QStringLiteral("Someone")), named);
    EXPECT_TRUE(isBlank(render({}, canvas, image)));
    EXPECT_TRUE(isBlank(render({ stroke(QStringLiteral("pen"), {}) }, canvas, image)));
}

// Through the model: its monitor layout places the points, and with monitors shown in their own
// windows only the primary one's strokes are drawn in the main view.
TEST(DrawingOverlay, TheModelsLayoutPlacesStrokesAndHidesDetachedMonitors)
{
    ModelWorld world;
    ManualClock clock;
    const std::unique_ptr<ViewerModel> model = world.makeModel(&clock);
    ScreenInfoPayload screen;
    screen.width = 3840;
    screen.height = 1080;
    screen.monitors = { MonitorInfoPayload { 0, true, 0, 0, 1920, 1080 },
        MonitorInfoPayload { 1, false, 1920, 0, 1920, 1080 } };
    MonitorsTestSeam::setDrawingScreenInfo(*model->monitors(), screen);
    const auto draw = [&](const QString& strokeId, qint64 monitor) {
        for (const auto& [action, x] : { std::pair { "begin", 0.2 }, std::pair { "end", 0.8 } }) {
            DrawingPayload payload;
            payload.messageId = ViewerModel::newRequestId();
            payload.strokeId = strokeId;
            payload.action = QString::fromLatin1(action);
            payload.tool = QStringLiteral("pen");
            payload.authorId = QStringLiteral("client:PC");
            payload.authorDisplayName = QStringLiteral("PC");
            payload.monitorIndex = monitor;
            payload.x = x;
            payload.y = 0.5;
            payload.thickness = 12;
            model->drawing()->applyRemoteDrawing(payload);
        }
    };
    draw(QStringLiteral("right"), 1);
    const auto renderModel = [&] {
        QImage out(QSize(800, 225), QImage::Format_ARGB32_Premultiplied);
        out.fill(Qt::transparent);
        QPainter painter(&out);
        renderDrawingOverlay(painter, *model, drawingOverlayImageRect(out.size(), QSizeF(3840, 1080)));
        return out;
    };
    const QColor colour = drawingAuthorColor(QStringLiteral("client:PC"));
    QImage out = renderModel();
    // Monitor 1 is the right half: its 0.5 is the whole desktop's 0.75.
    EXPECT_EQ(QColor::fromRgba(out.pixel(600, 112)), colour);
    EXPECT_EQ(qAlpha(out.pixel(200, 112)), 0);

    MonitorsTestSeam::setDetachedMonitorCount(*model->monitors(), 1);
    EXPECT_TRUE(isBlank(renderModel())) << "a detached monitor's strokes and tags are not shown";
    draw(QStringLiteral("left"), 0);
    out = renderModel();
    // The main view shows the primary monitor alone: its points keep their own positions.
    EXPECT_EQ(QColor::fromRgba(out.pixel(400, 112)), colour);
}

} // namespace
