/*
 * Connects model events to the user's file manager, dialogs and main window. A saved recording
 * queues a two-button alert; a detached coroutine waits for the answer and hands it on as a
 * response code, which decides whether the recording is revealed. The folder for received files is
 * made on demand before it is opened. The window layout is built on first use and reads the
 * model's state through hooks.
 */
#include "model/ViewerModel.h"

#include "diagnostics/ViewerDiagnosticLog.h"
#include "model/DetachedTask.h"
#include "model/Relocalization.h"
#include "model/WindowLayout.h"

#include <QDir>

namespace parlor
{

namespace
{

// The answer codes of a two-button alert, first and second button.
constexpr int firstButtonResponse = 1000;
constexpr int secondButtonResponse = 1001;

} // namespace

// --- recording notice -----------------------------------------------------------------------

void ViewerModel::showRecordingSavedAlert(const QUrl& url)
{
    ModelAlert alert;
    alert.style = QStringLiteral("informational");
    alert.messageText = localized(QStringLiteral("legacy.2cd12acfd93a3143"));
    alert.informativeText = url.toLocalFile();
    alert.buttons = { localized(QStringLiteral("legacy.32bd7ce52e3e70c0")),
        localized(QStringLiteral("legacy.3d6241c71cba3846")) };
    // `present` returns before the user has answered. The coroutine captures the reply and the URL
    // by value because both must outlast this call.
    const OneShot<ModelAlertAnswer> reply = m_alerts->present(std::move(alert));
    startDetached<ViewerModel>(this, [reply, url](QPointer<ViewerModel> self) -> QCoro::Task<void> {
        const ModelAlertAnswer answer = co_await guarded(self, reply);
        // Button 0 becomes 1000 and button 1 becomes 1001, while a dismissal keeps its -1 and so
        // counts as neither button.
        const int response = answer.button == 0 ? firstButtonResponse
            : answer.button == 1                ? secondButtonResponse
                                                : answer.button;
        self->recordingCompletionWindowClosed(response, url);
    });
}

void ViewerModel::recordingCompletionWindowClosed(int response, const QUrl& url)
{
    // The second button and a dismissal both leave the file manager closed, yet each is still
    // logged.
    const bool openFolder = response == firstButtonResponse;
    if (openFolder)
        m_services.revealInFileManager(url.toLocalFile());
    diagLog(QStringLiteral("RECORDING"),
        QStringLiteral("completion_window_closed openFolder=")
            + (openFolder ? QStringLiteral("true") : QStringLiteral("false")));
}

// --- received files -------------------------------------------------------------------------

QString ViewerModel::receivedFilesFolder() const
{
    return QDir(m_services.downloadsFolder).filePath(QStringLiteral("Parlorvine"));
}

void ViewerModel::openReceivedFilesFolder()
{
    const QString folder = receivedFilesFolder();
    // A folder that cannot be made is still handed on: the file manager says what is wrong.
    QDir().mkpath(folder);
    m_services.revealInFileManager(folder);
}

// --- language -------------------------------------------------------------------------------

QString ViewerModel::relocalizeDisplayedText(const QString& text) const
{
    return relocalizedText(text);
}

void ViewerModel::relocalizeStatusText()
{
    setStatusText(relocalizeDisplayedText(m_statusText));
}

// --- main window ----------------------------------------------------------------------------

WindowLayout& ViewerModel::windowLayout()
{
    // Later calls return the same object. Its hooks capture `this` unguarded, so the layout must
    // not be used once the model, its parent, is gone.
    if (!m_windowLayout) {
        WindowLayout::Hooks hooks;
        hooks.findMainWindow = [] { return findMainViewerWindow(); };
        hooks.isSupportActive = [this] { return m_isSupportActive; };
        hooks.setFullScreenAllowed = [this](bool allowed) { setWindowAllowsFullScreen(allowed); };
        m_windowLayout = new WindowLayout(m_clock, std::move(hooks), this);
    }
    return *m_windowLayout;
}

bool ViewerModel::isMainWindowMaximized()
{
    return windowLayout().isMainWindowMaximized();
}

} // namespace parlor
