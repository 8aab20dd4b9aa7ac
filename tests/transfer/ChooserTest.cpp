#include "model/ModelTestSupport.h"
#include "ui/QuickEvents.h"
#include "ui/SymbolIcons.h"
#include "ui/ViewerLanguage.h"

#include <QElapsedTimer>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QtQml/qqmlextensionplugin.h>

#include <gtest/gtest.h>

#include <sys/stat.h>

Q_IMPORT_QML_PLUGIN(ParlorvineUiPlugin)

namespace parlor::test
{
namespace
{

// The window sizes and languages a technician meets: the smallest session window and a wide one.
struct Screen {
    int width;
    int height;
    const char* language;
};

// What the chooser hands over, each time, as local paths in order.
class ChosenRecorder : public QObject
{
    Q_OBJECT

public:
    QList<QStringList> chosen;

public Q_SLOTS:
    void record(const QVariant& urls)
    {
        QStringList paths;
        for (const QVariant& url : urls.toList())
            paths << url.toUrl().toLocalFile();
        chosen << paths;
    }
};

std::string joined(const QStringList& items)
{
    return items.join(QStringLiteral(", ")).toStdString();
}

void PrintTo(const Screen& screen, std::ostream* out)
{
    *out << screen.width << "x" << screen.height << "-" << screen.language;
}

// The session screen's file chooser, in the main view with a real model that is in support
// without a network: what the chooser hands over reaches the model's send. The folder it starts
// on holds more items than the list shows at once, folders among them.
class ChooserTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        QQuickStyle::setStyle(QStringLiteral("Basic"));
        ASSERT_TRUE(m_items.isValid());
        touch(QStringLiteral("a.txt"));
        ASSERT_TRUE(QDir().mkpath(m_items.filePath(QStringLiteral("sub/inner"))));
        touch(QStringLiteral("sub/b.txt"));
        touch(QStringLiteral("sub/inner/c.txt"));
        ASSERT_TRUE(QDir().mkpath(m_items.filePath(QStringLiteral("keys"))));
        touch(QStringLiteral("keys/server.key"));
        for (int i = 0; i < 24; ++i)
            touch(QStringLiteral("note-%1.txt").arg(i, 2, 10, QLatin1Char('0')));

        model = world.makeModel(&clock);
        installSymbolIcons(engine);
        m_clock.start();
    }

    void TearDown() override
    {
        root.reset();
        model.reset();
        drainEvents();
    }

    // The screens' language (the module's singleton, there once the view is made).
    ViewerLanguage* language()
    {
        return engine.singletonInstance<ViewerLanguage*>(qmlTypeId("ParlorvineUi", 1, 0, "ViewerLanguage"));
    }

    void touch(const QString& name)
    {
        QFile file(m_items.filePath(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << name.toStdString();
        file.write("x");
    }

    // The main view in a window of this size, its texts in this language, in support.
    void showView(const Screen& screen = { 800, 560, "en" })
    {
        QQmlComponent component(
            &engine, QUrl(QStringLiteral("qrc:/qt-project.org/imports/ParlorvineUi/ContentView.qml")));
        ASSERT_TRUE(component.isReady()) << component.errorString().toStdString();
        root.reset(qobject_cast<QQuickItem*>(component.createWithInitialProperties(
            { { QStringLiteral("viewerModel"), QVariant::fromValue<QObject*>(model.get()) } })));
        ASSERT_TRUE(root);
        language()->setCode(QString::fromLatin1(screen.language));
        window.resize(screen.width, screen.height);
        root->setParentItem(window.contentItem());
        root->setSize(QSizeF(screen.width, screen.height));
        window.show();
        QCoreApplication::processEvents();
        enterSupport(*model);
        QCoreApplication::processEvents();
        chooser = root->findChild<QObject*>(QStringLiteral("fileChooser"));
        ASSERT_TRUE(chooser);
    }

    // Opens the chooser as the toolbar does, and goes to `folder` with the home button's call.
    void openOn(const QString& folder)
    {
        model->fileTransfer()->chooseFilesToSend();
        ASSERT_TRUE(waitUntil([&] { return chooser->property("opened").toBool(); }))
            << "the chooser did not open";
        QMetaObject::invokeMethod(chooser, "openFolder", Q_ARG(QVariant, QUrl::fromLocalFile(folder)));
        ASSERT_TRUE(waitUntil([&] { return shownPath() == QDir::toNativeSeparators(folder); }))
            << "the chooser shows " << shownPath().toStdString();
    }

    // Delegates and popup contents hang in the visual tree, not always below the chooser object.
    static QQuickItem* findVisible(QQuickItem* from, const QString& name)
    {
        if (from->objectName() == name && from->isVisible() && from->width() > 0)
            return from;
        for (QQuickItem* child : from->childItems()) {
            if (QQuickItem* found = findVisible(child, name))
                return found;
        }
        return nullptr;
    }

    QQuickItem* item(const QString& name, int timeoutMs = 10'000)
    {
        QQuickItem* found = nullptr;
        waitUntil([&] { return (found = findVisible(window.contentItem(), name)) != nullptr; }, timeoutMs);
        return found;
    }

    static QPointF centreOf(QQuickItem* target)
    {
        return target->mapToScene(QPointF(target->width() / 2, target->height() / 2));
    }

    void clickAt(QPointF point)
    {
        press(window, point);
        release(window, point);
        QCoreApplication::processEvents();
    }

    void click(const QString& name)
    {
        QQuickItem* target = item(name);
        ASSERT_TRUE(target) << "no " << name.toStdString();
        clickAt(centreOf(target));
    }

    // Two clicks as the window system delivers a double-click: the second press is followed by
    // the double-click event.
    void doubleClickAt(QPointF point)
    {
        press(window, point);
        release(window, point);
        press(window, point);
        sendMouse(window, QEvent::MouseButtonDblClick, point, Qt::LeftButton, Qt::LeftButton);
        release(window, point);
        QCoreApplication::processEvents();
    }

    void key(int qtKey, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
    {
        const QString text = qtKey == Qt::Key_Space ? QStringLiteral(" ") : QString();
        keyDown(window, { qtKey, 0, text, modifiers });
        keyUp(window, { qtKey, 0, text, modifiers });
        QCoreApplication::processEvents();
    }

    QString shownPath()
    {
        QQuickItem* label = findVisible(window.contentItem(), QStringLiteral("fileChooserPath"));
        return label ? label->property("text").toString() : QString();
    }

    QStringList pickedPaths()
    {
        QVariant urls;
        QMetaObject::invokeMethod(chooser, "pickedUrls", Q_RETURN_ARG(QVariant, urls));
        QStringList paths;
        for (const QVariant& url : urls.toList())
            paths << url.toUrl().toLocalFile();
        return paths;
    }

    // The rows whose box shows a tick, among those the list has made.
    QStringList tickedRows()
    {
        QStringList names;
        QQuickItem* list = item(QStringLiteral("fileChooserEntries"));
        const auto content = list ? list->property("contentItem").value<QQuickItem*>() : nullptr;
        if (!content)
            return names;
        for (QQuickItem* row : content->childItems()) {
            if (!row->objectName().startsWith(QStringLiteral("fileChooserRow:")) || !row->isVisible())
                continue;
            QQuickItem* box = findVisible(row, QStringLiteral("fileChooserCheck"));
            if (box && box->property("checked").toBool())
                names << row->objectName().mid(15);
        }
        names.sort();
        return names;
    }

    // Turns the mouse wheel over the list, a notch at a time, until the row is wholly in view.
    QQuickItem* scrollTo(const QString& rowName)
    {
        QQuickItem* list = item(QStringLiteral("fileChooserEntries"));
        if (!list)
            return nullptr;
        for (int notch = 0; notch < 200; ++notch) {
            QQuickItem* row = findVisible(list, QStringLiteral("fileChooserRow:") + rowName);
            const QRectF view = list->mapRectToScene(QRectF(0, 0, list->width(), list->height()));
            if (row && view.contains(row->mapRectToScene(QRectF(0, 0, row->width(), row->height()))))
                return row;
            // Which way: the row's place in the listing against the first row in view.
            int top = -1;
            QMetaObject::invokeMethod(list, "indexAt", Q_RETURN_ARG(int, top), Q_ARG(qreal, 0),
                Q_ARG(qreal, list->property("contentY").toReal() + 1));
            const bool below = listedNames().indexOf(rowName) > top;
            // A notch of a mouse wheel, stamped with the time as the window system does: the list
            // reads the pace of the notches from the stamps.
            QWheelEvent notchEvent(view.center(), window.mapToGlobal(view.center()), QPoint(),
                QPoint(0, below ? -120 : 120), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
            notchEvent.setTimestamp(ulong(m_clock.elapsed()));
            QCoreApplication::sendEvent(&window, &notchEvent);
            waitUntil([&] { return !list->property("moving").toBool(); }, 5'000);
        }
        return nullptr;
    }

    // A shown button of the model's alerts by its text.
    static QQuickItem* dialogButton(QQuickItem* from, const QString& text)
    {
        if (!from->isVisible())
            return nullptr;
        if (from->objectName() == QStringLiteral("dialogButton") && from->property("text") == text)
            return from;
        for (QQuickItem* child : from->childItems()) {
            if (QQuickItem* found = dialogButton(child, text))
                return found;
        }
        return nullptr;
    }

    QStringList listedNames()
    {
        QStringList names;
        const QVariant count = chooser->property("listing").value<QObject*>()->property("count");
        for (int row = 0; row < count.toInt(); ++row) {
            QVariant name;
            QMetaObject::invokeMethod(chooser, "nameAt", Q_RETURN_ARG(QVariant, name), Q_ARG(QVariant, row));
            names << name.toString();
        }
        return names;
    }

    ModelWorld world;
    ManualClock clock;
    std::unique_ptr<ViewerModel> model;
    QQmlEngine engine;
    QQuickWindow window;
    std::unique_ptr<QQuickItem> root;
    QObject* chooser = nullptr;
    QTemporaryDir m_items;
    QElapsedTimer m_clock;
};

class ChooserScreenTest : public ChooserTest, public ::testing::WithParamInterface<Screen>
{
};

// Every row, clicked at its centre, at its box's centre and low in the row after the list has
// been scrolled to it, ticks that row and no other, and a second click unticks it.
TEST_P(ChooserScreenTest, EveryRowClickedTicksThatRowOnly)
{
    showView(GetParam());
    openOn(m_items.path());
    const QStringList names = listedNames();
    ASSERT_EQ(names.size(), 27) << names.join(QLatin1Char(' ')).toStdString();
    EXPECT_EQ(joined(names.mid(0, 3)), "keys, sub, a.txt") << "folders first, then files";
    for (const QString& name : names) {
        QQuickItem* row = scrollTo(name);
        ASSERT_TRUE(row) << "no row " << name.toStdString() << " after scrolling";
        QQuickItem* box = findVisible(row, QStringLiteral("fileChooserCheck"));
        ASSERT_TRUE(box) << name.toStdString();
        QQuickItem* label = findVisible(row, QStringLiteral("fileChooserName"));
        ASSERT_TRUE(label) << name.toStdString();
        // What the row draws lies on the row: the user aims at the box and the name they see.
        const QRectF area = row->mapRectToScene(QRectF(0, 0, row->width(), row->height()));
        for (QQuickItem* drawn : { box, label })
            EXPECT_TRUE(area.contains(drawn->mapRectToScene(QRectF(0, 0, drawn->width(), drawn->height()))))
                << name.toStdString() << ": " << drawn->objectName().toStdString() << " outside its row";
        const struct {
            const char* where;
            QPointF point;
        } aims[] = { { "row centre", centreOf(row) }, { "box centre", centreOf(box) },
            { "name centre", centreOf(label) },
            { "low in the row", row->mapToScene(QPointF(row->width() / 2, row->height() * 0.85)) },
            { "high in the row", row->mapToScene(QPointF(row->width() / 2, row->height() * 0.15)) } };
        for (const auto& aim : aims) {
            SCOPED_TRACE(name.toStdString() + ", " + aim.where);
            clickAt(aim.point);
            EXPECT_EQ(joined(pickedPaths()), m_items.filePath(name).toStdString());
            EXPECT_EQ(joined(tickedRows()), name.toStdString());
            clickAt(aim.point);
            EXPECT_EQ(joined(pickedPaths()), "");
            EXPECT_EQ(joined(tickedRows()), "");
        }
    }
}

// Into a folder with a double-click, deeper, up with "Enclosing Folder" and home: the path shown
// and the rows listed follow, and the items ticked on the way are exactly the ones sent.
TEST_P(ChooserScreenTest, GoesUpAndIntoFoldersAndSendsExactlyWhatWasTicked)
{
    showView(GetParam());
    openOn(m_items.path());
    ChosenRecorder recorder;
    QObject::connect(chooser, SIGNAL(chosen(QVariant)), &recorder, SLOT(record(QVariant)));
    const auto& chosen = recorder.chosen;

    QQuickItem* last = scrollTo(QStringLiteral("note-23.txt"));
    ASSERT_TRUE(last);
    clickAt(centreOf(last));
    QQuickItem* sub = scrollTo(QStringLiteral("sub"));
    ASSERT_TRUE(sub);
    doubleClickAt(centreOf(sub));
    ASSERT_TRUE(waitUntil([&] { return shownPath() == QDir::toNativeSeparators(m_items.filePath("sub")); }))
        << "shown: " << shownPath().toStdString();
    EXPECT_EQ(joined(listedNames()), "inner, b.txt");
    QQuickItem* inner = scrollTo(QStringLiteral("inner"));
    ASSERT_TRUE(inner);
    doubleClickAt(centreOf(inner));
    ASSERT_TRUE(waitUntil([&] {
        return shownPath() == QDir::toNativeSeparators(m_items.filePath("sub/inner"));
    })) << "shown: "
        << shownPath().toStdString();
    EXPECT_EQ(joined(listedNames()), "c.txt");
    clickAt(centreOf(scrollTo(QStringLiteral("c.txt"))));

    click(QStringLiteral("fileChooserParent"));
    ASSERT_TRUE(waitUntil([&] { return shownPath() == QDir::toNativeSeparators(m_items.filePath("sub")); }))
        << "shown after going up: " << shownPath().toStdString();
    EXPECT_EQ(joined(listedNames()), "inner, b.txt");
    EXPECT_EQ(joined(tickedRows()), "") << "c.txt stays ticked below, not here";
    clickAt(centreOf(scrollTo(QStringLiteral("b.txt"))));
    click(QStringLiteral("fileChooserParent"));
    ASSERT_TRUE(waitUntil([&] { return shownPath() == QDir::toNativeSeparators(m_items.path()); }))
        << "shown after going up twice: " << shownPath().toStdString();
    EXPECT_EQ(listedNames().size(), 27);
    EXPECT_EQ(joined(tickedRows()), "") << "the list starts at its top again";
    ASSERT_TRUE(scrollTo(QStringLiteral("note-23.txt")));
    EXPECT_EQ(joined(tickedRows()), "note-23.txt") << "a tick stays across folders";

    click(QStringLiteral("fileChooserHome"));
    ASSERT_TRUE(waitUntil([&] { return shownPath() == QDir::toNativeSeparators(QDir::homePath()); }))
        << "shown after home: " << shownPath().toStdString();

    click(QStringLiteral("fileChooserSend"));
    ASSERT_EQ(chosen.size(), 1);
    QStringList sent = chosen.first();
    sent.sort();
    EXPECT_EQ(joined(sent),
        joined({ m_items.filePath("note-23.txt"), m_items.filePath("sub/b.txt"),
            m_items.filePath("sub/inner/c.txt") }));
    EXPECT_FALSE(chooser->property("opened").toBool());
}

// Without a mouse: the list has the focus when the chooser opens, arrows move along the rows,
// Space ticks, Return opens a folder, Tab reaches "Enclosing Folder" and Send, each pressed with
// Space or Return.
TEST_P(ChooserScreenTest, KeyboardAlonePicksAcrossFoldersAndSends)
{
    showView(GetParam());
    openOn(m_items.path());
    ChosenRecorder recorder;
    QObject::connect(chooser, SIGNAL(chosen(QVariant)), &recorder, SLOT(record(QVariant)));
    const auto& chosen = recorder.chosen;
    QQuickItem* list = item(QStringLiteral("fileChooserEntries"));
    ASSERT_TRUE(list);
    ASSERT_TRUE(waitUntil([&] { return list->hasActiveFocus(); })) << "the list has no focus";

    key(Qt::Key_Down); // sub
    key(Qt::Key_Return);
    ASSERT_TRUE(waitUntil([&] { return shownPath() == QDir::toNativeSeparators(m_items.filePath("sub")); }))
        << "shown: " << shownPath().toStdString();
    key(Qt::Key_Down); // b.txt
    key(Qt::Key_Space);
    EXPECT_EQ(joined(tickedRows()), "b.txt");
    key(Qt::Key_Tab, Qt::ShiftModifier);
    key(Qt::Key_Tab, Qt::ShiftModifier);
    QQuickItem* parent = item(QStringLiteral("fileChooserParent"));
    ASSERT_TRUE(parent);
    EXPECT_TRUE(parent->hasActiveFocus()) << "Shift+Tab twice from the list reaches Enclosing Folder";
    key(Qt::Key_Return);
    ASSERT_TRUE(waitUntil([&] { return shownPath() == QDir::toNativeSeparators(m_items.path()); }))
        << "shown: " << shownPath().toStdString();
    key(Qt::Key_Tab);
    key(Qt::Key_Tab);
    ASSERT_TRUE(list->hasActiveFocus()) << "Tab twice from Enclosing Folder reaches the list";
    for (int i = 0; i < 26; ++i)
        key(Qt::Key_Down);
    key(Qt::Key_Space);
    EXPECT_EQ(joined(tickedRows()), "note-23.txt") << "the list follows the current row";
    key(Qt::Key_Up);
    key(Qt::Key_Space);
    key(Qt::Key_Space);
    EXPECT_EQ(
        joined(pickedPaths()), joined({ m_items.filePath("note-23.txt"), m_items.filePath("sub/b.txt") }));

    key(Qt::Key_Tab);
    key(Qt::Key_Tab);
    QQuickItem* send = item(QStringLiteral("fileChooserSend"));
    ASSERT_TRUE(send);
    EXPECT_TRUE(send->hasActiveFocus()) << "Tab twice from the list reaches Send";
    key(Qt::Key_Return);
    ASSERT_EQ(chosen.size(), 1);
    EXPECT_EQ(
        joined(chosen.first()), joined({ m_items.filePath("note-23.txt"), m_items.filePath("sub/b.txt") }));
}

INSTANTIATE_TEST_SUITE_P(Screens, ChooserScreenTest,
    ::testing::Values(Screen { 760, 520, "en" }, Screen { 760, 520, "ko" }, Screen { 1400, 800, "en" },
        Screen { 1400, 800, "ko" }));

TEST_F(ChooserTest, AClickTwiceUnpicksAndCancelSendsNothing)
{
    showView();
    openOn(m_items.path());
    const QString before = model->session()->statusText();
    click("fileChooserRow:a.txt");
    click("fileChooserRow:a.txt");
    EXPECT_EQ(chooser->property("pickedCount").toInt(), 0);
    QQuickItem* send = item("fileChooserSend");
    ASSERT_TRUE(send);
    EXPECT_FALSE(send->isEnabled());
    click("fileChooserRow:a.txt");
    click("fileChooserCancel");
    EXPECT_FALSE(chooser->property("opened").toBool());
    drainEvents();
    EXPECT_EQ(model->session()->statusText().toStdString(), before.toStdString());

    openOn(m_items.path());
    EXPECT_EQ(chooser->property("pickedCount").toInt(), 0) << "a new opening starts with nothing picked";
    EXPECT_EQ(joined(tickedRows()), "") << "and shows nothing ticked";
}

// The cards the model showed, in order; "-" for a cleared card, "name!" for a failed one.
QStringList cardsOf(const QList<std::optional<FileTransferPresentation>>& seen)
{
    QStringList cards;
    for (const auto& card : seen)
        cards << (!card ? QStringLiteral("-") : card->failure.isEmpty() ? card->name : card->name + u'!');
    return cards;
}

// A folder picked in the chooser is sent only after the folder question says so; declined, it
// sends nothing. A send that fails says why in the error's own words, on its card too, until the
// next send takes the card.
TEST_F(ChooserTest, FolderQuestionComesFirstAndAFailureIsSaidOnItsCard)
{
    showView();
    QList<std::optional<FileTransferPresentation>> cards;
    QObject::connect(model->fileTransfer(), &FileTransferController::fileTransferPresentationChanged,
        model.get(), [&] { cards << model->fileTransfer()->fileTransferPresentation(); });

    openOn(m_items.path());
    click("fileChooserRow:keys");
    click("fileChooserSend");
    ASSERT_TRUE(waitUntil([&] { return model->alerts()->isShowing(); })) << "no folder question";
    EXPECT_EQ(model->alerts()->currentAlert()->messageText,
        model->localized(QStringLiteral("folder.send_confirm_one")).replace(QStringLiteral("%ld"), "1"));
    QQuickItem* cancel = nullptr;
    ASSERT_TRUE(waitUntil([&] {
        return (cancel = dialogButton(window.contentItem(), model->localized("common.cancel"))) != nullptr;
    })) << "no Cancel in the folder question";
    clickAt(centreOf(cancel));
    ASSERT_TRUE(waitUntil([&] { return !model->alerts()->isShowing(); }));

    // The sentinel: a file sent after the declined folder, which fails for want of a connection.
    openOn(m_items.path());
    click("fileChooserRow:a.txt");
    click("fileChooserSend");
    const QString notConnected = model->localized(QStringLiteral("network.not_connected"));
    ASSERT_TRUE(waitUntil([&] { return model->session()->statusText() == notConnected; }))
        << "status: " << model->session()->statusText().toStdString();
    EXPECT_EQ(joined(cardsOf(cards)), "a.txt, a.txt!") << "the folder went nowhere";
    ASSERT_TRUE(model->fileTransfer()->fileTransferPresentation());
    EXPECT_EQ(model->fileTransfer()->fileTransferPresentation()->failure, notConnected);

    openOn(m_items.path());
    click("fileChooserRow:keys");
    click("fileChooserSend");
    ASSERT_TRUE(waitUntil([&] { return model->alerts()->isShowing(); })) << "no folder question";
    model->alerts()->answer(0);
    ASSERT_TRUE(waitUntil([&] { return cards.size() == 5; })) << cardsOf(cards).join(' ').toStdString();
    EXPECT_EQ(joined(cardsOf(cards)), "a.txt, a.txt!, -, keys, keys!");
    EXPECT_EQ(model->session()->statusText().toStdString(), notConnected.toStdString());
}

// What the chooser hands over that cannot go says so in the error's own words, in the language
// chosen, on the status line and on the card of the item that failed.
TEST_F(ChooserTest, EachFailedSendSaysItsOwnReason)
{
    showView();
    const QString fifo = m_items.filePath(QStringLiteral("pipe"));
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    const struct {
        const char* name;
        QString path;
        const char* language;
        const char* key;
    } cases[] = {
        { "no connection", m_items.filePath("a.txt"), "en", "network.not_connected" },
        { "no connection, Korean", m_items.filePath("a.txt"), "ko", "network.not_connected" },
        { "not a file or folder", fifo, "en", "file.unsupported_item" },
        { "gone before the send", m_items.filePath("gone.txt"), "ko", "file.send_failed" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        language()->setCode(QString::fromLatin1(c.language));
        SessionTestSeam::setStatusText(*model, QString());
        FileTransferTestSeam::setFileTransferPresentation(
            *model->fileTransfer(), FileTransferPresentation { QStringLiteral("earlier.txt"), 0.5, false });
        model->fileTransfer()->beginSendingFiles({ QUrl::fromLocalFile(c.path) }, false);
        const QString expected = model->localized(QString::fromLatin1(c.key));
        ASSERT_TRUE(waitUntil([&] { return !model->session()->statusText().isEmpty(); }));
        EXPECT_EQ(model->session()->statusText().toStdString(), expected.toStdString());
        const auto card = model->fileTransfer()->fileTransferPresentation();
        ASSERT_TRUE(card.has_value()) << "the card went before its failure could be read";
        EXPECT_EQ(card->name, QFileInfo(c.path).fileName()) << "not the earlier card's";
        EXPECT_EQ(card->failure.toStdString(), expected.toStdString());
    }
}

// The session the items were picked for ends while the chooser, or its folder question, is open:
// the chooser goes with the session, whichever side ended it, and a folder question answered
// afterwards sends nothing and says so, in the language chosen.
TEST_F(ChooserTest, TheEndOfTheSessionClosesTheChooserAndALateAnswerSaysNothingWent)
{
    showView();
    for (const bool byServer : { false, true }) {
        SCOPED_TRACE(byServer ? "the server's session end" : "the viewer's session end");
        enterSupport(*model);
        openOn(m_items.path());
        click("fileChooserRow:a.txt");
        ASSERT_EQ(chooser->property("pickedCount").toInt(), 1);
        endTheSession(*model, byServer);
        ASSERT_FALSE(model->session()->isSupportActive());
        EXPECT_TRUE(waitUntil([&] { return !chooser->property("opened").toBool(); }))
            << "the chooser stayed open over the home screen";
    }

    QList<std::optional<FileTransferPresentation>> cards;
    QObject::connect(model->fileTransfer(), &FileTransferController::fileTransferPresentationChanged,
        model.get(), [&] { cards << model->fileTransfer()->fileTransferPresentation(); });
    for (const char* code : { "en", "ko" }) {
        SCOPED_TRACE(code);
        language()->setCode(QString::fromLatin1(code));
        enterSupport(*model);
        openOn(m_items.path());
        click("fileChooserRow:keys");
        click("fileChooserSend");
        ASSERT_TRUE(waitUntil([&] { return model->alerts()->isShowing(); })) << "no folder question";
        endTheSession(*model, true);
        SessionTestSeam::setStatusText(*model, QString());
        QQuickItem* sendAll = nullptr;
        ASSERT_TRUE(waitUntil([&] {
            return (sendAll = dialogButton(window.contentItem(), model->localized("folder.send_all")))
                != nullptr;
        })) << "no Send All in the folder question";
        clickAt(centreOf(sendAll));
        const QString unavailable = model->localized(QStringLiteral("file.send_unavailable"));
        EXPECT_TRUE(waitUntil([&] { return model->session()->statusText() == unavailable; }))
            << "status: " << model->session()->statusText().toStdString();
        EXPECT_EQ(joined(cardsOf(cards)), "") << "nothing was offered";
    }
}

} // namespace
} // namespace parlor::test

#include "ChooserTest.moc"
