#pragma once

#include "core/ManualClock.h"
#include "model/ModelTestSupport.h"
#include "model/ViewerModel.h"
#include "ui/ContentViewBridge.h"
#include "ui/SymbolIcons.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickStyle>
#include <QQuickWindow>

#include <memory>

namespace parlor::test
{

// What the program sets up before it loads a screen: the settings' names, the Basic style (once a
// process) and the symbol icons.
inline void prepareScreenEngine(QQmlEngine& engine)
{
    QCoreApplication::setOrganizationName(QString::fromLatin1(ViewerModel::settingsOrganization));
    QCoreApplication::setApplicationName(QString::fromLatin1(ViewerModel::settingsApplication));
    static const bool styled = [] {
        QQuickStyle::setStyle(QStringLiteral("Basic"));
        return true;
    }();
    Q_UNUSED(styled);
    installSymbolIcons(engine);
}

// The main view (ContentView.qml) over a model, in an offscreen window of 800 x 560: what the
// screen tests share. A fixture shows it once its model exists and resets `root` in its TearDown,
// before the model goes.
class ContentViewHost
{
protected:
    void showContentView(ViewerModel& model)
    {
        prepareScreenEngine(engine);
        QQmlComponent component(
            &engine, QUrl(QStringLiteral("qrc:/qt-project.org/imports/ParlorvineUi/ContentView.qml")));
        ASSERT_TRUE(component.isReady()) << component.errorString().toStdString();
        root.reset(qobject_cast<QQuickItem*>(component.createWithInitialProperties(
            { { QStringLiteral("viewerModel"), QVariant::fromValue<QObject*>(&model) } })));
        ASSERT_TRUE(root);
        window.resize(800, 560);
        root->setParentItem(window.contentItem());
        root->setSize(QSizeF(800, 560));
        window.show();
        window.requestActivate();
        QCoreApplication::processEvents();
    }

    // Lets bindings run and the screens a Loader replaced go away.
    static void settle()
    {
        QCoreApplication::processEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    template <typename T = QQuickItem> T* find(const char* name) const
    {
        return root->findChild<T*>(QString::fromLatin1(name));
    }
    QString screen() const { return root->property("screen").toString(); }
    ContentViewBridge* bridge() const { return root->findChild<ContentViewBridge*>(); }

    // The voice call's panel, a window of its own, once its loader made it; none after a failure.
    QWindow* awaitCallPanel()
    {
        auto* loader = find("callPanelLoader");
        if (!loader) {
            ADD_FAILURE() << "no call panel loader";
            return nullptr;
        }
        if (!waitUntil([&] { return loader->property("item").value<QObject*>() != nullptr; })) {
            ADD_FAILURE() << "no call panel";
            return nullptr;
        }
        return qobject_cast<QWindow*>(loader->property("item").value<QObject*>());
    }

    QQmlEngine engine;
    QQuickWindow window;
    std::unique_ptr<QQuickItem> root;
};

// The main view over a model of its own on a test clock, with no network. `show()` puts it on
// screen (the login screen), for tests that prepare the model first.
class TestClockContentView : public testing::Test, protected ContentViewHost
{
protected:
    void TearDown() override
    {
        root.reset();
        drainEvents();
    }

    void show()
    {
        showContentView(*model);
        settle();
    }

    ModelWorld world;
    ManualClock clock;
    std::unique_ptr<ViewerModel> model = world.makeModel(&clock);
};

// The login screen, shown before each test.
class LoginScreenTest : public TestClockContentView
{
protected:
    void SetUp() override { show(); }
};

// The session screen: the view shown with the model in a support session.
class SupportScreenTest : public TestClockContentView
{
protected:
    void SetUp() override
    {
        show();
        enterSupport(*model);
        settle();
    }
};

} // namespace parlor::test
