// The text helpers on any UTF-16 (the input's bytes in pairs, as a received JSON string can hold
// any unit, lone surrogates included) and on the input read as Latin-1: normalizedChatText (over
// boundedDisplayText), decodeStrictBase64 and json::appendString.

#include "FuzzSupport.h"
#include "core/ShownText.h"
#include "model/ChatText.h"
#include "model/TextLimits.h"
#include "protocol/JsonText.h"
#include "protocol/ParlorMessageCoding.h"
#include "protocol/StrictBase64.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QTextBoundaryFinder>

#include <algorithm>

#include <cstring>

namespace
{

using namespace parlor;

// `kept` is `source` with some units left out: nothing added, nothing reordered.
bool keptInOrder(const QString& kept, const QString& source)
{
    qsizetype at = 0;
    for (const QChar c : kept) {
        while (at < source.size() && source.at(at) != c)
            ++at;
        if (at == source.size())
            return false;
        ++at;
    }
    return true;
}

// The most code points one character of `text` holds.
qsizetype longestCharacter(const QString& text)
{
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype longest = 0;
    qsizetype start = 0;
    for (qsizetype end = finder.toNextBoundary(); end != -1; end = finder.toNextBoundary()) {
        longest = std::max(longest, QStringView(text).sliced(start, end - start).toUcs4().size());
        start = end;
    }
    return longest;
}

void checkChatText(const QString& text)
{
    const QString normalized = normalizedChatText(text);
    FUZZ_CHECK(graphemeCount(normalized) <= maximumChatLineCharacters);
    FUZZ_CHECK(normalized.toUcs4().size() <= maximumChatLineCharacters * codePointsPerAllowedCharacter);
    FUZZ_CHECK(!normalized.contains(u'\r'));
    QString source = text;
    source.replace(QStringLiteral("\r\n"), QStringLiteral("\n")).replace(u'\r', u'\n');
    source = source.trimmed();
    FUZZ_CHECK(keptInOrder(normalized, source));
    // Where no character is longer than a shown one may be, nothing is left out but the end.
    if (longestCharacter(source) > maximumCodePointsPerCharacter)
        return;
    FUZZ_CHECK(source.startsWith(normalized));
    // Cut only where a character ends: all of it stays, or the cut is a boundary of the source.
    if (normalized.size() < source.size())
        FUZZ_CHECK(
            graphemeCount(source.left(normalized.size())) + graphemeCount(source.mid(normalized.size()))
            == graphemeCount(source));
    // The cut never splits a pair: a kept high surrogate is not followed by its low half in the
    // text it came from.
    if (!normalized.isEmpty() && normalized.back().isHighSurrogate() && source.size() > normalized.size())
        FUZZ_CHECK(!source.at(normalized.size()).isLowSurrogate());
}

void checkBase64(const QString& text)
{
    const std::optional<QByteArray> bytes = decodeStrictBase64(text);
    if (bytes) {
        // One text per byte sequence: what decodes is exactly what we would have written.
        FUZZ_CHECK(encodeBase64(*bytes) == text);
    }
}

void checkJsonString(const QString& text)
{
    QByteArray written;
    json::appendString(written, text);
    FUZZ_CHECK(QString::fromUtf8(written).toUtf8() == written); // valid UTF-8
    const QJsonDocument document = QJsonDocument::fromJson("[" + written + "]");
    FUZZ_CHECK(document.isArray());
    FUZZ_CHECK(document.array().at(0).toString() == text);
    // And as the first thing of a document, where a reader may take U+FEFF for a byte-order mark.
    ParlorMessage message;
    message.type = text;
    const std::optional<QByteArray> encoded = encodeParlorMessage(message);
    FUZZ_CHECK(encoded.has_value());
    const std::optional<ParlorMessage> decoded = decodeParlorMessage(*encoded);
    FUZZ_CHECK(decoded.has_value());
    FUZZ_CHECK(decoded->type == text);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    QString utf16(qsizetype(size / 2), Qt::Uninitialized);
    std::memcpy(utf16.data(), data, size / 2 * 2);
    const QString latin1 = QString::fromLatin1(fuzz::bytesOf(data, size));
    for (const QString& text : { utf16, latin1 }) {
        checkChatText(text);
        checkBase64(text);
        checkJsonString(text);
    }
    return 0;
}
