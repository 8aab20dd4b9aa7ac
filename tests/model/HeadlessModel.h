#pragma once

// A model in a running support session without a service, for programs that are no tests (the
// dispatch harness, the benchmarks): settings, Movies and Downloads in a temporary folder, the
// sign-in in memory, a manual clock that nobody moves, silent audio, and a connection without a
// socket (every send fails at once). The service address is a closed port of 127.0.0.1.
#include "audio/FakeCallAudio.h"
#include "audio/SystemAudioPlayback.h"
#include "core/ManualClock.h"
#include "model/ConnectionAlertPlayer.h"
#include "model/ControllerTestSeams.h"
#include "model/Localization.h"
#include "model/StoredViewerCredentials.h"
#include "model/ViewerModel.h"

#include <QSettings>
#include <QTemporaryDir>

#include <memory>

namespace parlor::test
{

class HeadlessModel
{
public:
    explicit HeadlessModel(const QString& sessionCode = QStringLiteral("123456"))
    {
        QSettings::setPath(
            QSettings::NativeFormat, QSettings::UserScope, m_folder.filePath(QStringLiteral("config")));
        QSettings::setPath(
            QSettings::IniFormat, QSettings::UserScope, m_folder.filePath(QStringLiteral("config")));
        Localization::viewerLanguageChanged(); // the language of the new, empty settings
        ViewerModelServices services;
        services.clock = &m_clock;
        services.serviceUrl = QUrl(QStringLiteral("wss://127.0.0.1:9/parlorvine/ws"));
        services.credentials = std::make_shared<MemoryCredentialStore>();
        services.moviesFolder = m_folder.filePath(QStringLiteral("Movies"));
        services.downloadsFolder = m_folder.filePath(QStringLiteral("Downloads"));
        services.isApplicationActive = [] { return true; };
        services.makeChimeSound = [] { return std::unique_ptr<AlertSound>(); };
        services.terminate = [] {};
        services.makeSystemAudioPlayback = [] {
            return std::make_unique<SystemAudioPlayback>(std::make_unique<fakes::SilentPcmOutput>());
        };
        services.makeVoiceCallAudio
            = fakes::fakeCallAudioFactory(std::make_shared<fakes::FakeCallAudioLog>());
        services.startDetachedProcess
            = [](const QString&, const QStringList&, const QString&, QString* error) {
                  *error = QStringLiteral("no other programs here");
                  return false;
              };
        services.revealInFileManager = [](const QString&, std::function<void()>) {};
        m_model = std::make_unique<ViewerModel>(services);
        SignInTestSeam::setIsAuthenticated(*m_model, true);
        SessionTestSeam::setSessionCode(*m_model, sessionCode);
        SessionTestSeam::setIsSessionConnected(*m_model, true);
        SessionTestSeam::setIsSupportActive(*m_model, true);
    }

    ViewerModel& model() { return *m_model; }
    QString folder() const { return m_folder.path(); }

private:
    QTemporaryDir m_folder;
    ManualClock m_clock;
    std::unique_ptr<ViewerModel> m_model;
};

} // namespace parlor::test
