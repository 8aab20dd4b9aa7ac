/*
 * Parses printf-style format texts into a list of placeholders and derives from it the arguments a
 * caller has to pass. A single forward pass skips literal text and "%%" and reads each placeholder
 * in the order printf fixes: argument number, flags, width, precision, length modifier,
 * conversion. Only when the whole text has been read are argument positions assigned or checked,
 * since that needs all placeholders at once. The first fault ends the scan, and its offset and
 * message are the only error reported.
 */
#include "platform/FormatPlaceholders.h"

#include <QHash>

namespace parlor
{

namespace
{

constexpr QStringView flagCharacters = u"-+ #0'";

std::optional<FormatArgumentKind> kindOf(QChar conversion)
{
    switch (conversion.unicode()) {
    case u'@':
        return FormatArgumentKind::object;
    case u'd':
    case u'i':
    case u'u':
    case u'o':
    case u'x':
    case u'X':
        return FormatArgumentKind::integer;
    case u'f':
    case u'F':
    case u'e':
    case u'E':
    case u'g':
    case u'G':
    case u'a':
    case u'A':
        return FormatArgumentKind::floatingPoint;
    case u'c':
    case u'C':
        return FormatArgumentKind::character;
    case u's':
    case u'S':
        return FormatArgumentKind::cString;
    case u'p':
        return FormatArgumentKind::pointer;
    default:
        return std::nullopt;
    }
}

// Only integers and floating-point numbers take a length modifier here: "%ld" and "%Lf" pass,
// while "%Ld", "%ls" and "%l@" are refused.
bool lengthFits(FormatArgumentKind kind, const QString& length)
{
    if (length.isEmpty())
        return true;
    if (kind == FormatArgumentKind::integer)
        return length != u"L";
    if (kind == FormatArgumentKind::floatingPoint)
        return length == u"L" || length == u"l"; // "%lf" is "%f" in printf
    return false;
}

// One letter stands for the whole kind, so "%lx" and "%lu" both come out as "%ld" in
// FormatArgument::toString.
QChar canonicalConversion(FormatArgumentKind kind)
{
    switch (kind) {
    case FormatArgumentKind::object:
        return u'@';
    case FormatArgumentKind::integer:
        return u'd';
    case FormatArgumentKind::floatingPoint:
        return u'f';
    case FormatArgumentKind::character:
        return u'c';
    case FormatArgumentKind::cString:
        return u's';
    case FormatArgumentKind::pointer:
        return u'p';
    }
    return u'?';
}

// Good for one run: the position only moves forward, and placeholders and the error collect in the
// members. The format is a view, so its text must outlive the scan; the placeholders returned hold
// their own strings.
class Scanner
{
public:
    explicit Scanner(QStringView format)
        : m_format(format)
    {
    }

    std::optional<QList<FormatPlaceholder>> run(FormatError* error);

private:
    // Returns false so that a caller can record the fault and leave in one statement.
    bool fail(qsizetype offset, QString message)
    {
        m_error = FormatError { offset, std::move(message) };
        return false;
    }
    QChar peek() const { return at(m_pos); }
    // Past the end this gives a null character, which is no digit, "%", "*" or ".", so the
    // scanning code can look ahead without checking bounds first.
    QChar at(qsizetype i) const { return i < m_format.size() ? m_format[i] : QChar(); }
    bool atEnd() const { return m_pos >= m_format.size(); }
    static bool isDigit(QChar c) { return c >= u'0' && c <= u'9'; }

    // Reads a run of decimal digits; -1 when there is none. Values above `cap` fail; the fault
    // is reported at the placeholder's "%".
    bool readNumber(int cap, int& value);
    bool readPlaceholder(qsizetype start);
    bool assignArguments();

    QStringView m_format;
    qsizetype m_pos = 0;
    // Kept for readNumber, which stands in the middle of a placeholder when it finds a number too
    // large.
    qsizetype m_placeholderStart = 0;
    QList<FormatPlaceholder> m_placeholders;
    FormatError m_error;
};

bool Scanner::readNumber(int cap, int& value)
{
    value = -1;
    while (isDigit(peek())) {
        const int digit = peek().unicode() - u'0';
        value = (value < 0 ? 0 : value) * 10 + digit;
        ++m_pos;
        // Testing after each digit keeps the value small: with a cap of 9999 it reaches 99999 at
        // most before the scan fails. With a cap of 99, "120" goes 1, 12, 120 and fails at the
        // third digit.
        if (value > cap)
            return fail(m_placeholderStart, QStringLiteral("number larger than %1").arg(cap));
    }
    return true;
}

bool Scanner::readPlaceholder(qsizetype start)
{
    FormatPlaceholder p;
    p.offset = start;
    m_placeholderStart = start;

    // "%2$@": a run of digits followed by "$" numbers the argument; otherwise the digits are
    // flags ("0") and width, read again below.
    qsizetype digitsEnd = m_pos;
    while (isDigit(at(digitsEnd)))
        ++digitsEnd;
    if (digitsEnd > m_pos && at(digitsEnd) == u'$') {
        if (!readNumber(maximumFormatArgument, p.argument))
            return false;
        // Zero has to be refused because assignArguments takes an argument of 0 to mean that the
        // placeholder has no number.
        if (p.argument == 0)
            return fail(start, QStringLiteral("argument numbers start at 1"));
        ++m_pos;
    }

    // In "%02ld" the "0" is taken here as a flag, which leaves 2 as the width.
    while (!atEnd() && flagCharacters.contains(peek()))
        p.flags += m_format[m_pos++];
    if (peek() == u'*')
        return fail(start, QStringLiteral("a width taken from the arguments (*) is not supported"));
    if (!readNumber(maximumFormatWidth, p.width))
        return false;
    if (peek() == u'.') {
        ++m_pos;
        if (peek() == u'*')
            return fail(start, QStringLiteral("a precision taken from the arguments (*) is not supported"));
        if (!readNumber(maximumFormatWidth, p.precision))
            return false;
        if (p.precision < 0)
            p.precision = 0; // "%.f" means precision 0, as in printf
    }

    // Two-letter modifiers first, so that "ll" is not read as "l".
    static constexpr QStringView modifiers[] = { u"hh", u"ll", u"h", u"l", u"q", u"z", u"t", u"j", u"L" };
    for (const QStringView modifier : modifiers) {
        if (m_format.sliced(m_pos).startsWith(modifier)) {
            p.lengthModifier = modifier.toString();
            m_pos += modifier.size();
            break;
        }
    }

    // A text such as "50%" ends up here, and so does "%5l", where nothing follows the modifier.
    if (atEnd())
        return fail(start, QStringLiteral("incomplete placeholder at the end of the text"));
    p.conversion = m_format[m_pos++];
    if (p.conversion == u'n')
        return fail(start, QStringLiteral("%n is not allowed"));
    // "%%" is handled in run and only when the two signs are adjacent, so "%5%" arrives here with
    // "%" as its conversion and is refused as unknown.
    const auto kind = kindOf(p.conversion);
    if (!kind) {
        return fail(start,
            QStringLiteral("unknown placeholder \"%1\"")
                .arg(m_format.sliced(start, m_pos - start).toString()));
    }
    p.kind = *kind;
    if (!lengthFits(p.kind, p.lengthModifier)) {
        return fail(start,
            QStringLiteral("length modifier \"%1\" does not fit \"%%2\"")
                .arg(p.lengthModifier, p.conversion));
    }
    p.length = m_pos - start;
    m_placeholders.append(std::move(p));
    return true;
}

// Unnumbered placeholders get positions 1, 2, 3 in text order. Numbered ones keep theirs, may
// repeat an argument, and must together cover 1 up to the highest number.
bool Scanner::assignArguments()
{
    bool numbered = false;
    bool unnumbered = false;
    for (const FormatPlaceholder& p : std::as_const(m_placeholders))
        (p.argument > 0 ? numbered : unnumbered) = true;
    if (numbered && unnumbered) {
        return fail(
            m_placeholders.first().offset, QStringLiteral("numbered and unnumbered placeholders are mixed"));
    }
    if (unnumbered) {
        if (m_placeholders.size() > maximumFormatArgument)
            return fail(0, QStringLiteral("more than %1 placeholders").arg(maximumFormatArgument));
        for (qsizetype i = 0; i < m_placeholders.size(); ++i)
            m_placeholders[i].argument = int(i) + 1;
        return true;
    }

    // A text without placeholders also comes this way and passes with highest at 0. The stored
    // pointers stay valid because the list does not change from here on.
    QHash<int, const FormatPlaceholder*> byArgument;
    int highest = 0;
    for (const FormatPlaceholder& p : std::as_const(m_placeholders)) {
        highest = std::max(highest, p.argument);
        const FormatPlaceholder* earlier = byArgument.value(p.argument);
        if (!earlier) {
            byArgument.insert(p.argument, &p);
        } else if (earlier->kind != p.kind || earlier->lengthModifier != p.lengthModifier) {
            return fail(
                p.offset, QStringLiteral("argument %1 is used as two different kinds").arg(p.argument));
        }
    }
    // In "%1$@ %3$@" nothing tells the kind of argument 2, so the text is refused.
    for (int argument = 1; argument <= highest; ++argument) {
        if (!byArgument.contains(argument))
            return fail(0, QStringLiteral("argument %1 is never used").arg(argument));
    }
    return true;
}

std::optional<QList<FormatPlaceholder>> Scanner::run(FormatError* error)
{
    bool ok = true;
    while (ok && !atEnd()) {
        if (m_format[m_pos] != u'%') {
            ++m_pos;
            continue;
        }
        // Steps over the "%" but remembers its index, from which the placeholder's offset and
        // length are counted.
        const qsizetype start = m_pos++;
        if (peek() == u'%') {
            ++m_pos;
            continue;
        }
        ok = readPlaceholder(start);
    }
    if (ok)
        ok = assignArguments();
    if (!ok) {
        if (error)
            *error = m_error;
        return std::nullopt;
    }
    return m_placeholders;
}

} // namespace

QString FormatArgument::toString() const
{
    return QStringLiteral("%") + lengthModifier + canonicalConversion(kind);
}

std::optional<QList<FormatPlaceholder>> formatPlaceholders(QStringView format, FormatError* error)
{
    return Scanner(format).run(error);
}

QList<FormatArgument> formatArguments(const QList<FormatPlaceholder>& placeholders)
{
    int highest = 0;
    for (const FormatPlaceholder& p : placeholders)
        highest = std::max(highest, p.argument);
    // Sized by the highest position and not by the number of placeholders, as one argument may be
    // used several times. "%2$@ %1$ld" gives an integer with "l" first and an object second.
    QList<FormatArgument> arguments(highest);
    for (const FormatPlaceholder& p : placeholders) {
        // A placeholder that was not given a position still has argument 0, which would index
        // before the start of the list.
        if (p.argument > 0)
            arguments[p.argument - 1] = FormatArgument { p.kind, p.lengthModifier };
    }
    return arguments;
}

} // namespace parlor
