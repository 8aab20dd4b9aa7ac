/*
 * Checks how the feature payloads of a ParlorMessage turn into JSON and back. Encoding tests
 * compare exact bytes, so key order, escaped slashes and left-out keys are part of what they fix.
 * Decoding tests give literal JSON to decodeParlorMessage and look at whether it is accepted and
 * what the payload then holds. Missing or ill-typed required fields refuse the whole message,
 * while unknown words in text fields pass through unchanged.
 */
#include "protocol/FileBrowserPayload.h"
#include "protocol/JsonCodec.h"
#include "protocol/MessageType.h"
#include "protocol/ParlorMessageCoding.h"
#include "protocol/SystemAudioQuality.h"
#include "protocol/SystemInfoPayload.h"

#include <QSet>

#include <gtest/gtest.h>

using namespace parlor;

namespace
{

QByteArray encode(const ParlorMessage& message)
{
    // A failed encoding becomes a text that is not JSON, so it shows up as an ordinary mismatch in
    // the comparison.
    return encodeParlorMessage(message).value_or(QByteArray("<encoding failed>"));
}

} // namespace

TEST(FileBrowserPayload, RequestEncodesEmptyEntriesAndNoError)
{
    ParlorMessage message = ParlorMessage::outgoing(QString(MessageType::fileBrowseRequest), "482913");
    message.fileBrowser = FileBrowserPayload { "fb-1", "C:/Users", std::nullopt, {} };
    // The absent error is left out, but the empty list is written as [], because the decoder
    // requires the "entries" key. Slashes are written as \/.
    EXPECT_EQ(encode(message),
        R"({"type":"file_browse_request","directSequence":0,"sessionCode":"482913",)"
        R"("fileBrowser":{"requestId":"fb-1","path":"C:\/Users","entries":[]}})");
}

TEST(FileBrowserPayload, EntriesAreRequiredEvenBesideAnError)
{
    // The key is missing, missing beside an error, and null. An error does not excuse the list,
    // and null does not count as an empty one.
    const char* cases[] = {
        R"({"type":"file_browse_response","fileBrowser":{"requestId":"fb-1","path":"C:\\"}})",
        R"({"type":"file_browse_response","fileBrowser":{"requestId":"fb-1","path":"C:\\","error":"access denied"}})",
        R"({"type":"file_browse_response","fileBrowser":{"requestId":"fb-1","path":"C:\\","error":"x","entries":null}})",
    };
    for (const char* text : cases) {
        EXPECT_FALSE(decodeParlorMessage(QByteArray(text))) << text;
    }
    const auto listing = decodeParlorMessage(QByteArray(
        R"({"type":"file_browse_response","fileBrowser":{"requestId":"fb-1","path":"C:\\","error":"x","entries":[]}})"));
    ASSERT_TRUE(listing);
    EXPECT_EQ(listing->fileBrowser->error, "x");
    EXPECT_TRUE(listing->fileBrowser->entries.isEmpty());
}

TEST(P2PSignalPayload, LineIndexIsRequiredAndFitsSixteenBits)
{
    // The index is raw JSON text, so that wrong types such as null, a quoted "0" and 0.5 can be
    // tried beside numbers. The accepted range is 0 to 65535, with 65536 and -1 just outside it.
    const struct {
        const char* index; // nullptr: key left out
        bool decodes;
    } cases[] = {
        { nullptr, false },
        { "null", false },
        { "70000", false },
        { "65536", false },
        { "-1", false },
        { "\"0\"", false },
        { "0.5", false },
        { "0", true },
        { "65535", true },
    };
    for (const auto& c : cases) {
        QByteArray text = R"({"type":"p2p_offer","p2p":{"negotiationId":"n1","sdp":"v=0")";
        if (c.index) {
            text += QByteArray(R"(,"sdpMLineIndex":)") + c.index;
        }
        // Closes the payload and the message. With index 0 the text ends in "sdpMLineIndex":0}},
        // and without one the key is missing altogether.
        text += "}}";
        EXPECT_EQ(decodeParlorMessage(text).has_value(), c.decodes) << text.toStdString();
    }
}

TEST(SystemInfoPayload, OnlyRequestIdDecodesWithEveryListAbsent)
{
    const auto message = decodeParlorMessage(
        QByteArray(R"({"type":"system_info_response","systemInfo":{"requestId":"s1"}})"));
    ASSERT_TRUE(message);
    // Everything but the request ID keeps its default, so the comparison fails if an absent list
    // were decoded as anything else.
    SystemInfoPayload expected;
    expected.requestId = "s1";
    EXPECT_EQ(message->systemInfo, expected);

    ParlorMessage request = ParlorMessage::outgoing(QString(MessageType::systemInfoRequest), "482913");
    request.systemInfo = expected;
    // Absent lists are left out again on the way back, neither as null nor as [], unlike the
    // entries of the file browser.
    EXPECT_TRUE(encode(request).endsWith(R"("systemInfo":{"requestId":"s1"}})"));
}

TEST(SystemInfoPayload, EntriesAndFindingsAreIdentifiedByTheirJoinedFields)
{
    const SystemInfoEntry entry { "CPU", "Cores", "8" };
    EXPECT_EQ(entry.id(), "CPU|Cores|8");
    EXPECT_EQ((SystemInfoFinding { "warning", "Disk", "90% full" }).id(), "warning|Disk|90% full");
    // Equal entries must hash alike under the same seed, or a QSet would keep both.
    EXPECT_EQ(qHash(entry, 1), qHash(SystemInfoEntry { "CPU", "Cores", "8" }, 1));
    // The repeated entry collapses, while the one that differs only in its value, 16 instead of 8,
    // stays separate.
    EXPECT_EQ((QSet<SystemInfoEntry> { entry, entry, { "CPU", "Cores", "16" } }).size(), 2);
}

TEST(E2eePayload, HelloWritesAllTenKeys)
{
    ParlorMessage hello = ParlorMessage::outgoing(QString(MessageType::e2eeHello), "482913");
    // Only three fields are set. The others must still be written, as empty texts and a counter of
    // 0, instead of being left out.
    E2eePayload payload;
    payload.version = 1;
    payload.senderId = "viewer-1";
    payload.publicKey = "BPub+/Key==";
    hello.e2ee = payload;
    EXPECT_EQ(encode(hello),
        R"({"type":"e2ee_hello","directSequence":0,"sessionCode":"482913","e2ee":{"version":1,"epoch":"",)"
        R"("senderId":"viewer-1","recipientId":"","publicKey":"BPub+\/Key==","nonce":"","counter":0,)"
        R"("ciphertext":"","tag":"","proof":""}})");
}

TEST(E2eePayload, ByteFieldsKeepTheirTextWhetherOrNotItIsBase64)
{
    // Whether the text decodes is the encryption layer's question; the message still decodes.
    const auto message = decodeParlorMessage(QByteArray(
        R"({"type":"e2ee_key","e2ee":{"version":1,"epoch":"e","senderId":"a","recipientId":"v","publicKey":"not base64!",)"
        R"("nonce":"QUJD\nQUJD","counter":3,"ciphertext":"","tag":"","proof":""}})"));
    ASSERT_TRUE(message);
    EXPECT_EQ(message->e2ee->publicKey, "not base64!");
    // The \n in the raw literal is a JSON escape, so the decoded nonce holds a real line break,
    // and it must be kept.
    EXPECT_EQ(message->e2ee->nonce, "QUJD\nQUJD");
}

TEST(SystemAudioQuality, RawTextsAndUnknownQuality)
{
    const struct {
        SystemAudioQuality quality;
        const char* raw;
    } cases[]
        = { { SystemAudioQuality::dataSaver, "data_saver" }, { SystemAudioQuality::automatic, "automatic" },
              { SystemAudioQuality::high, "high" }, { SystemAudioQuality::maximum, "maximum" } };
    // Both lists must have the same length before the loop uses one index for both. The loop then
    // also fixes the order of kAllSystemAudioQualities.
    ASSERT_EQ(std::size(cases), kAllSystemAudioQualities.size());
    for (size_t i = 0; i < std::size(cases); ++i) {
        EXPECT_EQ(kAllSystemAudioQualities[i], cases[i].quality);
        EXPECT_EQ(raw(cases[i].quality), QLatin1StringView(cases[i].raw));
        EXPECT_EQ(systemAudioQualityFromRaw(QString::fromLatin1(cases[i].raw)), cases[i].quality);
    }
    // Matching is exact: another case, a hyphen for the underscore or a leading space gives
    // nullopt, with no fallback to a default quality.
    for (const char* other : { "", "High", "data-saver", "lossless", " high" }) {
        EXPECT_EQ(systemAudioQualityFromRaw(QString::fromLatin1(other)), std::nullopt) << other;
    }

    const auto message = decodeParlorMessage(QByteArray(
        R"({"type":"audio_subscribe","audioSubscription":{"enabled":true,"quality":"lossless"}})"));
    ASSERT_TRUE(message);
    // The message carries the quality as plain text, so an unknown word does not refuse it. It
    // shows as unknown only when the text is converted.
    EXPECT_EQ(message->audioSubscription->quality, "lossless");
    EXPECT_EQ(systemAudioQualityFromRaw(message->audioSubscription->quality), std::nullopt);
}

TEST(RemoteFileEntryPayload, IdentifierIsFullPathButEqualityUsesEveryField)
{
    const RemoteFileEntryPayload a { "a.txt", "C:\\a.txt", "file", false, 10 };
    // Differs from the first entry in the last field alone, 11 instead of 10. The two share an
    // identifier, since that is the path, yet a set keeps both.
    const RemoteFileEntryPayload b { "a.txt", "C:\\a.txt", "file", false, 11 };
    EXPECT_EQ(a.id(), b.id());
    EXPECT_NE(a, b);
    EXPECT_EQ(a, (RemoteFileEntryPayload { "a.txt", "C:\\a.txt", "file", false, 10 }));
    EXPECT_EQ((QSet<RemoteFileEntryPayload> { a, b, a }).size(), 2);
}

TEST(FeaturePayloads, UnknownVocabularyDecodes)
{
    // Unknown actions, kinds, severities and directions, and even an unknown message type. The
    // required keys are present, so the unfamiliar words are the one thing being tried.
    const char* cases[] = {
        R"({"type":"clipboard","clipboard":{"action":"teleport","kind":"hologram","changeId":"c","batchId":"",)"
        R"("displayName":"","itemCount":0,"containsDirectory":false}})",
        R"({"type":"system_info_response","systemInfo":{"requestId":"s","findings":[{"severity":"meh","title":"t","detail":"d"}]}})",
        R"({"type":"file_transfer_offer","fileTransfer":{"transferId":"t","direction":"sideways","name":"n","isDirectory":false,)"
        R"("length":0,"offset":0,"windowBytes":0,"fastDirect":false,"fastRelay":false,"success":false}})",
        R"({"type":"brand_new_type","voiceCall":{"callId":"c","action":"dance"}})",
    };
    for (const char* text : cases) {
        EXPECT_TRUE(decodeParlorMessage(QByteArray(text))) << text;
    }
}

TEST(FileTransferPayload, SixtyFourBitOffsetsSurviveExactly)
{
    const auto message = decodeParlorMessage(QByteArray(
        R"({"type":"file_transfer_chunk","fileTransfer":{"transferId":"t","direction":"viewer_to_client","name":"n",)"
        R"("isDirectory":false,"length":9223372036854775807,"offset":9007199254740993,"windowBytes":0,"fastDirect":false,)"
        R"("fastRelay":false,"success":true}})"));
    ASSERT_TRUE(message);
    EXPECT_EQ(message->fileTransfer->length, std::numeric_limits<qint64>::max());
    // This is 2^53 + 1, the first whole number a double cannot hold. Passing through one would
    // give 9007199254740992.
    EXPECT_EQ(message->fileTransfer->offset, 9007199254740993LL);
    // Encoding has to keep the digits as well, so both values are checked in the written text
    // after the round trip.
    EXPECT_TRUE(encode(*message).contains(R"("length":9223372036854775807,"offset":9007199254740993,)"));
}
