// The viewer under soak: the program's own main window (offscreen) and model, with a remembered
// sign-in kept in memory and recordings written to a folder of the soak's. It acts on commands
// read from stdin, one per line, and writes one JSON status line to stdout four times a second:
//
//   login ID PASSWORD   sign in (the model then opens a session and waits for support)
//   chat TEXT           send a chat line
//   copy TEXT           put text on the local clipboard (sent to the agent with clipboard sync)
//   clipboard-sync      turn clipboard sync on
//   record              start or stop a recording, as the toolbar button does
//   quit                leave the session and exit
//
// The model is driven through its C++ interface, so a renamed or moved operation fails the build
// of this program rather than a soak an hour later.
//
// Each status line also carries the video's counters along its way (packets off the wire, frames
// into the frame mailbox, frames a screen took, the mailbox's serial), the road the video takes,
// and once a second the diagnostic log's lines that came since the last time ("log"), which say
// what the decoder, the encryption and the roads did. All of it is read, nothing is changed.
#include "diagnostics/ViewerDiagnosticLog.h"
#include "model/ChatController.h"
#include "model/ClipboardController.h"
#include "model/RecordingController.h"
#include "model/SessionController.h"
#include "model/StoredViewerCredentials.h"
#include "model/ViewerModel.h"
#include "ui/SymbolIcons.h"
#include "video/FrameMailbox.h"

#include <QClipboard>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QSocketNotifier>
#include <QTimer>
#include <QtQml/qqmlextensionplugin.h>

#include <algorithm>
#include <cstdio>
#include <unistd.h>

Q_IMPORT_QML_PLUGIN(ParlorvineUiPlugin)

namespace
{

constexpr int statusIntervalMs = 250;
constexpr int logIntervalMs = 1000;
constexpr int quitLimitMs = 15'000;

[[noreturn]] void giveUp(const QString& why)
{
    std::fprintf(stderr, "soak driver: %s\n", qPrintable(why));
    std::exit(2);
}

class SoakDriver : public QObject
{
public:
    SoakDriver(parlor::ViewerModel& model, QQuickWindow& window)
        : m_model(model)
        , m_window(window)
        , m_input(STDIN_FILENO, QSocketNotifier::Read)
    {
        m_clock.start();
        connect(&m_input, &QSocketNotifier::activated, this, [this] { readCommands(); });
        connect(&m_statusTimer, &QTimer::timeout, this, [this] { writeStatus(); });
        m_statusTimer.start(statusIntervalMs);
    }

private:
    void readCommands()
    {
        char chunk[4096];
        const ssize_t count = ::read(STDIN_FILENO, chunk, sizeof chunk);
        if (count <= 0) {
            m_input.setEnabled(false);
            quitAfterLeaving();
            return;
        }
        m_pending.append(chunk, count);
        for (qsizetype end = m_pending.indexOf('\n'); end >= 0; end = m_pending.indexOf('\n')) {
            const QString line = QString::fromUtf8(m_pending.left(end));
            m_pending.remove(0, end + 1);
            run(line);
        }
    }

    void run(const QString& line)
    {
        const QString verb = line.section(u' ', 0, 0);
        const QString rest = line.section(u' ', 1);
        if (verb == u"login") {
            m_model.signIn()->setViewerID(rest.section(u' ', 0, 0));
            m_model.signIn()->setPassword(rest.section(u' ', 1));
            m_model.signIn()->login();
        } else if (verb == u"chat") {
            m_model.chat()->sendChatMessage(rest);
        } else if (verb == u"copy") {
            QGuiApplication::clipboard()->setText(rest);
        } else if (verb == u"clipboard-sync") {
            m_model.clipboard()->setBidirectionalClipboardEnabled(true);
        } else if (verb == u"record") {
            m_model.recording()->toggleRecording();
        } else if (verb == u"quit") {
            quitAfterLeaving();
        } else {
            std::fprintf(stderr, "soak driver: unknown command %s\n", qPrintable(line));
        }
    }

    void quitAfterLeaving()
    {
        if (m_model.session()->isSessionConnected())
            m_model.endSession(true);
        auto* check = new QTimer(this);
        QElapsedTimer waited;
        waited.start();
        connect(check, &QTimer::timeout, this, [this, waited] {
            if (!m_model.session()->isSessionConnected() || waited.hasExpired(quitLimitMs))
                QCoreApplication::quit();
        });
        check->start(100);
    }

    // The part of the window that shows the remote screen (the whole window when no such item is
    // found, which the status says).
    QRect remoteArea()
    {
        // The visual tree, not the object tree: items a Loader makes hang under the Loader's object.
        QList<QQuickItem*> items { m_window.contentItem() };
        QRectF best;
        while (!items.isEmpty()) {
            QQuickItem* item = items.takeLast();
            if (!item->isVisible())
                continue;
            items += item->childItems();
            if (!QByteArray(item->metaObject()->className()).contains("RemoteFrameItem"))
                continue;
            const QRectF rect = item->mapRectToScene(item->boundingRect());
            if (rect.width() * rect.height() > best.width() * best.height())
                best = rect;
        }
        m_wholeWindow = best.isEmpty();
        return m_wholeWindow ? QRect(QPoint(0, 0), m_window.size()) : best.toAlignedRect();
    }

    void writeStatus()
    {
        const qint64 now = m_clock.elapsed();
        const QImage picture = m_window.grabWindow().copy(remoteArea());
        const size_t hash = qHashBits(picture.constBits(), size_t(picture.sizeInBytes()));
        if (hash != m_pictureHash) {
            m_pictureHash = hash;
            m_pictureChangedAt = now;
        }
        QJsonObject status { { "t", now }, { "pictureChangedAt", m_pictureChangedAt },
            { "video", videoCounters() },
            { "pictureSize", QStringLiteral("%1x%2").arg(picture.width()).arg(picture.height()) },
            { "wholeWindow", m_wholeWindow }, { "support", m_model.session()->isSupportActive() },
            { "reconnecting", m_model.session()->isReconnecting() },
            { "recording", m_model.recording()->isRecording() },
            { "saving", m_model.recording()->isSavingRecording() },
            { "saved", m_model.recording()->recordingSavedURL().toLocalFile() },
            { "clipboard", QGuiApplication::clipboard()->text().left(80) } };
        const QList<parlor::SessionChatMessage>& chat = m_model.chat()->chatMessages();
        QJsonArray lastLines;
        for (qsizetype i = std::max<qsizetype>(0, chat.size() - 6); i < chat.size(); ++i)
            lastLines.append(chat[i].text);
        status.insert("chatLines", lastLines);
        if (!m_logRead.isValid() || m_logRead.hasExpired(logIntervalMs)) {
            m_logRead.start();
            status.insert("log", newLogLines());
        }
        std::fputs(QJsonDocument(status).toJson(QJsonDocument::Compact).append('\n').constData(), stdout);
        std::fflush(stdout);
    }

    QJsonObject videoCounters() const
    {
        const parlor::FrameMailbox* mailbox = m_model.frameMailbox();
        const parlor::FrameMailbox::Counts counts = mailbox->counts();
        return { { "packets", m_model.receivedVideoPacketCount() },
            { "directFrames", m_model.videoStatistics().receivedStandardVideoFrameCount },
            { "posted", qint64(counts.posted) }, { "shown", qint64(counts.shown) },
            { "replacedUnread", qint64(counts.replacedUnread) }, { "converted", qint64(counts.converted) },
            { "serial", qint64(mailbox->peek().serial) }, { "open", mailbox->isOpen() },
            { "route", m_model.session()->isDirectConnected() ? "direct" : "relay" } };
    }

    // The log keeps its newest lines only: what follows the last line seen before is new (all of
    // them when that line has gone out of the log meanwhile).
    QJsonArray newLogLines()
    {
        const QStringList lines = parlor::ViewerDiagnosticLog::shared().reportText().split(u'\n');
        qsizetype from = 0;
        if (!m_lastLogLine.isEmpty()) {
            const qsizetype seen = lines.lastIndexOf(m_lastLogLine);
            from = seen >= 0 ? seen + 1 : 0;
        }
        QJsonArray fresh;
        for (qsizetype i = from; i < lines.size(); ++i) {
            if (lines[i].count(u'|') >= 2) // stamped lines, not the report's header
                fresh.append(lines[i]);
        }
        if (!lines.isEmpty())
            m_lastLogLine = lines.last();
        return fresh;
    }

    parlor::ViewerModel& m_model;
    QQuickWindow& m_window;
    QSocketNotifier m_input;
    QTimer m_statusTimer;
    QElapsedTimer m_clock;
    QElapsedTimer m_logRead;
    QString m_lastLogLine;
    QByteArray m_pending;
    size_t m_pictureHash = 0;
    qint64 m_pictureChangedAt = 0;
    bool m_wholeWindow = false;
};

} // namespace

int main(int argc, char* argv[])
{
    if (argc != 2)
        giveUp(QStringLiteral("usage: parlorvine_soak_driver MOVIES_FOLDER"));
    QGuiApplication app(argc, argv);
    QGuiApplication::setOrganizationName(QStringLiteral("Parlorvine"));
    QGuiApplication::setApplicationName(QStringLiteral("ParlorvineZazEzerid"));
    QQuickStyle::setStyle(QStringLiteral("Basic"));

    parlor::ViewerModelServices services;
    services.credentials = std::make_shared<parlor::MemoryCredentialStore>();
    services.moviesFolder = QString::fromLocal8Bit(argv[1]);
    parlor::ViewerModel model(std::move(services));
    QQmlApplicationEngine engine;
    parlor::installSymbolIcons(engine);
    engine.setInitialProperties({ { QStringLiteral("viewerModel"), QVariant::fromValue<QObject*>(&model) } });
    engine.load(QUrl::fromLocalFile(QStringLiteral(PARLORVINE_SOURCE_DIR "/src/app/Main.qml")));
    auto* window = engine.rootObjects().isEmpty() ? nullptr
                                                  : qobject_cast<QQuickWindow*>(engine.rootObjects().first());
    if (window == nullptr)
        giveUp(QStringLiteral("the main window did not load"));
    SoakDriver driver(model, *window);
    return QGuiApplication::exec();
}
