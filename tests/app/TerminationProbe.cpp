// The viewer of the termination test, without windows: the program's model with the program's
// handling of termination signals, signed in to the service that the environment names
// (PARLORVINE_SERVICE_URL, PARLORVINE_EXTRA_CA).
//
//   parlorvine_termination_probe FOLDER ID PASSWORD [FILE]
//
// Settings and recordings go into FOLDER. Once support runs and a recording is under way it
// starts sending FILE (when given) and writes "ready" on stdout; then it waits for a signal. It
// ends with the program's own exit.
#include "TerminationSignals.h"
#include "model/ConnectionAlertPlayer.h"
#include "model/FileTransferController.h"
#include "model/RecordingController.h"
#include "model/SessionController.h"
#include "model/StoredViewerCredentials.h"
#include "model/ViewerModel.h"

#include <QDir>
#include <QGuiApplication>
#include <QSettings>
#include <QTimer>

#include <cstdio>
#include <cstdlib>

namespace
{

constexpr int readyLimitMs = 60'000;

[[noreturn]] void giveUp(const char* why)
{
    std::fprintf(stderr, "termination probe: %s\n", why);
    std::exit(2);
}

} // namespace

int main(int argc, char** argv)
{
    parlor::TerminationSignals::blockInEveryThread();
    QGuiApplication app(argc, argv);
    const QStringList arguments = QCoreApplication::arguments();
    if (arguments.size() != 4 && arguments.size() != 5)
        giveUp("usage: parlorvine_termination_probe FOLDER ID PASSWORD [FILE]");
    const QDir folder(arguments[1]);
    QSettings::setPath(
        QSettings::NativeFormat, QSettings::UserScope, folder.filePath(QStringLiteral("config")));
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, folder.filePath(QStringLiteral("config")));

    parlor::ViewerModelServices services;
    services.credentials = std::make_shared<parlor::MemoryCredentialStore>();
    services.moviesFolder = folder.filePath(QStringLiteral("Movies"));
    services.downloadsFolder = folder.filePath(QStringLiteral("Downloads"));
    services.makeChimeSound = [] { return std::unique_ptr<parlor::AlertSound>(); };
    parlor::ViewerModel model(std::move(services));
    parlor::TerminationSignals terminationSignals;
    parlor::leaveAndQuitOnTermination(terminationSignals, model);

    model.signIn()->setViewerID(arguments[2]);
    model.signIn()->setPassword(arguments[3]);
    model.signIn()->login();

    // Support with a picture, then a recording, then "ready".
    QTimer step;
    bool recordingAsked = false;
    QObject::connect(&step, &QTimer::timeout, &model, [&] {
        if (!model.session()->isSupportActive() || model.remoteFrame().isNull())
            return;
        if (!recordingAsked) {
            recordingAsked = true;
            model.recording()->toggleRecording();
        }
        if (!model.recording()->isRecording())
            return;
        step.stop();
        if (arguments.size() == 5)
            model.fileTransfer()->beginSendingFiles({ QUrl::fromLocalFile(arguments[4]) }, false);
        std::printf("ready\n");
        std::fflush(stdout);
    });
    step.start(50);
    QTimer::singleShot(readyLimitMs, &model, [&] {
        if (!step.isActive())
            return;
        const QByteArray state
            = QStringLiteral("support with a recording did not start within 60 s (support %1, "
                             "picture %2, recording asked %3, recording %4, status \"%5\")")
                  .arg(model.session()->isSupportActive())
                  .arg(!model.remoteFrame().isNull())
                  .arg(recordingAsked)
                  .arg(model.recording()->isRecording())
                  .arg(model.session()->statusText())
                  .toUtf8();
        giveUp(state.constData());
    });
    return QGuiApplication::exec();
}
