/*
 * Runs the start-up work that depends on where the program lies on disk. runLaunchStep finds the
 * bundle, hands the move a set of callbacks, waits for its outcome and lets that decide about the
 * icon, the desktop entry and the updater. Questions and failures go through presentAlert, which
 * suspends the coroutine until the QML alert answers.
 */
#include "LaunchStep.h"

#include "diagnostics/ViewerDiagnosticLog.h"
#include "model/Localization.h"
#include "platform/ApplicationBundle.h"
#include "platform/ApplicationMover.h"
#include "platform/DesktopEntry.h"

#include <QCoroSignal>
#include <QDir>
#include <QGuiApplication>
#include <QIcon>
#include <QImageReader>
#include <QPointer>
#include <QStandardPaths>

namespace parlor
{

namespace
{

const QString logTag = QStringLiteral("LAUNCH");

// The result is the index of the pressed button. Without an alert it is the last one, so the move
// prompt counts as declined (2 buttons, index 1) and a lone OK as pressed (index 0). The
// connection is made by name because the signal is declared in QML and has no C++ member to point
// to. `answer` lives in the coroutine's frame and so survives the wait.
QCoro::Task<int> presentAlert(
    QPointer<QObject> alert, const QString& title, const QString& message, const QStringList& buttons)
{
    if (!alert)
        co_return static_cast<int>(buttons.size()) - 1;
    LaunchAlertAnswer answer;
    QObject::connect(alert, SIGNAL(answered(int)), &answer, SLOT(take(int)));
    QMetaObject::invokeMethod(alert, "present", Q_ARG(QVariant, title), Q_ARG(QVariant, message),
        Q_ARG(QVariant, QVariant(buttons)));
    co_return co_await qCoro(&answer, &LaunchAlertAnswer::answered);
}

void setApplicationIcon(const std::optional<QString>& bundleRoot)
{
    // The build tree has no bundle: the icon compiled into the program stands in.
    const QString path = bundleRoot ? bundleResourcePath(*bundleRoot, QStringLiteral("Parlorvine.png"))
                                    : QStringLiteral(":/Parlorvine.png");
    QImageReader reader(path);
    const QImage image = reader.read();
    if (image.isNull())
        return;
    QGuiApplication::setWindowIcon(QIcon(QPixmap::fromImage(image)));
}

} // namespace

QCoro::Task<void> runLaunchStep(QObject* launchAlert, UpdaterStart startUpdater)
{
    // The coroutine is suspended for as long as the user thinks, and the alert may be destroyed
    // meanwhile; the QPointer then turns null.
    QPointer<QObject> alert(launchAlert);
    const std::optional<QString> bundleRoot = bundleRootOfExecutable(QCoreApplication::applicationFilePath());
    const std::optional<BundleInfo> info = bundleRoot ? readBundleInfo(*bundleRoot) : std::nullopt;

    MoveEnvironment environment;
    environment.bundleRoot = bundleRoot.value_or(QString());
    environment.identifier = info ? info->identifier : QString();
    environment.homeFolder = QDir::homePath();
    environment.processId = QCoreApplication::applicationPid();
    // The lambdas live in `environment`, which the move keeps until it ends.
    environment.askToMove = [alert]() -> QCoro::Task<bool> {
        const QStringList buttons { Localization::text(QStringLiteral("install.move_prompt_accept")),
            Localization::text(QStringLiteral("install.move_prompt_decline")) };
        // Named arguments: GCC 12 destroys temporaries of a co_await expression twice.
        const QString title = Localization::text(QStringLiteral("install.move_prompt_title"));
        const QString message = Localization::text(QStringLiteral("install.move_prompt_message"));
        const int answer = co_await presentAlert(alert, title, message, buttons);
        co_return answer == 0;
    };
    // The texts nest: the failure's description goes into its localized reason, and that into the
    // message. `failure` is a reference and is read only before the co_await, so it need not
    // outlive the suspension.
    environment.presentMoveFailure = [alert](const ParlorError& failure) -> QCoro::Task<void> {
        const QVariantList details { failure.description() };
        const QVariantList reason { Localization::format(
            Localization::text(failure.localizationKey()), details) };
        const QStringList buttons { Localization::text(QStringLiteral("update.ok")) };
        const QString title = Localization::text(QStringLiteral("install.move_failed_title"));
        const QString message
            = Localization::format(Localization::text(QStringLiteral("install.move_failed_message")), reason);
        co_await presentAlert(alert, title, message, buttons);
    };
    environment.startDetached = detachedProcessStarter();
    // Queued, so the quit comes from the event loop and not in the middle of the move that asks
    // for it.
    environment.terminate
        = [] { QMetaObject::invokeMethod(qApp, &QCoreApplication::quit, Qt::QueuedConnection); };

    const MoveOutcome outcome = co_await moveToApplications(environment);
    diagLog(logTag, QStringLiteral("move_outcome=") + QString::number(static_cast<int>(outcome)));
    if (outcome == MoveOutcome::Relaunching)
        co_return;
    setApplicationIcon(bundleRoot);
    // A desktop entry that cannot be written is only logged and does not hold back the updater,
    // which needs readable bundle information as well.
    if (outcome == MoveOutcome::AlreadyInApplications && bundleRoot) {
        const QString dataHome = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
        if (!installUserDesktopEntry(*bundleRoot, dataHome))
            diagLog(logTag, QStringLiteral("desktop_entry_failed folder=") + dataHome);
        if (info && startUpdater)
            startUpdater(*bundleRoot, *info);
    }
}

} // namespace parlor
