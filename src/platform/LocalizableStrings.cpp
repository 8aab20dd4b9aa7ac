/*
 * Turns the bytes of a strings table into an ordered list of entries plus a hash from key to list
 * position, and answers lookups from those two. The bytes pass a size check, then UTF-8 decoding,
 * then a single pass of the parser, which fills the table entry by entry. The parser's helpers
 * share one cursor and one line counter; a helper that fails records the error and returns false,
 * and its callers hand that straight up. The first fault ends the parse, and the partly filled
 * table is dropped.
 */
#include "platform/LocalizableStrings.h"

#include <QStringDecoder>

namespace parlor
{

QString LocalizableStringsError::toString() const
{
    // The message is inserted last, so a "%1" inside it is not taken for a placeholder.
    return line > 0 ? QStringLiteral("line %1: %2").arg(line).arg(message) : message;
}

std::optional<QString> LocalizableStrings::text(const QString& key) const
{
    const auto it = m_index.constFind(key);
    if (it == m_index.cend())
        return std::nullopt;
    // The hash holds positions, not entries; they stay valid because the parser only ever appends
    // to the list.
    return m_entries[*it].text;
}

QStringList LocalizableStrings::keys() const
{
    QStringList keys;
    keys.reserve(m_entries.size());
    // Walks the list rather than the hash, whose iteration order is arbitrary, so the keys come
    // out in file order.
    for (const Entry& entry : m_entries)
        keys.append(entry.key);
    return keys;
}

namespace
{

// "'x'" for a printable character, "U+0007" for anything else, so a message never carries a
// control character into a log line.
QString describe(QChar c)
{
    // Spaces get the code form too, since they would be invisible in quotes: a no-break space,
    // which the parser does not skip, shows as U+00A0.
    if (c.isPrint() && !c.isSpace())
        return QStringLiteral("'%1'").arg(c);
    return QStringLiteral("U+%1").arg(c.unicode(), 4, 16, QLatin1Char('0')).toUpper();
}

// Decodes strict UTF-8 (an initial byte-order mark is dropped). On failure names the first
// line that holds an invalid or incomplete sequence; UTF-8 never uses the byte 0x0A inside a
// sequence, so decoding line by line finds it.
std::optional<QString> decodeUtf8(QByteArrayView bytes, LocalizableStringsError& error)
{
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder(bytes);
    // The decoder converts only when its result is assigned to a QString, so the error flag means
    // something only after that line.
    if (!decoder.hasError())
        return text;
    int line = 0;
    // The bound includes bytes.size() so that the empty line after a final line break is a valid,
    // empty slice. Without a further '\n', end becomes bytes.size() and start moves one past it,
    // which ends the loop.
    for (qsizetype start = 0; start <= bytes.size();) {
        ++line;
        qsizetype end = bytes.indexOf('\n', start);
        if (end < 0)
            end = bytes.size();
        QStringDecoder lineDecoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
        const QString decoded = lineDecoder(bytes.sliced(start, end - start)); // decodes only when converted
        Q_UNUSED(decoded);
        if (lineDecoder.hasError())
            break;
        start = end + 1;
    }
    error = { line, QStringLiteral("not valid UTF-8 text") };
    return std::nullopt;
}

} // namespace

class LocalizableStringsParser
{
public:
    explicit LocalizableStringsParser(const QString& text)
        : m_text(text)
    {
    }

    bool run(LocalizableStrings& table);
    const LocalizableStringsError& error() const { return m_error; }

private:
    // Returns false so that a caller can record the error and leave in one statement.
    bool fail(int line, QString message)
    {
        m_error = { line, std::move(message) };
        return false;
    }
    bool atEnd() const { return m_pos >= m_text.size(); }
    // Past the end this gives a null character, which equals none of the characters the parser
    // looks for, so callers can compare first and ask atEnd() only to choose a message.
    QChar peek(qsizetype ahead = 0) const
    {
        return m_pos + ahead < m_text.size() ? m_text[m_pos + ahead] : QChar();
    }

    bool skipSpaceAndComments();
    bool readString(QString& out);
    bool readEscape(QString& out);
    bool readHexUnit(char16_t& unit);

    // A reference, not a copy: the text must outlive the parser. parse() keeps it in a local for
    // that long.
    const QString& m_text;
    qsizetype m_pos = 0;
    int m_line = 1;
    LocalizableStringsError m_error;
};

// Leaves the cursor on the next significant character or at the end. False means only an unclosed
// block comment; a lone '/' counts as significant and is left for the caller to reject.
bool LocalizableStringsParser::skipSpaceAndComments()
{
    while (!atEnd()) {
        const QChar c = peek();
        // Only '\n' counts as a line, so "\r\n" advances the counter once.
        if (c == u'\n') {
            ++m_line;
            ++m_pos;
        } else if (c == u' ' || c == u'\t' || c == u'\r') {
            ++m_pos;
        } else if (c == u'/' && peek(1) == u'/') {
            // Stops on the line break without consuming it, so the branch above counts it.
            while (!atEnd() && peek() != u'\n')
                ++m_pos;
        } else if (c == u'/' && peek(1) == u'*') {
            // Kept because the scan for the end may run to the last line, while the error should
            // point at the opening.
            const int openedOn = m_line;
            m_pos += 2;
            while (!atEnd() && !(peek() == u'*' && peek(1) == u'/')) {
                if (peek() == u'\n')
                    ++m_line;
                ++m_pos;
            }
            if (atEnd())
                return fail(openedOn, QStringLiteral("comment is never closed with */"));
            m_pos += 2;
        } else {
            return true;
        }
    }
    return true;
}

// Reads exactly four digits into one UTF-16 unit; a fifth stays in the string as ordinary text.
// For "00e9" the unit goes 0, 0, 14, then 14 * 16 + 9 = 233, which is U+00E9. The end of the text
// yields a null character, which is no digit and so fails.
bool LocalizableStringsParser::readHexUnit(char16_t& unit)
{
    unit = 0;
    for (int i = 0; i < 4; ++i) {
        const char16_t c = peek().unicode();
        int digit = -1;
        if (c >= u'0' && c <= u'9')
            digit = c - u'0';
        else if (c >= u'a' && c <= u'f')
            digit = c - u'a' + 10;
        else if (c >= u'A' && c <= u'F')
            digit = c - u'A' + 10;
        if (digit < 0)
            return fail(m_line, QStringLiteral("\\U must be followed by four hexadecimal digits"));
        unit = char16_t(unit * 16 + digit);
        ++m_pos;
    }
    return true;
}

// Expects the cursor on the backslash and, on success, leaves it just behind the whole escape,
// with the decoded character appended to `out`.
bool LocalizableStringsParser::readEscape(QString& out)
{
    ++m_pos; // the backslash
    if (atEnd())
        return fail(m_line, QStringLiteral("string is not closed before the end of the file"));
    const QChar c = m_text[m_pos++];
    switch (c.unicode()) {
    case u'"':
    case u'\\':
    case u'\'':
        out += c;
        return true;
    case u'n':
        out += u'\n';
        return true;
    case u'r':
        out += u'\r';
        return true;
    case u't':
        out += u'\t';
        return true;
    case u'U':
    case u'u': {
        char16_t unit = 0;
        if (!readHexUnit(unit))
            return false;
        if (QChar::isLowSurrogate(unit))
            return fail(m_line, QStringLiteral("\\U escape holds half of a surrogate pair"));
        // A character above U+FFFF needs two escapes in a row: \UD83D\UDE00 gives U+1F600. Both
        // halves are read before either is appended, so `out` never holds a lone half.
        if (QChar::isHighSurrogate(unit)) {
            char16_t low = 0;
            if (!(peek() == u'\\' && (peek(1) == u'U' || peek(1) == u'u')))
                return fail(m_line, QStringLiteral("\\U escape holds half of a surrogate pair"));
            m_pos += 2;
            if (!readHexUnit(low))
                return false;
            if (!QChar::isLowSurrogate(low))
                return fail(m_line, QStringLiteral("\\U escape holds half of a surrogate pair"));
            out += QChar(unit);
            out += QChar(low);
            return true;
        }
        out += QChar(unit);
        return true;
    }
    default:
        return fail(m_line, QStringLiteral("unknown escape: backslash followed by %1").arg(describe(c)));
    }
}

// Expects the cursor on the opening quote and leaves it behind the closing one. A raw line break
// is refused, so m_line never changes inside a string and needs no counting here.
bool LocalizableStringsParser::readString(QString& out)
{
    out.clear();
    ++m_pos; // the opening quote
    while (!atEnd()) {
        const QChar c = peek();
        if (c == u'"') {
            ++m_pos;
            return true;
        }
        if (c == u'\n' || c == u'\r')
            return fail(m_line, QStringLiteral("string is not closed before the end of its line"));
        if (c == u'\\') {
            if (!readEscape(out))
                return false;
            continue;
        }
        out += c;
        ++m_pos;
    }
    return fail(m_line, QStringLiteral("string is not closed before the end of the file"));
}

bool LocalizableStringsParser::run(LocalizableStrings& table)
{
    QString key;
    QString value;
    for (;;) {
        if (!skipSpaceAndComments())
            return false;
        if (atEnd())
            return true;
        if (peek() != u'"')
            return fail(m_line, QStringLiteral("expected a quoted key, found %1").arg(describe(peek())));
        // Taken before the key is read, since the rest of the entry may continue on later lines.
        const int entryLine = m_line;
        if (!readString(key))
            return false;
        if (key.isEmpty())
            return fail(entryLine, QStringLiteral("empty key"));

        if (!skipSpaceAndComments())
            return false;
        if (peek() != u'=') {
            return fail(m_line,
                atEnd() ? QStringLiteral("missing '=' after the key at the end of the file")
                        : QStringLiteral("expected '=' after the key, found %1").arg(describe(peek())));
        }
        ++m_pos;

        if (!skipSpaceAndComments())
            return false;
        if (peek() != u'"') {
            return fail(m_line,
                atEnd() ? QStringLiteral("missing text after '=' at the end of the file")
                        : QStringLiteral("expected a quoted text, found %1").arg(describe(peek())));
        }
        if (!readString(value))
            return false;

        // The ';' may be missing only where the next entry starts on the same line or later;
        // report it on the line of the text it should end.
        const int valueLine = m_line;
        if (!skipSpaceAndComments())
            return false;
        if (peek() != u';')
            return fail(valueLine, QStringLiteral("missing ';' after the entry \"%1\"").arg(key));
        ++m_pos;

        // Keys are compared after their escapes are decoded, so "\U0061" and "a" are duplicates.
        if (const auto it = table.m_index.constFind(key); it != table.m_index.cend()) {
            return fail(entryLine,
                QStringLiteral("key \"%1\" appears again (first on line %2)")
                    .arg(key)
                    .arg(table.m_entries[*it].line));
        }
        // Must come before the append: the size at this moment is the position the new entry will
        // get, 0 for the first.
        table.m_index.insert(key, table.m_entries.size());
        table.m_entries.append({ key, value, entryLine });
    }
}

std::optional<LocalizableStrings> LocalizableStrings::parse(
    QByteArrayView bytes, LocalizableStringsError* error)
{
    LocalizableStringsError fault;
    auto failWith = [&](LocalizableStringsError e) -> std::optional<LocalizableStrings> {
        if (error)
            *error = std::move(e);
        return std::nullopt;
    };

    if (bytes.size() > maximumTableBytes) {
        return failWith({ 0,
            QStringLiteral("table of %1 bytes is larger than the %2-byte limit")
                .arg(bytes.size())
                .arg(maximumTableBytes) });
    }
    const std::optional<QString> text = decodeUtf8(bytes, fault);
    if (!text)
        return failWith(fault);

    LocalizableStrings table;
    LocalizableStringsParser parser(*text);
    if (!parser.run(table))
        return failWith(parser.error());
    return table;
}

} // namespace parlor
