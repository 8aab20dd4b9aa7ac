/*
 * Collects the string literals of C++ or QML source in one pass from left to right, without
 * parsing the language. The scanner keeps a single position; run() looks at the character there
 * and hands over to a function that moves past the whole comment or literal, so quotes inside
 * comments and comment marks inside strings are not misread. Literals come back as written in the
 * source, escapes undecoded.
 */
#include "resources/SourceStringLiterals.h"

namespace parlor::testing
{

namespace
{

bool isIdentifierChar(QChar c)
{
    return c.isLetterOrNumber() || c == u'_';
}

class LiteralScanner
{
public:
    LiteralScanner(QStringView source, SourceLanguage language)
        : m_s(source)
        , m_language(language)
    {
    }

    QStringList run()
    {
        // Each branch moves the position forward, which ends the loop. An unterminated literal may
        // leave it one past the size.
        while (m_i < m_s.size()) {
            const QChar c = m_s[m_i];
            if (startsWith(u"//")) {
                skipPast(u"\n");
            } else if (startsWith(u"/*")) {
                skipPast(u"*/");
            } else if (m_language == SourceLanguage::cpp && c == u'R' && at(m_i + 1) == u'"'
                && !(m_i > 0 && isIdentifierChar(m_s[m_i - 1]) && !isRawPrefix())) {
                readRaw();
            } else if (c == u'"') {
                readQuoted(u'"');
            } else if (c == u'\'') {
                // Taking the quote in 1'000 for a character literal would swallow the code up to
                // the next quote or line end, strings included.
                if (m_language == SourceLanguage::qml)
                    readQuoted(u'\'');
                else if (inNumber())
                    ++m_i; // digit separator
                else
                    skipQuoted(u'\'');
            } else if (c == u'`' && m_language == SourceLanguage::qml) {
                readQuoted(u'`');
            } else {
                ++m_i;
            }
        }
        return m_literals;
    }

private:
    QChar at(qsizetype i) const { return i < m_s.size() ? m_s[i] : QChar(); }
    bool startsWith(QStringView text) const { return m_s.sliced(m_i).startsWith(text); }
    void skipPast(QStringView end)
    {
        const qsizetype found = m_s.indexOf(end, m_i + 2);
        m_i = found < 0 ? m_s.size() : found + end.size();
    }
    // The quote follows a token that starts with a digit (1'000, 0xFF'FF), not a character
    // literal's prefix (u'x', u8'x').
    bool inNumber() const
    {
        qsizetype start = m_i;
        while (start > 0 && isIdentifierChar(m_s[start - 1]))
            --start;
        return start < m_i && m_s[start].isDigit();
    }
    // u8R"(...)", uR, UR, LR: the letters before R belong to the literal.
    bool isRawPrefix() const
    {
        qsizetype start = m_i;
        while (start > 0 && isIdentifierChar(m_s[start - 1]))
            --start;
        const QStringView prefix = m_s.sliced(start, m_i - start);
        return prefix == u"u8" || prefix == u"u" || prefix == u"U" || prefix == u"L";
    }
    qsizetype endOfQuoted(QChar quote, qsizetype from) const
    {
        qsizetype j = from;
        // A backslash takes the next character with it, so \" does not close the literal. Only
        // backtick strings may cross lines; a backslash at the very end overshoots, hence the
        // minimum below.
        while (j < m_s.size() && m_s[j] != quote && (quote == u'`' || m_s[j] != u'\n'))
            j += m_s[j] == u'\\' ? 2 : 1;
        return std::min(j, m_s.size());
    }
    void readQuoted(QChar quote)
    {
        const qsizetype end = endOfQuoted(quote, m_i + 1);
        m_literals.append(m_s.sliced(m_i + 1, end - m_i - 1).toString());
        m_i = end + 1;
    }
    void skipQuoted(QChar quote) { m_i = endOfQuoted(quote, m_i + 1) + 1; }
    void readRaw()
    {
        const qsizetype open = m_s.indexOf(u'(', m_i + 2);
        if (open < 0) {
            m_i = m_s.size();
            return;
        }
        // The delimiter before the parenthesis is part of the end mark: R"x(a)b)x" ends at )x" and
        // yields a)b.
        const QString close = u')' + m_s.sliced(m_i + 2, open - m_i - 2).toString() + u'"';
        const qsizetype end = m_s.indexOf(close, open + 1);
        const qsizetype stop = end < 0 ? m_s.size() : end;
        m_literals.append(m_s.sliced(open + 1, stop - open - 1).toString());
        m_i = end < 0 ? m_s.size() : end + close.size();
    }

    QStringView m_s;
    SourceLanguage m_language;
    qsizetype m_i = 0;
    QStringList m_literals;
};

} // namespace

QStringList sourceStringLiterals(QStringView source, SourceLanguage language)
{
    return LiteralScanner(source, language).run();
}

} // namespace parlor::testing
