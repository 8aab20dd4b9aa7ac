// The field rules of every record, checked against the sample of each family: the keys and their
// order on the wire, required keys rejecting the whole message when missing, null or of the wrong
// kind, optional keys absent when missing or null but rejecting a wrong kind.
#include "SampleMessages.h"

#include "protocol/ParlorMessageCoding.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <functional>

using namespace parlor;

namespace
{

// Keys in wire order; a trailing "?" marks an optional key.
struct RecordRule {
    const char* family; // sample name; also the envelope key of the payload, except "envelope"
    // Only one level of nesting can be described. A record that occurs inside a payload gets a row
    // of its own, next to the row of the payload that holds it.
    const char* nestedKey; // a nested record inside the payload, or nullptr
    QStringList keys;
};

// The list is built once and lives until the program ends, which lets Target keep a reference to a
// row. A new wire key has to be added here at its place in the written order and given a value in
// the samples. Lists that share a record type need only one nested row: hardware stands for
// summary, network, security and devices as well.
const QList<RecordRule>& recordRules()
{
    static const QList<RecordRule> rules = {
        { "envelope", nullptr,
            { "type", "directSequence?", "sessionCode?", "machineName?", "viewerName?", "accepted?", "text?",
                "statusCode?", "participantCount?", "joinRequestId?", "joinEnabled?", "isParticipant?",
                "powerAction?" } },
        { "e2ee", nullptr,
            { "version", "epoch", "senderId", "recipientId", "publicKey", "nonce", "counter", "ciphertext",
                "tag", "proof" } },
        { "input", nullptr,
            { "eventType", "x", "y", "button?", "delta", "keyCode", "alt", "control", "shift" } },
        { "videoStats", nullptr,
            { "averageRenderMs", "averageThroughputMs", "averageDecodeMs", "averageColorConversionMs",
                "averageUiApplyMs", "decoderOutputFormat", "actualFps", "queueDepth", "currentQueueDepth",
                "peakQueueDepth", "lastFrameBytes", "droppedFrames", "decodedSurfaceDrops",
                "decodedSurfaceDropsDelta" } },
        { "p2p", nullptr,
            { "negotiationId", "sdp?", "candidate?", "sdpMid?", "sdpMLineIndex", "videoTransportProfile?" } },
        { "errorReport", nullptr,
            { "reportId", "requestedBy", "component", "machineName", "version", "createdAtUtc?", "userMemo?",
                "log?" } },
        { "systemInfo", nullptr,
            { "requestId", "isAutomatic?", "collectedAtUtc?", "error?", "summary?", "hardware?", "network?",
                "security?", "devices?", "findings?" } },
        { "systemInfo", "hardware", { "group", "name", "value" } },
        { "systemInfo", "findings", { "severity", "title", "detail" } },
        { "drawing", nullptr,
            { "messageId", "strokeId", "action", "tool", "authorId", "authorDisplayName", "monitorIndex", "x",
                "y", "thickness" } },
        { "clipboard", nullptr,
            { "action", "kind", "changeId", "batchId", "text?", "displayName", "itemCount",
                "containsDirectory" } },
        { "chat", nullptr, { "messageId", "senderRole", "senderDisplayName", "sentAtUtc?", "text" } },
        { "screenInfo", nullptr, { "width", "height", "platform?", "monitors" } },
        { "screenInfo", "monitors",
            { "index", "primary", "streamX", "streamY", "streamWidth", "streamHeight" } },
        { "recording", nullptr, { "requestId", "active" } },
        { "cursorShape", nullptr, { "visible", "hotspotX", "hotspotY", "pngData" } },
        { "cursorPosition", nullptr, { "visible", "monitorIndex", "x", "y", "origin", "controllerName" } },
        { "audioSubscription", nullptr, { "enabled", "quality" } },
        { "voiceCall", nullptr, { "callId", "action", "reason?", "frame?" } },
        { "voiceCall", "frame",
            { "sequence", "capturedAtUnixMilliseconds", "sampleRate", "channels", "bitrate", "opusData" } },
        { "audioFrame", nullptr,
            { "sequence", "capturedAtUnixMilliseconds", "sampleRate", "channels", "bitrate", "opusData" } },
        { "fileTransfer", nullptr,
            { "transferId", "direction", "name", "isDirectory", "length", "offset", "windowBytes",
                "fastDirect", "fastRelay", "sha256?", "data?", "error?", "success" } },
        { "fileBrowser", nullptr, { "requestId", "path", "error?", "entries" } },
        { "fileBrowser", "entries", { "name", "fullPath", "category", "isDirectory", "length" } },
    };
    return rules;
}

// Encodes the sample with the encoder under test and parses the text with Qt, so the tests can
// edit it as a generic JSON object. An unknown family records a failure and yields an empty
// object.
QJsonObject sampleObject(const char* family)
{
    for (const test::SampleMessage& sample : test::fullSampleMessages()) {
        if (qstrcmp(sample.name, family) == 0) {
            // The encoded text is dereferenced directly, so every sample has to be encodable.
            return QJsonDocument::fromJson(*encodeParlorMessage(sample.message)).object();
        }
    }
    ADD_FAILURE() << "no sample " << family;
    return {};
}

// The object that a rule describes, inside a whole message, and a way to put it back changed.
// Nested lists are represented by their first element.
struct Target {
    QJsonObject message;
    // Held by reference, so the rule must outlive the target. The tests pass elements of the
    // static list.
    const RecordRule& rule;

    // Returns a copy that the caller may edit freely; with() puts the edited version back at the
    // same place.
    QJsonObject get() const
    {
        if (qstrcmp(rule.family, "envelope") == 0) {
            return message;
        }
        const QJsonObject payload = message.value(rule.family).toObject();
        if (!rule.nestedKey) {
            return payload;
        }
        const QJsonValue nested = payload.value(rule.nestedKey);
        // Taking the first element requires a list that is not empty, so the samples must fill
        // each list that has a nested rule.
        return nested.isArray() ? nested.toArray().first().toObject() : nested.toObject();
    }

    // Works on a copy of the message, so one target can produce any number of variants that each
    // differ from the sample in one place.
    QByteArray with(const QJsonObject& changed) const
    {
        QJsonObject whole = message;
        if (qstrcmp(rule.family, "envelope") == 0) {
            whole = changed;
        } else if (!rule.nestedKey) {
            whole.insert(rule.family, changed);
        } else {
            // Qt's JSON objects are values, and editing one does not reach the object it was read
            // from. The change therefore has to be inserted again at each level, first into the
            // payload and then into the message.
            QJsonObject payload = whole.value(rule.family).toObject();
            QJsonValue nested = payload.value(rule.nestedKey);
            if (nested.isArray()) {
                QJsonArray array = nested.toArray();
                // Only the first element is exchanged. Any others stay valid, so a rejection can
                // be traced to the changed one.
                array.replace(0, changed);
                nested = array;
            } else {
                nested = changed;
            }
            payload.insert(rule.nestedKey, nested);
            whole.insert(rule.family, payload);
        }
        return QJsonDocument(whole).toJson(QJsonDocument::Compact);
    }
};

// Picks values by the kind that the sample holds, including near misses that a lenient reader
// might convert, such as "1" for a number or 0 for a bool. Null is left out because optional keys
// accept it; the removal checks cover it.
QList<QJsonValue> wrongKinds(const QJsonValue& value)
{
    switch (value.type()) {
    case QJsonValue::String:
        return { 1, true, QJsonArray { "x" } };
    case QJsonValue::Double:
        return { "1", true, QJsonObject {} };
    case QJsonValue::Bool:
        return { 1, 0, "true" };
    case QJsonValue::Array:
        return { QJsonObject {}, "x", 1 };
    case QJsonValue::Object:
        return { QJsonArray {}, "x", false };
    // A null or missing value gives no candidates, so its key would pass the wrong-kind checks
    // untested. This is why every key needs a value in the samples.
    default:
        return {};
    }
}

// Turns "text?" into "text" and leaves a required key as it is.
QString bareKey(const QString& key)
{
    return key.endsWith(u'?') ? key.chopped(1) : key;
}

} // namespace

TEST(PayloadFieldRules, SamplesHoldEveryKeyInWireOrder)
{
    for (const RecordRule& rule : recordRules()) {
        const QJsonObject message = sampleObject(rule.family);
        const QJsonObject object = Target { message, rule }.get();
        QStringList expected;
        for (const QString& key : rule.keys) {
            expected.append(bareKey(key));
        }
        // Qt returns the keys sorted, so only their number is useful here. An equal count,
        // together with finding each expected key below, rules out a key that the table does not
        // list.
        EXPECT_EQ(object.keys().size(), expected.size())
            << rule.family << " " << (rule.nestedKey ? rule.nestedKey : "");

        // The encoder's own text, not QJsonDocument's sorted one: the keys must appear in table order.
        const QByteArray text
            = *encodeParlorMessage(*decodeParlorMessage(Target { message, rule }.with(object)));
        // The search resumes from the last match, so a key that was written too early is not found
        // and the test fails. For the recording rule, "active" has to appear after "requestId".
        qsizetype position = 0;
        for (const QString& key : expected) {
            // The opening quote and the colon belong to the search text, so looking for "name"
            // cannot match inside "machineName".
            const qsizetype found = text.indexOf("\"" + key.toUtf8() + "\":", position);
            ASSERT_GE(found, 0) << rule.family << " key " << key.toStdString() << " in "
                                << text.toStdString();
            position = found;
        }
    }
}

TEST(PayloadFieldRules, RequiredKeysRejectTheMessageWhenMissingNullOrOfTheWrongKind)
{
    for (const RecordRule& rule : recordRules()) {
        const Target target { sampleObject(rule.family), rule };
        const QJsonObject object = target.get();
        for (const QString& key : rule.keys) {
            const QString name = bareKey(key);
            const bool optional = key.endsWith(u'?');
            // Names the key in failure output with its full path, for example
            // voiceCall.frame.sequence.
            const std::string where = std::string(rule.family) + "."
                + (rule.nestedKey ? rule.nestedKey + std::string(".") : "") + name.toStdString();

            // Both variants start from the untouched object. Missing and null must have the same
            // outcome: accepted for an optional key, rejection of the whole message for a required
            // one.
            QJsonObject removed = object;
            removed.remove(name);
            QJsonObject nulled = object;
            nulled.insert(name, QJsonValue::Null);
            for (const QJsonObject& changed : { removed, nulled }) {
                const std::optional<ParlorMessage> decoded = decodeParlorMessage(target.with(changed));
                EXPECT_EQ(decoded.has_value(), optional) << where;
                if (decoded) {
                    // Acceptance alone is not enough. The decoded message is encoded again and
                    // looked up at the same place, and the key must be gone, so a default value
                    // that slipped in during decoding would be noticed.
                    const QJsonObject back
                        = Target { QJsonDocument::fromJson(*encodeParlorMessage(*decoded)).object(), rule }
                              .get();
                    EXPECT_FALSE(back.contains(name)) << where << " should read as absent";
                }
            }

            // This applies to optional keys as well: they may be absent, but a present value must
            // have the right kind. For recording.active, which is true in the sample, the values
            // tried are 1, 0 and "true".
            for (const QJsonValue& wrong : wrongKinds(object.value(name))) {
                // A fresh copy for each value keeps the earlier wrong values out of the next
                // check.
                QJsonObject changed = object;
                changed.insert(name, wrong);
                EXPECT_FALSE(decodeParlorMessage(target.with(changed)))
                    << where << " = " << QJsonDocument(QJsonArray { wrong }).toJson().toStdString();
            }
        }

        // The unknown key goes into the record that the rule describes, not just into the
        // envelope, so nested records have to ignore unknown keys too, even ones that hold objects
        // and lists.
        QJsonObject extended = object;
        extended.insert("someFutureKey", QJsonObject { { "nested", QJsonArray { 1, "two" } } });
        EXPECT_TRUE(decodeParlorMessage(target.with(extended))) << rule.family << " with an unknown key";
    }
}
