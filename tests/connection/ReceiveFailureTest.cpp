// Incoming traffic that cannot be read or opened is dropped, counted and logged: the count and the
// log are what show a tampering relay, which otherwise shows only as a frozen picture.
#include "SessionFixture.h"

namespace parlor::test
{
namespace
{

// Adds the two lookups the tests share: log lines by their beginning, and the key epoch of a
// session.
class ReceiveFailureTest : public SessionFixture
{
protected:
    // The log lines of a tag that begin with `start`.
    static QStringList linesStartingWith(const LogCapture& log, const QString& tag, const QString& start)
    {
        QStringList found;
        // Only the beginning is compared, because the lines end in a running count or an error
        // text that differs from case to case.
        for (const QString& line : log.messages(tag)) {
            if (line.startsWith(start))
                found << line;
        }
        return found;
    }

    // Asks the peer which key it sent to this viewer and takes the last one listed. Without any
    // the result is empty, which the caller has to check: an envelope with an empty epoch would be
    // refused for the wrong reason.
    QString epochOf(const Session& session)
    {
        const QJsonArray keys = peer().events("e2ee_key_sent", { { "viewer", session.viewer } }, startSeq());
        return keys.isEmpty() ? QString() : keys.last().toObject().value("epoch").toString();
    }
};

// Builds a complete envelope in which the caller chooses the four fields under test. The rest
// stays the same, so a case can spoil one thing and expect the reason logged for just that.
QJsonObject sealedEnvelope(
    const QString& epoch, qint64 counter, const QString& ciphertext, const QString& tag)
{
    return { { "version", 1 }, { "epoch", epoch }, { "senderId", "0123456789ABCDEF0123456789ABCDEF" },
        { "recipientId", "" }, { "publicKey", "" }, { "nonce", "" }, { "counter", counter },
        { "ciphertext", ciphertext }, { "tag", tag }, { "proof", "" } };
}

// Each case sends one bad message and expects one counter to rise by one and one log line with the
// matching reason.
TEST_F(ReceiveFailureTest, MessagesThatCannotBeReadOrOpenedAreCountedAndLogged)
{
    auto session = openSession();
    const QString epoch = epochOf(*session);
    ASSERT_FALSE(epoch.isEmpty());
    // Valid Base64 of the wrong content: it passes the decoding step, so the forged box fails at
    // the opening itself.
    const QString sixteenBytes = QString::fromLatin1(QByteArray(16, 'x').toBase64());

    struct Case {
        const char* name;
        std::optional<QString> raw; // sent as it stands
        QJsonObject message; // else this, in clear
        const char* tag;
        QString line; // the start of the logged line
        // A pointer to member, so that one loop can check whichever counter the case names.
        qint64 ReceiveFailures::*counter;
    };
    // Each sealed case is right in what the cases before it get wrong: "counter zero" uses the
    // real epoch, and "ciphertext not Base64" has a counter of 1 as well. The byte counts are the
    // lengths of the raw texts, 13 for `not a message` and 12 for `{"text":"x"}`.
    const QList<Case> cases {
        { "not JSON", QStringLiteral("not a message"), {}, "SESSION",
            "message_undecodable bytes=13 count=", &ReceiveFailures::undecodableMessages },
        { "JSON without a type", QStringLiteral("{\"text\":\"x\"}"), {}, "SESSION",
            "message_undecodable bytes=12 count=", &ReceiveFailures::undecodableMessages },
        { "sealed without its envelope", std::nullopt, { { "type", "e2ee_data" } }, "E2EE",
            "sealed_message_not_opened reason=no_payload count=", &ReceiveFailures::unopenedMessages },
        { "sealed under another epoch", std::nullopt,
            { { "type", "e2ee_data" }, { "e2ee", sealedEnvelope("e-other", 1, sixteenBytes, sixteenBytes) } },
            "E2EE", "sealed_message_not_opened reason=epoch count=", &ReceiveFailures::unopenedMessages },
        { "counter zero", std::nullopt,
            { { "type", "e2ee_data" }, { "e2ee", sealedEnvelope(epoch, 0, sixteenBytes, sixteenBytes) } },
            "E2EE", "sealed_message_not_opened reason=envelope count=", &ReceiveFailures::unopenedMessages },
        { "ciphertext not Base64", std::nullopt,
            { { "type", "e2ee_data" }, { "e2ee", sealedEnvelope(epoch, 1, "%%%%", sixteenBytes) } }, "E2EE",
            "sealed_message_not_opened reason=base64 count=", &ReceiveFailures::unopenedMessages },
        { "forged box", std::nullopt,
            { { "type", "e2ee_data" }, { "e2ee", sealedEnvelope(epoch, 7, sixteenBytes, sixteenBytes) } },
            "E2EE", "sealed_message_not_opened reason=open error=", &ReceiveFailures::unopenedMessages },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LogCapture log;
        const ReceiveFailures before = session->connection->receiveFailures();
        if (c.raw)
            peer().expectOk("send_raw", { { "session", session->code }, { "text", *c.raw } });
        else
            sendFromAgent(*session, c.message, false);
        // Has to come before the counters are read, which might otherwise still hold their old
        // values.
        awaitMarker(*session, QString::fromLatin1(c.name));
        // The whole set is compared, so a message that is also counted under another heading fails
        // the case.
        ReceiveFailures expected = before;
        ++(expected.*c.counter);
        // The agent's own traffic opens; only this message counts.
        EXPECT_EQ(session->connection->receiveFailures(), expected);
        EXPECT_EQ(linesStartingWith(log, c.tag, c.line).size(), 1) << log.lines().join('\n').toStdString();
    }
    leave(*session);
}

// Sends four kinds of unopenable frame one by one, then a hundred in a row to see how the log
// thins them out.
TEST_F(ReceiveFailureTest, FramesThatDoNotOpenAreCountedAndARunIsLoggedSparingly)
{
    auto session = openSession();
    // A frame has to have come through first, as the last case sends one again.
    ASSERT_TRUE(waitUntil([&] { return !session->record->frames.isEmpty(); }));
    // With the regular video paused, the frames that follow are the ones this test asks for.
    peer().expectOk("video", { { "session", session->code }, { "paused", true } });
    awaitMarker(*session, "paused");

    struct Case {
        const char* name;
        QJsonObject args;
    };
    const QList<Case> cases {
        { "clear", { { "sealed", false } } },
        { "sequence changed after sealing", { { "tamper", "sequence" } } },
        { "ciphertext changed", { { "tamper", "ciphertext" } } },
        { "the same frame again", { { "replayLast", true } } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LogCapture log;
        const qint64 before = session->connection->receiveFailures().unopenedFrames;
        QJsonObject args = c.args;
        args.insert("session", session->code);
        peer().expectOk("send_frame", args);
        awaitMarker(*session, QString::fromLatin1(c.name));
        EXPECT_EQ(session->connection->receiveFailures().unopenedFrames, before + 1);
        EXPECT_EQ(linesStartingWith(log, "E2EE", "video_frame_not_opened reason=open error=").size(), 1)
            << log.lines().join('\n').toStdString();
    }

    // A relay that spoils every frame does not flood the log: ten lines, then one in a hundred,
    // each with the running count, while every frame is counted.
    LogCapture log;
    const qint64 before = session->connection->receiveFailures().unopenedFrames;
    for (int i = 0; i < 100; ++i)
        peer().expectOk("send_frame", { { "session", session->code }, { "sealed", false } });
    awaitMarker(*session, "a hundred spoiled frames");
    EXPECT_EQ(session->connection->receiveFailures().unopenedFrames, before + 100);
    QStringList expected;
    // The limits apply to the running count, not to this loop. With the four cases above counted,
    // `before` is 4 and the counts run from 5 to 104, so 5 to 10 and 100 are logged: seven lines.
    for (qint64 count = before + 1; count <= before + 100; ++count) {
        if (count <= 10 || count % 100 == 0)
            expected << QStringLiteral(" count=%1").arg(count);
    }
    QStringList logged;
    // The prefix leaves out the reason, so a line logged for another cause would show up here too.
    // What is kept of each starts at its last space, as in ` count=5`.
    for (const QString& line : linesStartingWith(log, "E2EE", "video_frame_not_opened "))
        logged << line.mid(line.lastIndexOf(u' '));
    EXPECT_EQ(logged, expected);
    leave(*session);
}

// Cursor traffic in clear at 30 a second would fill the log's 2000 lines within a minute and push
// out everything a report needs: drops are counted and logged sparsely. The type the relay names
// cannot forge a line of the report either.
TEST_F(ReceiveFailureTest, ClearAgentMessagesAreLoggedSparselyAndCannotForgeLines)
{
    auto session = openSession();
    LogCapture log;
    // After the line break the type looks like the start of a log entry of its own.
    const QString forged
        = QStringLiteral("file_transfer_x\n2031-01-01T00:00:00.000Z|SESSION|forged_by_relay");
    // Sent ahead of the flood so that it is drop number 1 and its line is certain to be logged.
    sendFromAgent(*session, { { "type", forged } }, false);
    const QJsonObject cursor { { "type", "cursor_position" },
        { "cursorPosition",
            QJsonObject { { "visible", true }, { "monitorIndex", 0 }, { "x", 0.5 }, { "y", 0.5 },
                { "origin", "client" }, { "controllerName", "" } } } };
    peer().expectOk("send",
        { { "session", session->code }, { "message", cursor }, { "sealed", false }, { "count", 3000 } });
    awaitMarker(*session, "after a minute of clear cursor traffic");
    EXPECT_EQ(session->connection->receiveFailures().clearMessagesDropped, 3001);
    const QStringList lines = log.lines();
    const QStringList dropped = linesStartingWith(log, "E2EE", "clear_message_dropped ");
    // Counts 1 to 10 give ten lines, and 100, 200 and so on up to 3000 give thirty.
    EXPECT_EQ(dropped.size(), 10 + 30) << "the first ten, then one in a hundred";
    // The expected text holds a backslash and an `n`, two characters, where the type had a real
    // line break.
    EXPECT_EQ(dropped.value(0),
        "clear_message_dropped type=file_transfer_x\\n2031-01-01T00:00:00.000Z|SESSION|forged_by_relay "
        "count=1");
    // The last of the forty lines. Count 3000 is the 2999th cursor message, since the forged type
    // took count 1; drop 3001 is counted without a line.
    EXPECT_EQ(dropped.value(39), "clear_message_dropped type=cursor_position count=3000");
    EXPECT_LT(lines.size(), 100) << "lines the flood pushed into the log";
    // The report is split at real line breaks, so an unescaped one in the type would yield a line
    // that starts with the invented time.
    for (const QString& line : ViewerDiagnosticLog::shared().reportText().split(u'\n'))
        EXPECT_FALSE(line.startsWith("2031-01-01T00:00:00.000Z|")) << "a forged line: " << line.toStdString();
    leave(*session);
}

} // namespace
} // namespace parlor::test
