/*
 * Lets tests write single pieces of controller state without a peer or a running session. Nearly
 * everything here forwards one value to a setter of the controller, while the clipboard seam and
 * the stroke id assign private members directly. The sign-in and session seams take the whole
 * ViewerModel and reach the controller through it; the others take the controller itself. All
 * functions are static and keep nothing, so whatever a call changes lives in the controller. Each
 * call sets one value, and a test that needs a consistent combination has to make every call
 * itself.
 */
#pragma once

// The narrow ways in which tests put a controller into a state that otherwise only a session
// against a peer produces. Each controller names its seam as a friend.
#include "model/ChatController.h"
#include "model/ClipboardController.h"
#include "model/DrawingController.h"
#include "model/ErrorReportController.h"
#include "model/FileTransferController.h"
#include "model/MonitorsController.h"
#include "model/Pasteboard.h"
#include "model/RecordingController.h"
#include "model/RemoteFilesController.h"
#include "model/SessionController.h"
#include "model/SignInController.h"
#include "model/SystemAudioController.h"
#include "model/SystemInfoController.h"
#include "model/ViewerModel.h"

#include <QGuiApplication>

namespace parlor::test
{

class ChatTestSeam
{
public:
    static void setUnreadChatCount(ChatController& chat, int count) { chat.setUnreadChatCount(count); }
    static void setShowsSessionChat(ChatController& chat, bool shows) { chat.setShowsSessionChat(shows); }
    static void setDelivery(ChatController& chat, const QString& id, ChatLineDelivery delivery)
    {
        chat.setDelivery(id, delivery);
    }
};

// A monitor layout as it stands, refused or not, and detached windows counted without windows.
class MonitorsTestSeam
{
public:
    // An empty optional is passed on unchanged, so a test can also set the state without a screen.
    static void setDrawingScreenInfo(
        MonitorsController& monitors, const std::optional<ScreenInfoPayload>& screen)
    {
        monitors.setDrawingScreenInfo(screen);
    }
    static void setDetachedMonitorCount(MonitorsController& monitors, int count)
    {
        monitors.setDetachedMonitorCount(count);
    }
};

class ClipboardTestSeam
{
public:
    using Send = std::function<QCoro::Task<void>(QString sessionCode, ClipboardPayload payload)>;
    // The callable is moved into the controller and replaces the former one. Send takes its
    // arguments by value, so a coroutine keeps its own copies across a suspension. The captures of
    // a coroutine lambda stay in the stored callable, though, so it must not be replaced while one
    // of its sends is still suspended.
    static void replaceSend(ClipboardController& clipboard, Send send)
    {
        clipboard.m_sendClipboard = std::move(send);
    }
    // The application's clipboard under `rule` in place of the platform's; before the monitor
    // starts.
    static void setSelectionRule(ClipboardController& clipboard, Pasteboard::SelectionRule rule)
    {
        // The old object is deleted at once, because the next line overwrites the only pointer
        // used here to reach it. Nothing attached to the old pasteboard moves to the new one, and
        // a pointer to it kept elsewhere would dangle. The new one needs a running QGuiApplication
        // for its clipboard.
        delete clipboard.m_pasteboard;
        clipboard.m_pasteboard = new Pasteboard(QGuiApplication::clipboard(), rule, &clipboard);
    }
};

// A sign-in's outcome, which otherwise only a sign-in against a peer produces.
class SignInTestSeam
{
public:
    // Passes on the flag alone; a test that also needs a token calls setAccessToken as well.
    static void setIsAuthenticated(ViewerModel& model, bool authenticated)
    {
        model.signIn()->setIsAuthenticated(authenticated);
    }
    static void setAccessToken(ViewerModel& model, const QString& token)
    {
        model.signIn()->setAccessToken(token);
    }
};

// The session's state, which otherwise only a connect, the agent's messages or a teardown
// changes.
class SessionTestSeam
{
public:
// Writes one forwarder per line, named after the setter it calls: (QString, setSessionCode)
// becomes setSessionCode(ViewerModel&, const QString&), which calls
// model.session()->setSessionCode(value). The controller therefore needs a setter of exactly that
// name. A type with a comma outside parentheses would be split into two macro arguments and needs
// an alias first. The #undef after the list keeps the macro out of the files that include this
// header.
#define PARLOR_SESSION_SEAM(Type, setter)                                                                    \
    static void setter(ViewerModel& model, const Type& value)                                                \
    {                                                                                                        \
        model.session()->setter(value);                                                                      \
    }
    PARLOR_SESSION_SEAM(QString, setSessionCode)
    PARLOR_SESSION_SEAM(QString, setStatusText)
    PARLOR_SESSION_SEAM(bool, setIsSessionConnected)
    PARLOR_SESSION_SEAM(bool, setIsSupportActive)
    PARLOR_SESSION_SEAM(bool, setIsDirectConnected)
    PARLOR_SESSION_SEAM(bool, setIsReconnecting)
    PARLOR_SESSION_SEAM(bool, setIsSessionEnded)
    PARLOR_SESSION_SEAM(bool, setIsEndingSession)
    PARLOR_SESSION_SEAM(QString, setSecurityVerificationCode)
    PARLOR_SESSION_SEAM(qint64, setParticipantCount)
    PARLOR_SESSION_SEAM(bool, setParticipantJoinEnabled)
    PARLOR_SESSION_SEAM(bool, setJoinedAsParticipant)
    PARLOR_SESSION_SEAM(bool, setShowsParticipantJoinRequest)
    PARLOR_SESSION_SEAM(QString, setParticipantJoinRequester)
#undef PARLOR_SESSION_SEAM
};

class DrawingTestSeam
{
public:
    static void setIsDrawingActive(DrawingController& drawing, bool active)
    {
        drawing.setIsDrawingActive(active);
    }
    // Assigns the member itself, so no setter code runs and the assignment notifies nobody. The id
    // is not checked against any stroke.
    static void setActiveDrawingStrokeId(DrawingController& drawing, const QString& id)
    {
        drawing.m_activeDrawingStrokeId = id;
    }
};

// Nothing here starts or times a recording: the elapsed seconds are whatever the test gives, and
// they do not advance through this seam.
class RecordingTestSeam
{
public:
    static void setIsRecording(RecordingController& recording, bool on) { recording.setIsRecording(on); }
    static void setRecordingElapsedSeconds(RecordingController& recording, int seconds)
    {
        recording.setRecordingElapsedSeconds(seconds);
    }
    static void setIsRecordingConsentPending(RecordingController& recording, bool pending)
    {
        recording.setIsRecordingConsentPending(pending);
    }
    static void setIsSavingRecording(RecordingController& recording, bool saving)
    {
        recording.setIsSavingRecording(saving);
    }
};

// Entries, error, loading flag and path go in through separate calls, so a test that wants a
// failed listing, for example, gives the error and the loading flag one after the other.
class RemoteFilesTestSeam
{
public:
    static void setRemoteBrowserEntries(
        RemoteFilesController& files, const QList<RemoteFileEntryPayload>& entries)
    {
        files.setRemoteBrowserEntries(entries);
    }
    static void setRemoteBrowserError(RemoteFilesController& files, const QString& error)
    {
        files.setRemoteBrowserError(error);
    }
    static void setIsLoadingRemoteBrowser(RemoteFilesController& files, bool loading)
    {
        files.setIsLoadingRemoteBrowser(loading);
    }
    static void setRemoteBrowserPath(RemoteFilesController& files, const QString& path)
    {
        files.setRemoteBrowserPath(path);
    }
};

class FileTransferTestSeam
{
public:
    static void setFileTransferPresentation(
        FileTransferController& files, const std::optional<FileTransferPresentation>& presentation)
    {
        files.setFileTransferPresentation(presentation);
    }
};

class SystemAudioTestSeam
{
public:
    static void setIsSystemAudioEnabled(SystemAudioController& audio, bool enabled)
    {
        // The setter called here has a different name from the seam's function, unlike the other
        // forwarders, so a rename has to look for both.
        audio.setIsSystemAudioEnabledValue(enabled);
    }
};

class SystemInfoTestSeam
{
public:
    static void setSystemInfo(SystemInfoController& info, const std::optional<SystemInfoPayload>& payload)
    {
        info.setSystemInfo(payload);
    }
};

class ErrorReportTestSeam
{
public:
    static void setIsSubmittingErrorReport(ErrorReportController& report, bool submitting)
    {
        report.setIsSubmittingErrorReport(submitting);
    }
    static void setShowsErrorReport(ErrorReportController& report, bool shows)
    {
        report.setShowsErrorReport(shows);
    }
};

} // namespace parlor::test
