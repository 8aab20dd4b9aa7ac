#pragma once

#include "audio/CallAudio.h"
#include "connection/ViewerConnection.h"
#include "core/Clock.h"
#include "protocol/ScreenInfoPayload.h"

#include <QString>
#include <QStringList>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>

namespace parlor
{

class AlertSound;
class CredentialStore;
class DetachedMonitorWindow;
class SystemAudioPlayer;

// What the model takes from its surroundings. Every member has a default that the program uses
// (left empty here, filled by the model); tests replace the ones that a headless run cannot
// provide or must drive: the clock, the keychain, the sound, the disk, other processes.
struct ViewerModelServices {
    // Every timer and deadline of the model (recording clock, chime repeat, waits, recovery
    // window); the system clock when null. Must outlive the model.
    Clock* clock = nullptr;
    // The service endpoint; the environment's or the built-in one when empty.
    QUrl serviceUrl;
    // The direct road of each session connect; the relay alone when empty.
    ViewerConnection::DirectTransportFactory directTransportFactory;
    // The remembered sign-in; the user's Secret Service keyring when null.
    std::shared_ptr<CredentialStore> credentials;
    // The system-audio player of a session; throws ParlorError when it cannot start.
    std::function<std::unique_ptr<SystemAudioPlayer>()> makeSystemAudioPlayback;
    // Starts the audio of a voice call; the default microphone and output when empty.
    CallAudioFactory makeVoiceCallAudio;
    // The window of one detached monitor.
    std::function<std::unique_ptr<DetachedMonitorWindow>(const MonitorInfoPayload& monitor, bool maximize)>
        makeDetachedMonitorWindow;
    // The chime's sound; nothing when it cannot be had (the player then stays silent).
    std::function<std::unique_ptr<AlertSound>()> makeChimeSound;
    // Whether the program is the active application (the chime repeats only while it is not).
    std::function<bool()> isApplicationActive;
    // The user's Movies folder; recordings go into its "Parlorvine" folder.
    QString moviesFolder;
    // Free bytes for important use on the volume of a folder; nothing when the volume does not
    // say. Throws ParlorError when it cannot be read.
    std::function<std::optional<qint64>(const QString& folder)> availableCapacity;
    // Starts a detached process; false with `error` filled when it could not be started.
    std::function<bool(const QString& program, const QStringList& arguments, const QString& workingDirectory,
        QString* error)>
        startDetachedProcess;
    // The program's own executable; empty when the platform does not say.
    std::function<QString()> applicationExecutable;
    // Ends the application (after a leave or end that was asked while quitting).
    std::function<void()> terminate;
    // Shows a file or folder in the file manager (the saved recording, the received files);
    // calls `couldNotShow` (on the main thread, perhaps later) when nothing could show it.
    std::function<void(const QString& path, std::function<void()> couldNotShow)> revealInFileManager;
    // The user's Downloads folder; received files go into its "Parlorvine" folder.
    QString downloadsFolder;
};

} // namespace parlor
