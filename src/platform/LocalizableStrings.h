#pragma once

#include <QByteArrayView>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace parlor
{

struct LocalizableStringsError {
    int line = 0; // 1-based; 0 when the fault concerns the whole file
    QString message;

    QString toString() const; // "line 12: missing ';' after the entry"
};

// One language's "Localizable.strings" table: UTF-8 text of entries
//     "key" = "text";
// with /* */ and // comments and the escapes \" \\ \' \n \r \t and \Uxxxx (a UTF-16 code unit
// in hexadecimal; a surrogate pair is written as two of them).
//
// The parser is stricter than the platform's property-list reader in three ways that catch
// editing slips in a table: a key may appear only once, a key may not be empty, and a string
// may not run over a line break (write \n instead), so a missing closing quote is reported on
// its own line instead of swallowing the entries after it.
class LocalizableStrings
{
public:
    struct Entry {
        QString key;
        QString text;
        int line = 0; // where the entry starts

        bool operator==(const Entry&) const = default;
    };

    // Our tables hold a few hundred short texts (tens of KiB); a file this large is not one of
    // them, and refusing it keeps a damaged resource from costing memory and time.
    static constexpr qsizetype maximumTableBytes = 1024 * 1024;

    // Nothing (with `error` filled when given) for text that is not such a table: invalid
    // UTF-8, a syntax fault, a duplicate or empty key, or a file above the size cap. An empty
    // file, or one of only comments, is an empty table.
    static std::optional<LocalizableStrings> parse(
        QByteArrayView bytes, LocalizableStringsError* error = nullptr);

    LocalizableStrings() = default;

    // The text of `key`, or nothing when the table has no such key.
    std::optional<QString> text(const QString& key) const;
    bool contains(const QString& key) const { return m_index.contains(key); }
    qsizetype size() const { return m_entries.size(); }
    bool isEmpty() const { return m_entries.isEmpty(); }

    // In file order.
    const QList<Entry>& entries() const { return m_entries; }
    QStringList keys() const;

private:
    QList<Entry> m_entries;
    QHash<QString, qsizetype> m_index; // key -> position in m_entries

    friend class LocalizableStringsParser;
};

} // namespace parlor
