#pragma once

#include "audio/FakeCallAudio.h"
#include "audio/SystemAudioPlayback.h"
#include "connection/AsyncTestSupport.h"
#include "core/ManualClock.h"
#include "model/ChatController.h"
#include "model/ClipboardController.h"
#include "model/ConnectionAlertPlayer.h"
#include "model/ControllerTestSeams.h"
#include "model/DetachedMonitorWindow.h"
#include "model/DrawingController.h"
#include "model/Localization.h"
#include "model/RecordingController.h"
#include "model/StoredViewerCredentials.h"
#include "model/ViewerModel.h"

#include <gtest/gtest.h>

#include <QClipboard>
#include <QGuiApplication>
#include <QSettings>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>

namespace parlor::test
{

// A model in a world of its own: settings and the Movies folder in a temporary folder, the
// remembered sign-in in memory, and whatever clock the test drives. Without a peer the service
// address points at a closed port of 127.0.0.1, so nothing leaves the machine.
class ModelWorld
{
public:
    ModelWorld()
    {
        QSettings::setPath(
            QSettings::NativeFormat, QSettings::UserScope, m_folder.filePath(QStringLiteral("config")));
        QSettings::setPath(
            QSettings::IniFormat, QSettings::UserScope, m_folder.filePath(QStringLiteral("config")));
        Localization::viewerLanguageChanged(); // the language of the new, empty settings
    }

    // The models of this world are gone by now (a world outlives them); their detached tasks,
    // such as the read of the stored sign-in, wait for an event-loop turn to see that and end.
    // A test that never ran the loop would otherwise leave them behind at exit.
    ~ModelWorld() { drainEvents(); }

    QString folder() const { return m_folder.path(); }
    QString moviesFolder() const { return m_folder.filePath(QStringLiteral("Movies")); }

    static QSettings settings()
    {
        return QSettings(QString::fromLatin1(ViewerModel::settingsOrganization),
            QString::fromLatin1(ViewerModel::settingsApplication));
    }

    ViewerModelServices services(
        Clock* clock, QUrl serviceUrl = QUrl(QStringLiteral("wss://127.0.0.1:9/parlorvine/ws")))
    {
        ViewerModelServices services;
        services.clock = clock;
        services.serviceUrl = std::move(serviceUrl);
        services.credentials = credentials;
        services.moviesFolder = moviesFolder();
        services.downloadsFolder = m_folder.filePath(QStringLiteral("Downloads"));
        services.isApplicationActive = [this] { return applicationActive; };
        services.makeChimeSound = [] { return std::unique_ptr<AlertSound>(); };
        services.terminate = [this] { ++terminateCount; };
        services.makeSystemAudioPlayback = [] {
            return std::make_unique<SystemAudioPlayback>(std::make_unique<fakes::SilentPcmOutput>());
        };
        services.makeVoiceCallAudio = fakes::fakeCallAudioFactory(callAudio);
        return services;
    }

    std::unique_ptr<ViewerModel> makeModel(
        Clock* clock, QUrl serviceUrl = QUrl(QStringLiteral("wss://127.0.0.1:9/parlorvine/ws")))
    {
        return std::make_unique<ViewerModel>(services(clock, std::move(serviceUrl)));
    }

    std::shared_ptr<MemoryCredentialStore> credentials = std::make_shared<MemoryCredentialStore>();
    bool applicationActive = true;
    std::shared_ptr<fakes::FakeCallAudioLog> callAudio = std::make_shared<fakes::FakeCallAudioLog>();
    int terminateCount = 0;

private:
    QTemporaryDir m_folder;
};

// Ends the session as the server does ("session_end") or as the viewer does.
// The system-audio player the test's services made (SystemAudioPlayback, for its counters); null
// while the model has none.
inline SystemAudioPlayback* testPlayback(const ViewerModel& model)
{
    return static_cast<SystemAudioPlayback*>(model.systemAudio()->systemAudioPlayback());
}

inline void endTheSession(ViewerModel& model, bool byServer)
{
    if (byServer) {
        ParlorMessage end;
        end.type = QStringLiteral("session_end");
        end.sessionCode = model.session()->sessionCode();
        model.handleSessionMessage(end);
    } else {
        await(model.endSessionTask(true));
    }
}

// Puts a model into a running support session without a network: signed in, connected, support
// active, a six-character code. Sends then go to a connection without a socket.
inline void enterSupport(ViewerModel& model, const QString& code = QStringLiteral("123456"))
{
    SignInTestSeam::setIsAuthenticated(model, true);
    SessionTestSeam::setSessionCode(model, code);
    SessionTestSeam::setIsSessionConnected(model, true);
    SessionTestSeam::setIsSupportActive(model, true);
}

// Awaits a task whose waits run on `clock`, moving the clock on in small steps while it waits.
inline void awaitWithClock(QCoro::Task<void>&& task, ManualClock& clock, double step = 0.05)
{
    const bool done = waitUntil([&] {
        if (!task.isReady())
            clock.advance(step);
        return task.isReady();
    });
    ASSERT_TRUE(done) << "the task did not finish";
    QCoro::waitFor(std::move(task));
}

// A model on a manual clock, without a service.
class ModelTest : public ::testing::Test
{
protected:
    void SetUp() override { model = world.makeModel(&clock); }
    void TearDown() override
    {
        model.reset();
        drainEvents();
    }

    ModelWorld world;
    ManualClock clock;
    std::unique_ptr<ViewerModel> model;
};

// A model on a manual clock in a GUI test: the offscreen clipboard is the process's own and
// starts empty for every test.
class GuiModelTest : public ModelTest
{
protected:
    void SetUp() override
    {
        ModelTest::SetUp();
        QGuiApplication::clipboard()->clear();
    }
};

} // namespace parlor::test
