#include "model/ModelTestSupport.h"
#include "ui/QuickEvents.h"
#include "ui/SymbolIcons.h"

#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QtQml/qqmlextensionplugin.h>

#include <gtest/gtest.h>

Q_IMPORT_QML_PLUGIN(ParlorvineUiPlugin)

namespace parlor::test
{
namespace
{

// The session screen's file chooser, in the main view with a real model that is in support
// without a network: what the chooser hands over reaches the model's send.
class ChooserTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        QQuickStyle::setStyle(QStringLiteral("Basic"));
        ASSERT_TRUE(m_items.isValid());
        QFile(m_items.filePath("a.txt")).open(QIODevice::WriteOnly);
        ASSERT_TRUE(QDir().mkpath(m_items.filePath("sub")));
        QFile(m_items.filePath("sub/b.txt")).open(QIODevice::WriteOnly);

        model = world.makeModel(&clock);
        installSymbolIcons(engine);
        QQmlComponent component(
            &engine, QUrl(QStringLiteral("qrc:/qt-project.org/imports/ParlorvineUi/ContentView.qml")));
        ASSERT_TRUE(component.isReady()) << component.errorString().toStdString();
        root.reset(qobject_cast<QQuickItem*>(component.createWithInitialProperties(
            { { QStringLiteral("viewerModel"), QVariant::fromValue<QObject*>(model.get()) } })));
        ASSERT_TRUE(root);
        window.resize(800, 560);
        root->setParentItem(window.contentItem());
        root->setSize(QSizeF(800, 560));
        window.show();
        QCoreApplication::processEvents();
        enterSupport(*model);
        QCoreApplication::processEvents();
        chooser = root->findChild<QObject*>(QStringLiteral("fileChooser"));
        ASSERT_TRUE(chooser);
    }

    void TearDown() override
    {
        root.reset();
        model.reset();
        drainEvents();
    }

    void openOn(const QString& folder)
    {
        model->chooseFilesToSend();
        ASSERT_TRUE(waitUntil([&] { return chooser->property("opened").toBool(); }))
            << "the chooser did not open";
        QMetaObject::invokeMethod(chooser, "openFolder", Q_ARG(QVariant, QUrl::fromLocalFile(folder)));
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

    QQuickItem* item(const QString& name)
    {
        QQuickItem* found = nullptr;
        waitUntil([&] { return (found = findVisible(window.contentItem(), name)) != nullptr; }, 10'000);
        return found;
    }

    void click(const QString& name)
    {
        QQuickItem* target = item(name);
        ASSERT_TRUE(target) << "no " << name.toStdString();
        const QPointF center = target->mapToScene(QPointF(target->width() / 2, target->height() / 2));
        press(window, center);
        release(window, center);
        QCoreApplication::processEvents();
    }

    ModelWorld world;
    ManualClock clock;
    std::unique_ptr<ViewerModel> model;
    QQmlEngine engine;
    QQuickWindow window;
    std::unique_ptr<QQuickItem> root;
    QObject* chooser = nullptr;
    QTemporaryDir m_items;
};

TEST_F(ChooserTest, PicksFilesAndFoldersTogetherAcrossFoldersAndHandsThemToTheModel)
{
    openOn(m_items.path());
    click("fileChooserRow:a.txt");
    click("fileChooserRow:sub");
    QMetaObject::invokeMethod(
        chooser, "openFolder", Q_ARG(QVariant, QUrl::fromLocalFile(m_items.filePath("sub"))));
    click("fileChooserRow:b.txt");
    EXPECT_EQ(chooser->property("pickedCount").toInt(), 3);

    const QString before = model->session()->statusText();
    click("fileChooserSend");
    EXPECT_FALSE(chooser->property("opened").toBool());
    // The model sends them; with no socket behind the session the send fails, which shows that
    // the chosen items reached it.
    EXPECT_TRUE(waitUntil([&] {
        return model->session()->statusText() == model->localized("file.send_failed");
    })) << "status: "
        << model->session()->statusText().toStdString() << " (was " << before.toStdString() << ")";
}

TEST_F(ChooserTest, AClickTwiceUnpicksAndCancelSendsNothing)
{
    openOn(m_items.path());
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
    EXPECT_NE(model->session()->statusText(), model->localized("file.send_failed"));

    openOn(m_items.path());
    EXPECT_EQ(chooser->property("pickedCount").toInt(), 0) << "a new opening starts with nothing picked";
}

} // namespace
} // namespace parlor::test
