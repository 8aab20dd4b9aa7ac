// The file-transfer engine's message sequence: the agent's offers, chunks, completions, cancels
// and replies (to sends under way and to nothing), interleaved with the viewer's own sends, whose
// messages the stand-in link carries, refuses or holds until a later step lets them go; the
// socket lost and back, resets, time passing, and the engine destroyed while sends wait.
//
// The input is a list of steps, each a selector byte followed by the bytes that step reads (a
// missing byte reads as 0). Selector % 16:
//   0 offer           1 chunk           2 completion      3 cancel
//   4 a reply to a send under way (accept, ack or result, by the next byte)
//   5 a reply to a transfer nobody sends
//   6 a send of one of the local items starts
//   7 the link's answer to the next sends: carried, refused or held
//   8 the oldest held send is let go (carried or refused)
//   9 the clock moves on    10 the socket is lost    11 the socket is back    12 reset
//   13 the engine is destroyed (and a new one made)  14, 15 events are processed
//
// Promises checked besides not crashing: nothing appears outside the received-files folder and
// only regular files inside it; the folder never holds more bytes than the accepted offers
// promised; the replies kept are at most three per send under way and the endings kept for the
// next socket stay under their cap; once the engine is gone and its pool work is back no partial
// file is left; every send ends.

#include "FuzzSupport.h"

#include "core/ManualClock.h"
#include "transfer/MacFileTransferEngine.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QThread>
#include <QThreadPool>

#include <coroutine>
#include <deque>
#include <limits>
#include <memory>
#include <stdexcept>
#include <vector>

namespace
{

using namespace parlor;

constexpr int maximumSends = 3;
constexpr int maximumSteps = 400;

// Local items a send may pick: empty, one byte, two chunks, a folder.
const QStringList& localItems()
{
    static QTemporaryDir* items = [] {
        auto* dir = new QTemporaryDir;
        const auto write = [&](const QString& name, qint64 size) {
            QFile file(dir->filePath(name));
            if (file.open(QIODevice::WriteOnly))
                file.write(QByteArray(size, 'i'));
        };
        write("empty.bin", 0);
        write("one.bin", 1);
        write("two.bin", MacFileTransferEngine::kChunkBytes + 1);
        QDir().mkpath(dir->filePath("folder/inner"));
        write("folder/inner/a.txt", 10);
        return dir;
    }();
    static const QStringList paths { items->filePath("empty.bin"), items->filePath("one.bin"),
        items->filePath("two.bin"), items->filePath("folder") };
    return paths;
}

struct Reader {
    const std::uint8_t* data;
    std::size_t size;
    std::size_t at = 0;
    bool done() const { return at >= size; }
    std::uint8_t byte() { return at < size ? data[at++] : 0; }
    template <class T> const T& pick(const std::vector<T>& items) { return items[byte() % items.size()]; }
};

// A send the link holds until a later step lets it go.
struct HeldSend {
    std::coroutine_handle<> waiting;
    bool refuse = false;
    bool resumed = false;
};

// Holds a plain pointer: the waiting frame keeps the record alive.
struct HeldAwait {
    HeldSend* held;
    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> waiting) { held->waiting = waiting; }
    void await_resume() const
    {
        if (held->refuse)
            throw std::runtime_error("the link refused the message");
    }
};

struct Run {
    enum class Link { carry, refuse, hold };
    Link link = Link::carry;
    std::deque<std::shared_ptr<HeldSend>> held;
    qint64 promised = 0;
    QStringList outgoingIds; // transfer ids of the viewer's offers
    int sendsStarted = 0;
    int sendsEnded = 0;
};

void processEvents()
{
    for (int i = 0; i < 4; ++i)
        QCoreApplication::processEvents(QEventLoop::AllEvents);
}

void letGo(Run& run, bool refuse)
{
    if (run.held.empty())
        return;
    const std::shared_ptr<HeldSend> held = run.held.front();
    run.held.pop_front();
    held->refuse = refuse;
    held->resumed = true;
    held->waiting.resume();
}

// The stand-in link: carries, refuses or holds each message as the input last said.
QCoro::Task<void> carry(Run* run, QString type, FileTransferPayload payload)
{
    if (type == QLatin1String("file_transfer_offer"))
        run->outgoingIds << payload.transferId;
    // Chunks may be written while the acceptance is still on its way.
    if (type == QLatin1String("file_transfer_accept") && payload.success && payload.length > 0)
        run->promised = payload.length > std::numeric_limits<qint64>::max() - run->promised
            ? std::numeric_limits<qint64>::max()
            : run->promised + payload.length;
    const Run::Link link = run->link;
    if (link == Run::Link::refuse)
        throw std::runtime_error("the link is down");
    if (link == Run::Link::hold) {
        auto held = std::make_shared<HeldSend>();
        run->held.push_back(held);
        co_await HeldAwait { held.get() };
    }
}

std::unique_ptr<MacFileTransferEngine> makeEngine(Run& run, ManualClock& clock, const QString& folder)
{
    MacFileTransferEngine::Options options;
    options.clock = &clock;
    options.receivedFilesFolder = [folder] { return folder; };
    return std::make_unique<MacFileTransferEngine>(
        [&run](QString type, FileTransferPayload payload) {
            return carry(&run, std::move(type), std::move(payload));
        },
        [](std::optional<FileTransferPresentation>) {}, options);
}

// Runs a clock's waits out: each advance ends every wait that began before it.
void runClockOut(ManualClock& clock)
{
    for (int i = 0; i < 8 && clock.pendingCount() > 0; ++i)
        clock.advance(
            MacFileTransferEngine::kReplyTimeoutSeconds + MacFileTransferEngine::kCompletedCardSeconds);
}

FileTransferPayload payloadFrom(Reader& in, const QString& id)
{
    static const std::vector<QString> names { "x.txt", "../x.txt", "..", ".", "", "a/b.txt", "x.txt",
        QStringLiteral("n") + QChar(0), QString(300, 'l'), QStringLiteral("caf") + QChar(0x301), ".hidden",
        QStringLiteral("report") + QChar(0x202E) + QStringLiteral("fdp.exe"), "one\ntwo",
        QStringLiteral("a") + QString(100, QChar(0x301)) };
    static const std::vector<qint64> lengths { 0, 1, 3, 10, -1, 1 << 20, std::numeric_limits<qint64>::max(),
        std::numeric_limits<qint64>::min(), MacFileTransferEngine::kChunkBytes + 1 };
    static const std::vector<std::optional<QByteArray>> data { std::nullopt, "", "YQ==", "YWJj",
        "YWJjZA==", "YWJ", "!!!!", "YWJj\n", "AAAAAAAAAAAAAA==" };
    static const std::vector<std::optional<QString>> hashes { std::nullopt, "", QString(64, '0'),
        "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad" /* "abc" */ };
    FileTransferPayload payload;
    payload.transferId = id;
    payload.direction = QStringLiteral("client_to_viewer");
    payload.name = in.pick(names);
    payload.isDirectory = in.byte() % 8 == 0;
    payload.length = in.pick(lengths);
    const std::uint8_t offset = in.byte();
    payload.offset = offset < 200 ? qint64(offset % 12) : in.pick(lengths);
    payload.sha256 = in.pick(hashes);
    payload.data = in.pick(data);
    return payload;
}

// Runs a send to its end, counting the end whatever it threw.
QCoro::Task<void> watchSend(QCoro::Task<void> send, Run* run)
{
    try {
        co_await send;
    } catch (const std::exception&) {
    }
    ++run->sendsEnded;
}

void deliver(MacFileTransferEngine& engine, const QString& type, FileTransferPayload payload)
{
    ParlorMessage message;
    message.type = type;
    message.fileTransfer = std::move(payload);
    engine.handle(std::move(message));
}

void checkFolder(const QTemporaryDir& sandbox, const QString& folder, const Run& run, bool partialsAllowed)
{
    const QStringList top
        = QDir(sandbox.path())
              .entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
    FUZZ_CHECK(top.isEmpty() || top == QStringList({ QStringLiteral("Parlorvine") }));
    qint64 stored = 0;
    for (const QFileInfo& entry :
        QDir(folder).entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System)) {
        FUZZ_CHECK(entry.isFile() && !entry.isSymLink());
        // Every name stays in sight and reads as it is.
        const QString name = entry.fileName();
        FUZZ_CHECK(!name.startsWith(u'.'));
        for (const QChar c : name) {
            FUZZ_CHECK(c.category() != QChar::Other_Control && c != QChar(0x202E) && c != QChar(0x2067));
        }
        FUZZ_CHECK(partialsAllowed || !entry.fileName().endsWith(QLatin1String(".parlorpart")));
        stored += entry.size();
    }
    FUZZ_CHECK(stored <= run.promised);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzz::ensureApplication();
    localItems();
    QTemporaryDir sandbox;
    if (!sandbox.isValid())
        return 0;
    const QString folder = sandbox.filePath("Parlorvine");
    auto clock = std::make_unique<ManualClock>();
    Run run;
    std::unique_ptr<MacFileTransferEngine> engine = makeEngine(run, *clock, folder);

    const std::vector<QString> incomingIds { "a", "b", "c", "" };
    const std::vector<QString> replyTypes { "file_transfer_accept", "file_transfer_ack",
        "file_transfer_result" };
    const std::vector<double> steps { MacFileTransferEngine::kPollSeconds, 1.0,
        MacFileTransferEngine::kCompletedCardSeconds, 29.9, 30.1 };
    const std::vector<QString> texts { QString(), QStringLiteral("no"), QString(5000, 'e') };

    Reader in { data, size };
    for (int step = 0; step < maximumSteps && !in.done(); ++step) {
        const std::uint8_t selector = in.byte() % 16;
        switch (selector) {
        case 0:
            deliver(*engine, "file_transfer_offer", payloadFrom(in, in.pick(incomingIds)));
            break;
        case 1:
            deliver(*engine, "file_transfer_chunk", payloadFrom(in, in.pick(incomingIds)));
            break;
        case 2:
            deliver(*engine, "file_transfer_complete", payloadFrom(in, in.pick(incomingIds)));
            break;
        case 3:
            deliver(*engine, "file_transfer_cancel", payloadFrom(in, in.pick(incomingIds)));
            break;
        case 4:
        case 5: {
            const QString type = in.pick(replyTypes);
            QString id = QStringLiteral("stray%1").arg(in.byte());
            if (selector == 4 && !run.outgoingIds.isEmpty())
                id = run.outgoingIds[in.byte() % run.outgoingIds.size()];
            FileTransferPayload reply = payloadFrom(in, id);
            reply.success = in.byte() % 2;
            // Small offsets step in quarter chunks; the table's extremes stay as they are.
            if (reply.offset >= 0 && reply.offset < 12)
                reply.offset *= MacFileTransferEngine::kChunkBytes / 4;
            reply.error = in.pick(texts);
            deliver(*engine, type, std::move(reply));
            break;
        }
        case 6: {
            const std::uint8_t item = in.byte();
            if (run.sendsStarted >= maximumSends)
                break;
            ++run.sendsStarted;
            watchSend(engine->sendFiles(
                          { QUrl::fromLocalFile(localItems()[item % localItems().size()]) }, item & 4),
                &run);
            break;
        }
        case 7:
            run.link = Run::Link(in.byte() % 3);
            break;
        case 8:
            letGo(run, in.byte() % 2);
            break;
        case 9:
            clock->advance(in.pick(steps));
            break;
        case 10:
            engine->connectionLost();
            break;
        case 11:
            engine->connectionRestored();
            break;
        case 12:
            engine->reset();
            break;
        case 13:
            // Waits on the engine's clock end first; sends the link holds stay held across it.
            runClockOut(*clock);
            // A completion being hashed on the pool still holds its partial file; it goes when
            // the hash comes back (checked at the end).
            engine.reset();
            checkFolder(sandbox, folder, run, true);
            engine = makeEngine(run, *clock, folder);
            break;
        default:
            processEvents();
            break;
        }
        FUZZ_CHECK(engine->storedReplyCount() <= 3 * (run.sendsStarted - run.sendsEnded));
        FUZZ_CHECK(engine->untoldEndingCount() <= MacFileTransferEngine::kMaxUntoldEndings);
        FUZZ_CHECK(engine->incomingCount() <= MacFileTransferEngine::kMaxIncomingTransfers);
        checkFolder(sandbox, folder, run, true);
    }

    // Everything still open ends: held sends go, pool work (hashing, packing) comes back, every
    // wait runs out.
    run.link = Run::Link::refuse;
    // Hashing and packing on the pool take their time on a loaded machine.
    QElapsedTimer waited;
    waited.start();
    while (waited.elapsed() < 8000) {
        while (!run.held.empty())
            letGo(run, true);
        processEvents();
        runClockOut(*clock);
        if (run.held.empty() && run.sendsEnded == run.sendsStarted && clock->pendingCount() == 0)
            break;
        QThread::msleep(1);
    }
    FUZZ_CHECK(run.sendsEnded == run.sendsStarted);
    engine.reset();
    QThreadPool::globalInstance()->waitForDone();
    processEvents();
    runClockOut(*clock);
    checkFolder(sandbox, folder, run, false);
    return 0;
}
