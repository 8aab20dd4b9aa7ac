// Drawing annotations: applying drawing actions once each, the bounds of a stroke, the mapping of
// main-view points to monitors, author ids with their colour slots, and drawing mode.
#include "ChangeRecorder.h"
#include "ModelTestSupport.h"
#include "model/ControllerTestSeams.h"

#include <gtest/gtest.h>

namespace parlor::test
{
namespace
{

// Each call takes a fresh message id, so two payloads built here count as two messages even when
// all else is equal. To send the same message twice, a test passes one payload twice. The default
// point is (0.5, 0.5), so an append with defaults repeats the point of a begin with defaults.
DrawingPayload action(
    const QString& act, const QString& stroke, const QString& author, double x = 0.5, double y = 0.5)
{
    DrawingPayload payload;
    payload.messageId = ViewerModel::newRequestId();
    payload.strokeId = stroke;
    payload.action = act;
    payload.tool = QStringLiteral("pen");
    payload.authorId = author;
    payload.x = x;
    payload.y = y;
    payload.thickness = 3;
    return payload;
}

// Two 1920 x 1080 monitors next to each other in a 3840 x 1080 stream, the first one primary. The
// seam between them lies at 1920 / 3840 = 0.5 of the main view's width; tests change single fields
// of the returned copy to get gaps or empty sizes.
ScreenInfoPayload sideBySide()
{
    ScreenInfoPayload screen;
    screen.width = 3840;
    screen.height = 1080;
    screen.monitors = { MonitorInfoPayload { 0, true, 0, 0, 1920, 1080 },
        MonitorInfoPayload { 1, false, 1920, 0, 1920, 1080 } };
    return screen;
}

class DrawingTest : public ModelTest
{
protected:
    // Drawing actions are dropped outside support, so every test here starts in it. The base
    // set-up runs first because enterSupport works on the fixture's model.
    void SetUp() override
    {
        ModelTest::SetUp();
        enterSupport(*model);
    }
};

TEST_F(DrawingTest, EachMessageIsAppliedOnceAndBeginsAreNormalised)
{
    DrawingPayload begin = action(QStringLiteral("begin"), QStringLiteral("s1"), QStringLiteral("client:PC"));
    // Three values that a begin puts right: a thickness under 1 is raised to 1, a negative monitor
    // index becomes 0 and an empty tool becomes the pen.
    begin.thickness = 0.5f;
    begin.monitorIndex = -3;
    begin.tool = QString();
    model->drawing()->applyRemoteDrawing(begin);
    // The same payload again, with the same message id: the count below stays at one stroke.
    model->drawing()->applyRemoteDrawing(begin);
    ASSERT_EQ(model->drawing()->drawingStrokes().size(), 1);
    const DrawingStroke& stroke = model->drawing()->drawingStrokes().first();
    EXPECT_FLOAT_EQ(stroke.thickness, 1.0f);
    EXPECT_EQ(stroke.monitorIndex, 0);
    EXPECT_EQ(stroke.tool, QStringLiteral("pen"));
    EXPECT_TRUE(model->drawing()->remoteDrawingAuthorIds().contains(QStringLiteral("client:PC")));

    DrawingPayload thick = action(QStringLiteral("begin"), QStringLiteral("s2"), QStringLiteral("client:PC"));
    // The upper end of the thickness range: 20 is brought down to 12.
    thick.thickness = 20;
    model->drawing()->applyRemoteDrawing(thick);
    EXPECT_FLOAT_EQ(model->drawing()->drawingStrokes().last().thickness, 12.0f);

    // The cases run in order on the strokes left by the steps above, s1 and s2 with one point
    // each, so the expected counts build on each other and a case can't be moved alone. s1 starts
    // at (0.5, 0.5): the append with the default point adds nothing, x = 0.6 makes two points and
    // the end at x = 0.7 makes three.
    const struct {
        const char* name;
        DrawingPayload payload;
        qsizetype strokes;
        qsizetype pointsOfFirst;
    } cases[] {
        { "append to an unknown stroke",
            action(QStringLiteral("append"), QStringLiteral("never"), QStringLiteral("client:PC")), 2, 1 },
        { "begin an existing stroke",
            action(QStringLiteral("begin"), QStringLiteral("s1"), QStringLiteral("client:PC")), 2, 1 },
        { "begin without a stroke id",
            action(QStringLiteral("begin"), QString(), QStringLiteral("client:PC")), 2, 1 },
        { "append the same point",
            action(QStringLiteral("append"), QStringLiteral("s1"), QStringLiteral("client:PC")), 2, 1 },
        { "append a new point",
            action(QStringLiteral("append"), QStringLiteral("s1"), QStringLiteral("client:PC"), 0.6), 2, 2 },
        { "end with a last point",
            action(QStringLiteral("end"), QStringLiteral("s1"), QStringLiteral("client:PC"), 0.7), 2, 3 },
        { "an unknown action",
            action(QStringLiteral("wave"), QStringLiteral("s1"), QStringLiteral("client:PC"), 0.9), 2, 3 },
    };
    for (const auto& c : cases) {
        model->drawing()->applyRemoteDrawing(c.payload);
        EXPECT_EQ(model->drawing()->drawingStrokes().size(), c.strokes) << c.name;
        EXPECT_EQ(model->drawing()->drawingStrokes().first().points.size(), c.pointsOfFirst) << c.name;
    }
    DrawingPayload noId = action(QStringLiteral("begin"), QStringLiteral("s9"), QStringLiteral("client:PC"));
    // A message without an id is refused even though its stroke id is new: s9 doesn't appear and
    // the count stays at 2.
    noId.messageId = QString();
    model->drawing()->applyRemoteDrawing(noId);
    EXPECT_EQ(model->drawing()->drawingStrokes().size(), 2);
}

TEST_F(DrawingTest, AStrokeStopsGrowingAt8192Points)
{
    model->drawing()->applyRemoteDrawing(
        action(QStringLiteral("begin"), QStringLiteral("long"), QStringLiteral("client:PC"), 0, 0));
    // The begin gives the first point and this loop sends 8199 more, 8200 in all, so the last 8
    // must be dropped. Each x differs from the one before, since a repeated point would be skipped
    // and would not count towards the limit.
    for (int i = 1; i < 8200; ++i)
        model->drawing()->applyRemoteDrawing(action(
            QStringLiteral("append"), QStringLiteral("long"), QStringLiteral("client:PC"), i / 8200.0, 0));
    EXPECT_EQ(model->drawing()->drawingStrokes().first().points.size(), 8192);
}

// Every kept stroke's points together are bounded (a repaint draws them all): four strokes drawn
// at full length fit, the next point beyond them sends the oldest stroke away, also when that is
// the stroke growing; the strokes after an undo are counted anew.
TEST_F(DrawingTest, TheKeptStrokesHoldAtMostFourFullStrokesOfPoints)
{
    // The points one stroke can hold. The limit for all kept strokes together is four times this,
    // 32768.
    constexpr int full = 8192;
    const QString theirs = QStringLiteral("client:PC");
    DrawingController& drawing = *model->drawing();
    // Leaves a stroke of exactly the given number of points: one from the begin, the rest from
    // appends whose x differs each time. With points = 1 the loop doesn't run and the stroke is
    // its begin alone.
    const auto draw = [&](const QString& id, int points) {
        drawing.applyRemoteDrawing(action(QStringLiteral("begin"), id, theirs, 0, 0));
        for (int i = 1; i < points; ++i)
            drawing.applyRemoteDrawing(action(QStringLiteral("append"), id, theirs, i / double(full), 0));
    };
    // Lists the strokes from oldest to newest as "id:points", so one comparison checks which
    // strokes are left, their order and their lengths.
    const auto kept = [&] {
        QStringList list;
        for (const DrawingStroke& stroke : drawing.drawingStrokes())
            list << QStringLiteral("%1:%2").arg(stroke.id).arg(stroke.points.size());
        return list;
    };
    draw(QStringLiteral("small"), 10);
    for (const char* id : { "a", "b", "c" })
        draw(QString::fromLatin1(id), full);
    // Fills the total to the last point: 10 + 3 * 8192 + 8182 = 32768. Being exactly at the limit
    // sends nothing away.
    draw(QStringLiteral("d"), full - 10);
    EXPECT_EQ(kept(), (QStringList { "small:10", "a:8192", "b:8192", "c:8192", "d:8182" }));

    // One point more makes 32769. The small stroke goes whole, with its 10 points, which leaves
    // 32759 and needs no second removal.
    draw(QStringLiteral("e"), 1);
    EXPECT_EQ(kept(), (QStringList { "a:8192", "b:8192", "c:8192", "d:8182", "e:1" }))
        << "the oldest stroke gives way to a new one";
    // The first undo takes e and the second takes d, which leaves three full strokes, 24576
    // points.
    drawing.applyRemoteDrawing(action(QStringLiteral("undo_mine"), QString(), theirs));
    drawing.applyRemoteDrawing(action(QStringLiteral("undo_mine"), QString(), theirs));
    EXPECT_EQ(kept(), (QStringList { "a:8192", "b:8192", "c:8192" }));
    // 24576 + 8192 is exactly 32768 again, so all four fit. If the points of the undone strokes
    // were still counted, a would be sent away here.
    draw(QStringLiteral("f"), full);
    EXPECT_EQ(kept(), (QStringList { "a:8192", "b:8192", "c:8192", "f:8192" })) << "after the undo";

    // The oldest is the one that grows: it goes, and the point with it.
    drawing.applyRemoteDrawing(action(QStringLiteral("clear_all"), QString(), theirs));
    draw(QStringLiteral("g"), 100);
    for (const char* id : { "h", "i", "j" })
        draw(QString::fromLatin1(id), full);
    // Up to the limit once more: 100 + 3 * 8192 + 8092 = 32768, with g as the oldest stroke.
    draw(QStringLiteral("k"), full - 100);
    // The point differs from g's last one, so it isn't skipped as a repeat. It takes the total to
    // 32769, and the oldest stroke, which must give way, is g itself; the append has to cope with
    // its own stroke being removed.
    drawing.applyRemoteDrawing(action(QStringLiteral("append"), QStringLiteral("g"), theirs, 0.5, 0.5));
    EXPECT_EQ(kept(), (QStringList { "h:8192", "i:8192", "j:8192", "k:8092" }));
}

TEST_F(DrawingTest, UndoAndClearActOnTheirAuthorOnly)
{
    const QString mine = model->drawing()->localDrawingAuthorId();
    const QString theirs = QStringLiteral("client:PC");
    // The strokes of the two authors are interleaved, m1, t1, t2, m2, so that the newest stroke of
    // all is not the newest of the remote author. sendDrawingAction applies the viewer's own
    // action to the same list that the remote actions change.
    model->drawing()->sendDrawingAction(QStringLiteral("begin"), QStringLiteral("m1"), 0, 0.1, 0.1);
    model->drawing()->applyRemoteDrawing(action(QStringLiteral("begin"), QStringLiteral("t1"), theirs));
    model->drawing()->applyRemoteDrawing(action(QStringLiteral("begin"), QStringLiteral("t2"), theirs));
    model->drawing()->sendDrawingAction(QStringLiteral("begin"), QStringLiteral("m2"), 0, 0.2, 0.2);
    ASSERT_EQ(model->drawing()->drawingStrokes().size(), 4);
    EXPECT_EQ(model->drawing()->drawingStrokes().first().authorId, mine);

    const auto ids = [&] {
        QStringList list;
        for (const DrawingStroke& stroke : model->drawing()->drawingStrokes())
            list << stroke.id;
        return list;
    };
    // Undo takes t2, the latest stroke of the message's author, and passes over m2, which is newer
    // but belongs to someone else.
    model->drawing()->applyRemoteDrawing(action(QStringLiteral("undo_mine"), QString(), theirs));
    EXPECT_EQ(ids(), (QStringList { QStringLiteral("m1"), QStringLiteral("t1"), QStringLiteral("m2") }));
    // Clearing the viewer's own strokes removes m1 and m2 from both sides of t1, which keeps its
    // place.
    model->drawing()->sendDrawingAction(QStringLiteral("clear_mine"), QString(), 0, 0, 0);
    EXPECT_EQ(ids(), QStringList { QStringLiteral("t1") });
    model->drawing()->applyRemoteDrawing(action(QStringLiteral("clear_all"), QString(), theirs));
    EXPECT_TRUE(ids().isEmpty());
}

// A hundred thousand strokes from the far side: the overlay keeps the newest, finds each by its id
// after the oldest left (also after an undo took one from the middle), and remembers a bounded
// number of message ids.
TEST_F(DrawingTest, TheOverlayKeepsTheNewestStrokesAndFindsThemById)
{
    constexpr int sent = 100'000;
    // The limit on the number of strokes. Each stroke here has a single point, so this limit is
    // reached long before the one on points.
    constexpr qsizetype kept = 256;
    const QString theirs = QStringLiteral("client:PC");
    DrawingController& drawing = *model->drawing();
    for (int i = 0; i < sent; ++i)
        drawing.applyRemoteDrawing(action(QStringLiteral("begin"), QStringLiteral("s%1").arg(i), theirs));
    const auto ids = [&] {
        QStringList list;
        for (const DrawingStroke& stroke : drawing.drawingStrokes())
            list << stroke.id;
        return list;
    };
    // Returns -1 for a stroke that isn't in the list, which no real stroke can give as its number
    // of points; the steps below use it to say that a stroke is gone.
    const auto pointsOf = [&](const QString& id) {
        for (const DrawingStroke& stroke : drawing.drawingStrokes()) {
            if (stroke.id == id)
                return stroke.points.size();
        }
        return qsizetype(-1);
    };
    ASSERT_EQ(drawing.drawingStrokes().size(), kept);
    // With 100000 sent and 256 kept, the strokes left are s99744 to s99999.
    EXPECT_EQ(ids().first(), QStringLiteral("s%1").arg(sent - kept)) << "the oldest went first";
    EXPECT_EQ(ids().last(), QStringLiteral("s%1").arg(sent - 1));
    EXPECT_EQ(drawing.processedDrawingMessageIds().size(), 16384);

    // One action and the state expected after it. The first and last ids show which end of the
    // list changed, and the point count shows that a lookup by id reached the right stroke.
    struct Step {
        const char* name;
        QString action;
        QString stroke;
        // The stroke whose points are checked afterwards, and how many it then has (-1: gone).
        QString checked;
        qsizetype points;
        QString firstAfter;
        QString lastAfter;
    };
    const QString oldest = QStringLiteral("s%1").arg(sent - kept);
    const QString second = QStringLiteral("s%1").arg(sent - kept + 1);
    const QString newest = QStringLiteral("s%1").arg(sent - 1);
    // The steps build on each other. The oldest, s99744, gets a second point; s0 is long gone, so
    // its point lands nowhere. Beginning s0 anew would make 257 strokes, so s99744 leaves and
    // s99745 becomes the first. The undo then removes s0, and the last two steps show that ids
    // still lead to the right strokes after removals at both ends.
    const Step steps[] = {
        { "a point for the oldest kept stroke", QStringLiteral("append"), oldest, oldest, 2, oldest, newest },
        { "a point for a stroke that left", QStringLiteral("append"), QStringLiteral("s0"), oldest, 2, oldest,
            newest },
        { "the newest stroke begun again", QStringLiteral("begin"), newest, newest, 1, oldest, newest },
        { "a stroke that left begins anew, the oldest gives way", QStringLiteral("begin"),
            QStringLiteral("s0"), oldest, -1, second, QStringLiteral("s0") },
        { "undo takes the last of theirs", QStringLiteral("undo_mine"), QString(), QStringLiteral("s0"), -1,
            second, newest },
        { "the end of the newest lands on it after the undo", QStringLiteral("end"), newest, newest, 2,
            second, newest },
        { "and a point of the oldest on it", QStringLiteral("append"), second, second, 2, second, newest },
    };
    for (const Step& step : steps) {
        // The point (0.25, 0.75) differs from the (0.5, 0.5) of every begin sent earlier, so an
        // accepted append or end adds a point instead of being skipped as a repeat.
        drawing.applyRemoteDrawing(action(step.action, step.stroke, theirs, 0.25, 0.75));
        EXPECT_EQ(pointsOf(step.checked), step.points) << step.name;
        EXPECT_EQ(ids().first(), step.firstAfter) << step.name;
        EXPECT_EQ(ids().last(), step.lastAfter) << step.name;
        // At most, not exactly, because the undo leaves 255 strokes and no later step begins a new
        // one.
        EXPECT_LE(drawing.drawingStrokes().size(), kept) << step.name;
    }
}

// Remembered message ids and remote authors are forgotten oldest first: a forgotten message id
// applies again, a remembered one does not.
TEST_F(DrawingTest, RememberedIdsAreForgottenOldestFirst)
{
    DrawingController& drawing = *model->drawing();
    constexpr qsizetype capacity = 16384;
    const QString theirs = QStringLiteral("client:PC");
    DrawingPayload first = action(QStringLiteral("begin"), QStringLiteral("first"), theirs);
    DrawingPayload second = action(QStringLiteral("begin"), QStringLiteral("second"), theirs);
    // Fixed ids in place of the generated ones, so that the test can tell by name which of them is
    // still remembered.
    first.messageId = QStringLiteral("m-first");
    second.messageId = QStringLiteral("m-second");
    drawing.applyRemoteDrawing(first);
    drawing.applyRemoteDrawing(second);
    // With the clear below, enough messages to push out exactly the first id.
    for (qsizetype i = 0; i < capacity - 2; ++i) {
        DrawingPayload stop = action(QStringLiteral("mode_stopped"), QString(), theirs);
        stop.messageId = QStringLiteral("stop%1").arg(i);
        drawing.applyRemoteDrawing(stop);
    }
    drawing.applyRemoteDrawing(action(QStringLiteral("clear_all"), QString(), theirs));
    ASSERT_TRUE(drawing.drawingStrokes().isEmpty());

    // The order matters. The clear that ends each round carries a new id, so the first round's
    // clear pushes out m-second; tried second, that case would find its id already forgotten.
    const struct {
        const char* name;
        DrawingPayload payload;
        bool appliedAgain;
    } cases[] = {
        { "the second id is still remembered", second, false },
        { "the oldest id was forgotten", first, true },
    };
    for (const auto& c : cases) {
        EXPECT_EQ(drawing.processedDrawingMessageIds().contains(c.payload.messageId), !c.appliedAgain)
            << c.name;
        drawing.applyRemoteDrawing(c.payload);
        EXPECT_EQ(drawing.drawingStrokes().size(), c.appliedAgain ? 1 : 0) << c.name;
        // The size holds in both rounds: a repeated message adds no id, and a new one takes the
        // place of the oldest.
        EXPECT_EQ(drawing.processedDrawingMessageIds().size(), capacity) << c.name;
        // Empties the overlay so that the next case can again tell by the count whether its begin
        // was applied.
        drawing.applyRemoteDrawing(action(QStringLiteral("clear_all"), QString(), theirs));
    }

    // A hundred new authors, A0 to A99, of whom the last 64 stay: 100 - 64 = 36, so A36 is the
    // oldest one kept. A stop message is enough to have its author remembered, even without a
    // stroke.
    for (int i = 0; i < 100; ++i)
        drawing.applyRemoteDrawing(
            action(QStringLiteral("mode_stopped"), QString(), QStringLiteral("client:A%1").arg(i)));
    EXPECT_EQ(drawing.remoteDrawingAuthorIds().size(), 64);
    EXPECT_FALSE(drawing.remoteDrawingAuthorIds().contains(theirs));
    EXPECT_FALSE(drawing.remoteDrawingAuthorIds().contains(QStringLiteral("client:A35")));
    EXPECT_TRUE(drawing.remoteDrawingAuthorIds().contains(QStringLiteral("client:A36")));
    EXPECT_TRUE(drawing.remoteDrawingAuthorIds().contains(QStringLiteral("client:A99")));
}

// Every stroke and remembered id is kept for the session, so what one message leaves behind is
// bounded whatever the far side put in it: ids longer than any of ours refuse the message before
// anything of it is remembered, a name and a tool keep their start.
TEST_F(DrawingTest, AMessageLeavesBoundedIdsNamesAndTools)
{
    DrawingController& drawing = *model->drawing();
    // Message and stroke ids share this limit. Author ids have their own, larger one, which counts
    // the "client:" in front as well.
    constexpr qsizetype idLimit = 128;
    constexpr qsizetype authorLimit = 1024;
    struct Case {
        const char* name;
        QString messageId;
        QString strokeId;
        QString authorId;
        bool applied;
    };
    // The prefix "client:" has 7 characters, so authorLimit - 7 letters make an id of exactly 1024
    // and authorLimit - 6 make 1025. Each refused case breaks one limit and keeps the other ids
    // short, which shows that each limit works by itself.
    const Case cases[] = {
        { "the longest ids", QString(idLimit, u'm'), QString(idLimit, u's'),
            QStringLiteral("client:") + QString(authorLimit - 7, u'a'), true },
        { "a message id one too long", QString(idLimit + 1, u'm'), QStringLiteral("s2"),
            QStringLiteral("client:PC"), false },
        { "a stroke id one too long", QStringLiteral("m3"), QString(idLimit + 1, u's'),
            QStringLiteral("client:PC"), false },
        { "an author id one too long", QStringLiteral("m4"), QStringLiteral("s4"),
            QStringLiteral("client:") + QString(authorLimit - 6, u'a'), false },
        { "a megabyte message id", QString(1024 * 1024, u'm'), QStringLiteral("s5"),
            QStringLiteral("client:PC"), false },
    };
    for (const Case& c : cases) {
        // Without the reset, the stroke from the first case would still be there and spoil the
        // count of 0 expected of the refused ones.
        drawing.reset();
        enterSupport(*model);
        DrawingPayload begin = action(QStringLiteral("begin"), c.strokeId, c.authorId);
        begin.messageId = c.messageId;
        drawing.applyRemoteDrawing(begin);
        EXPECT_EQ(drawing.drawingStrokes().size(), c.applied ? 1 : 0) << c.name;
        // A refused message must leave no trace in any of the three places: no stroke, no message
        // id and no author.
        EXPECT_EQ(drawing.processedDrawingMessageIds().contains(c.messageId), c.applied) << c.name;
        EXPECT_EQ(drawing.remoteDrawingAuthorIds().contains(c.authorId), c.applied) << c.name;
    }

    drawing.reset();
    enterSupport(*model);
    DrawingPayload begin = action(QStringLiteral("begin"), QStringLiteral("s6"), QStringLiteral("client:PC"));
    begin.authorDisplayName = QString(1024 * 1024, u'n');
    // Cut to 32 characters, the tool is "rectangle" followed by 23 letters t, which is not the
    // name of the rectangle tool. The cut must not turn an overlong name into a valid one.
    begin.tool = QStringLiteral("rectangle") + QString(1024 * 1024, u't');
    drawing.applyRemoteDrawing(begin);
    ASSERT_EQ(drawing.drawingStrokes().size(), 1);
    EXPECT_EQ(drawing.drawingStrokes().first().authorDisplayName, QString(128, u'n'));
    EXPECT_EQ(drawing.drawingStrokes().first().tool.size(), 32);
    EXPECT_NE(drawing.drawingStrokes().first().tool, QStringLiteral("rectangle")) << "draws as the pen";

    // One letter under 300,000 combining marks is one character; the overlay's label keeps the
    // letter and its first 31 marks.
    drawing.reset();
    enterSupport(*model);
    DrawingPayload marked
        = action(QStringLiteral("begin"), QStringLiteral("s7"), QStringLiteral("client:PC"));
    // A limit that counts visible characters would let this name through whole, as it has just
    // one. The expected result is 32 UTF-16 units, the letter and 31 marks, well below the 128
    // that the plain name above could keep.
    marked.authorDisplayName = QStringLiteral("a") + QString(300'000, QChar(0x0301));
    drawing.applyRemoteDrawing(marked);
    ASSERT_EQ(drawing.drawingStrokes().size(), 1);
    EXPECT_EQ(
        drawing.drawingStrokes().first().authorDisplayName, QStringLiteral("a") + QString(31, QChar(0x0301)));
}

TEST_F(DrawingTest, ActionsOutsideSupportAreDropped)
{
    // Each half breaks one condition. Here support is active but the session code has five digits;
    // below, the code has six digits but support is off. The begin is dropped in both.
    SessionTestSeam::setSessionCode(*model, QStringLiteral("12345"));
    model->drawing()->sendDrawingAction(QStringLiteral("begin"), QStringLiteral("x"), 0, 0.5, 0.5);
    EXPECT_TRUE(model->drawing()->drawingStrokes().isEmpty());
    SessionTestSeam::setSessionCode(*model, QStringLiteral("123456"));
    SessionTestSeam::setIsSupportActive(*model, false);
    model->drawing()->sendDrawingAction(QStringLiteral("begin"), QStringLiteral("x"), 0, 0.5, 0.5);
    EXPECT_TRUE(model->drawing()->drawingStrokes().isEmpty());
}

TEST_F(DrawingTest, OwnPointsAreClampedAndCarryTheViewersName)
{
    // With no viewer id, the stroke's author name falls back to the localized word for the agent's
    // role.
    model->signIn()->setViewerID(QString());
    model->drawing()->setDrawingThickness(5);
    // Both coordinates lie outside the view and are brought to its nearest edges: -0.5 becomes 0
    // and 1.5 becomes 1. The monitor index is passed on as given, and the thickness comes from the
    // setting above.
    model->drawing()->sendDrawingAction(QStringLiteral("begin"), QStringLiteral("c"), 1, -0.5, 1.5);
    ASSERT_EQ(model->drawing()->drawingStrokes().size(), 1);
    const DrawingStroke& stroke = model->drawing()->drawingStrokes().first();
    EXPECT_EQ(stroke.points.first(), QPointF(0, 1));
    EXPECT_EQ(stroke.authorDisplayName, model->localized(QStringLiteral("role.agent")));
    EXPECT_FLOAT_EQ(stroke.thickness, 5);
    EXPECT_EQ(stroke.monitorIndex, 1);
}

TEST_F(DrawingTest, TheThicknessIsObservedAndAnEqualValueTellsNobody)
{
    ChangeRecorder changes(*model);
    EXPECT_FLOAT_EQ(model->drawing()->drawingThickness(), 3.0f);
    // 3 is already the starting value, so no change is reported. Of the two calls with 6 below,
    // the first reports one and the second none.
    model->drawing()->setDrawingThickness(3.0f);
    EXPECT_EQ(changes.count(QStringLiteral("drawingThickness")), 0);
    model->drawing()->setDrawingThickness(6.0f);
    model->drawing()->setDrawingThickness(6.0f);
    EXPECT_EQ(changes.count(QStringLiteral("drawingThickness")), 1);
    EXPECT_FLOAT_EQ(model->drawing()->drawingThickness(), 6.0f);
}

TEST_F(DrawingTest, MonitorLocationMapsMainViewPointsToMonitors)
{
    using P = MonitorPoint;
    EXPECT_EQ(model->monitors()->monitorLocation(0.3, 0.4), (P { 0, 0.3, 0.4 })); // no layout yet
    // A layout with no width can't be used to scale a point, so it is treated like no layout:
    // monitor 0 with the point unchanged.
    ScreenInfoPayload zero = sideBySide();
    zero.width = 0;
    MonitorsTestSeam::setDrawingScreenInfo(*model->monitors(), zero);
    EXPECT_EQ(model->monitors()->monitorLocation(0.3, 0.4), (P { 0, 0.3, 0.4 }));

    MonitorsTestSeam::setDrawingScreenInfo(*model->monitors(), sideBySide());
    // A point is scaled to stream pixels and then to its monitor. x = 0.25 is pixel 960, half of
    // the first monitor's 1920; x = 0.75 is pixel 2880, which is 960 into the second one and so
    // 0.5 there as well.
    EXPECT_EQ(model->monitors()->monitorLocation(0.25, 0.5), (P { 0, 0.5, 0.5 }));
    EXPECT_EQ(model->monitors()->monitorLocation(0.75, 1.0), (P { 1, 0.5, 1.0 }));
    EXPECT_EQ(model->monitors()->monitorLocation(0.5, 0.5),
        (P { 0, 1.0, 0.5 })); // both edges: the first monitor in the list
    // The second monitor now runs from 2000 to 3840, which leaves pixels between 1920 and 2000 on
    // no monitor. The point at 1950 falls there and gets no result, rather than the nearest
    // monitor.
    ScreenInfoPayload gap = sideBySide();
    gap.monitors[1].streamX = 2000;
    gap.monitors[1].streamWidth = 1840;
    MonitorsTestSeam::setDrawingScreenInfo(*model->monitors(), gap);
    EXPECT_FALSE(model->monitors()->monitorLocation(1950.0 / 3840.0, 0.5).has_value());
    // x = 0.1 is pixel 384, within the first monitor's width, and y = 0 touches its top edge, but
    // a monitor without height has no relative y to give. The result is empty instead of a
    // division by zero.
    ScreenInfoPayload flat = sideBySide();
    flat.monitors[0].streamHeight = 0;
    flat.height = 1;
    MonitorsTestSeam::setDrawingScreenInfo(*model->monitors(), flat);
    EXPECT_FALSE(model->monitors()->monitorLocation(0.1, 0.0).has_value());

    // With a monitor detached, the main view shows only the primary one.
    ScreenInfoPayload three = sideBySide();
    three.width = 5760;
    three.monitors.append(MonitorInfoPayload { 2, false, 3840, 0, 1920, 1080 });
    MonitorsTestSeam::setDrawingScreenInfo(*model->monitors(), three);
    // Detaches the two monitors that aren't primary, which the count of 2 below confirms. By the
    // full layout, x = 0.9 would be pixel 5184, on the third monitor at 0.7; with the main view
    // showing the primary alone, the point stays as it is on monitor 0.
    model->monitors()->toggleDetachedMonitorWindows();
    ASSERT_EQ(model->monitors()->detachedMonitorCount(), 2);
    EXPECT_EQ(model->monitors()->monitorLocation(0.9, 0.1), (P { 0, 0.9, 0.1 }));
}

TEST_F(DrawingTest, ColourSlotsAndTheLocalAuthorId)
{
    // The hash starts at 17 and takes h * 31 + character for each character, and the slot is the
    // remainder by 6. An empty id gives 17 % 6 = 5, and "a" gives 624 % 6 = 0.
    EXPECT_EQ(DrawingController::drawingColorSlot(QString()), 5);
    EXPECT_EQ(DrawingController::drawingColorSlot(QStringLiteral("a")), (17 * 31 + 97) % 6);
    // The hash wraps at 32 bits and keeps its low 31 bits.
    quint32 h = 17;
    // Long enough to overflow 32 bits many times, which the two short ids above don't do. The loop
    // repeats the calculation in unsigned arithmetic, where wrapping is well defined.
    const QString longId = QStringLiteral("viewer:someone@example.test:0F8FAD5B-D9CB-469F-A165-70867728950E");
    for (QChar c : longId)
        h = h * 31u + c.unicode();
    EXPECT_EQ(DrawingController::drawingColorSlot(longId), int((h & 0x7fffffffu) % 6));

    model->signIn()->setViewerID(QString());
    const QString base = QStringLiteral("viewer:") + model->deviceID();
    // A remote author with the base's slot pushes the local id to the next candidate.
    QString taken;
    // Looks for a remote author whose slot equals that of the base id. Ids that differ by one in
    // their last digit have neighbouring hashes, so with six slots a match turns up within a few
    // tries.
    for (int i = 0; taken.isEmpty(); ++i) {
        const QString candidate = QStringLiteral("client:author%1").arg(i);
        if (DrawingController::drawingColorSlot(candidate) == DrawingController::drawingColorSlot(base))
            taken = candidate;
    }
    // The remote author has to be known before the local id is asked for, because the local id
    // stays the same once chosen and a later clash would not change it.
    model->drawing()->applyRemoteDrawing(action(QStringLiteral("begin"), QStringLiteral("t"), taken));
    const QString chosen = model->drawing()->localDrawingAuthorId();
    EXPECT_TRUE(chosen.startsWith(base + u':'));
    EXPECT_NE(DrawingController::drawingColorSlot(chosen), DrawingController::drawingColorSlot(base));
    EXPECT_EQ(model->drawing()->localDrawingAuthorId(), chosen); // kept once chosen
}

TEST_F(DrawingTest, DrawingModeAndStrokeContinuation)
{
    model->drawing()->chooseDrawingTool(QStringLiteral("pen"));
    EXPECT_TRUE(model->drawing()->isDrawingActive());
    EXPECT_EQ(model->session()->statusText(), model->localized(QStringLiteral("legacy.c495384ac64b7b80")));
    // Choosing a different tool while drawing switches the tool; choosing the current one again,
    // as at the end of this test, switches drawing off.
    model->drawing()->chooseDrawingTool(QStringLiteral("arrow")); // another tool keeps drawing on
    EXPECT_TRUE(model->drawing()->isDrawingActive());
    EXPECT_EQ(model->drawing()->drawingTool(), QStringLiteral("arrow"));

    MonitorsTestSeam::setDrawingScreenInfo(*model->monitors(), sideBySide());
    // Sets the open stroke directly, without a pointer press. Continuing and ending a stroke act
    // on this id, so it must match the id of the begin that follows.
    DrawingTestSeam::setActiveDrawingStrokeId(*model->drawing(), QStringLiteral("stroke"));
    model->drawing()->sendDrawingAction(QStringLiteral("begin"), QStringLiteral("stroke"), 0, 0.2, 0.2);
    // The second point. It lies on the second monitor while the stroke began on monitor 0, and it
    // still goes to the same stroke.
    model->drawing()->continueDrawingStroke(0.75, 0.5);
    ScreenInfoPayload gap = sideBySide();
    gap.monitors[1].streamX = 2000;
    MonitorsTestSeam::setDrawingScreenInfo(*model->monitors(), gap);
    model->drawing()->endDrawingStroke(
        1950.0 / 3840.0, 0.5); // between the monitors: nothing, the stroke stays open
    EXPECT_EQ(model->drawing()->activeDrawingStrokeId(), QStringLiteral("stroke"));
    // Pixel 384 is on the first monitor, so this end counts: it adds the third point, after those
    // of the begin and the continuation, and clears the id of the open stroke.
    model->drawing()->endDrawingStroke(0.1, 0.5);
    EXPECT_TRUE(model->drawing()->activeDrawingStrokeId().isEmpty());
    ASSERT_EQ(model->drawing()->drawingStrokes().size(), 1);
    EXPECT_EQ(model->drawing()->drawingStrokes().first().points.size(), 3);

    model->drawing()->chooseDrawingTool(QStringLiteral("arrow"));
    EXPECT_FALSE(model->drawing()->isDrawingActive());
    EXPECT_EQ(model->session()->statusText(), model->localized(QStringLiteral("legacy.08d7318ab10d1ae1")));
    model->drawing()->continueDrawingStroke(0.5, 0.5); // not drawing: nothing
    EXPECT_EQ(model->drawing()->drawingStrokes().first().points.size(), 3);
}

} // namespace
} // namespace parlor::test
