// The two localisation tables as the program reads them: from the Qt resources that
// parlorvine_resources links in. Each must parse, both must hold the same keys with the same
// format arguments, and every key that the code names must have a text in both.
#include "platform/FormatPlaceholders.h"
#include "platform/LocalizableStrings.h"
#include "resources/SourceStringLiterals.h"

#include <gtest/gtest.h>

#include <QDirIterator>
#include <QFile>
#include <QRegularExpression>
#include <QSet>

#include <map>
#include <optional>

using parlor::formatArguments;
using parlor::FormatError;
using parlor::formatPlaceholders;
using parlor::LocalizableStrings;
using parlor::LocalizableStringsError;
using parlor::testing::SourceLanguage;
using parlor::testing::sourceStringLiterals;

namespace
{

const QStringList languages = { "ko", "en" };

std::optional<LocalizableStrings> loadTable(const QString& language, QString* problem)
{
    QFile file(QStringLiteral(":/%1.lproj/Localizable.strings").arg(language));
    if (!file.open(QIODevice::ReadOnly)) {
        *problem = file.fileName() + QStringLiteral(" is not among the linked resources");
        return std::nullopt;
    }
    LocalizableStringsError error;
    auto table = LocalizableStrings::parse(file.readAll(), &error);
    if (!table)
        *problem = file.fileName() + QStringLiteral(", ") + error.toString();
    return table;
}

class LocalizationTables : public ::testing::Test
{
protected:
    void SetUp() override
    {
        for (const QString& language : languages) {
            QString problem;
            auto table = loadTable(language, &problem);
            ASSERT_TRUE(table) << problem.toStdString();
            ASSERT_FALSE(table->isEmpty()) << language.toStdString();
            tables.emplace(language, std::move(*table));
        }
    }

    std::map<QString, LocalizableStrings> tables;
};

TEST_F(LocalizationTables, HoldTheSameKeys)
{
    const QStringList ko = tables.at("ko").keys();
    const QStringList en = tables.at("en").keys();
    const QSet<QString> koKeys(ko.cbegin(), ko.cend());
    const QSet<QString> enKeys(en.cbegin(), en.cend());
    QStringList onlyKo = QSet(koKeys).subtract(enKeys).values();
    QStringList onlyEn = QSet(enKeys).subtract(koKeys).values();
    onlyKo.sort();
    onlyEn.sort();
    EXPECT_TRUE(onlyKo.isEmpty()) << "only in ko: " << onlyKo.join(", ").toStdString();
    EXPECT_TRUE(onlyEn.isEmpty()) << "only in en: " << onlyEn.join(", ").toStdString();
}

TEST_F(LocalizationTables, GiveEachKeyTheSameFormatArgumentsInBothLanguages)
{
    const LocalizableStrings& ko = tables.at("ko");
    const LocalizableStrings& en = tables.at("en");
    for (const auto& entry : ko.entries()) {
        const std::optional<QString> other = en.text(entry.key);
        if (!other)
            continue; // reported by HoldTheSameKeys
        FormatError koError;
        FormatError enError;
        const auto koPlaceholders = formatPlaceholders(entry.text, &koError);
        const auto enPlaceholders = formatPlaceholders(*other, &enError);
        EXPECT_TRUE(koPlaceholders) << entry.key.toStdString() << " (ko): " << koError.message.toStdString();
        EXPECT_TRUE(enPlaceholders) << entry.key.toStdString() << " (en): " << enError.message.toStdString();
        if (koPlaceholders && enPlaceholders) {
            EXPECT_EQ(formatArguments(*koPlaceholders), formatArguments(*enPlaceholders))
                << entry.key.toStdString() << ": \"" << entry.text.toStdString() << "\" vs \""
                << other->toStdString() << '"';
        }
    }
}

// What a localisation key looks like in the code: "legacy." with sixteen hexadecimal digits,
// the voice call's "Call_..." keys, or dotted lower-case words.
const QRegularExpression keyShape(
    QStringLiteral(R"(^(legacy\.[0-9a-f]{16}|Call_[A-Za-z0-9_]+|[a-z][a-z0-9_]*(\.[a-z0-9_]+)+)$)"));

// Dotted strings of the code that have the shape of a key but are none. Add to these lists
// when code that names such a string lands; ExclusionsHideNoKeyOfTheTables keeps them honest.
bool isKnownNonKey(const QString& literal)
{
    // Reverse-domain names: the bundle identifier "app.parlorvine.viewer" and the thread and
    // queue labels built on it ("app.parlorvine.viewer.diagnostic"), D-Bus and freedesktop names.
    static const QStringList prefixes = { "app.parlorvine", "org.", "com.", "net.", "io." };
    // File names ("ConnectionChime.wav", "viewer.log") and host names ("parlorvine.app").
    static const QRegularExpression fileOrHost(QStringLiteral(
        R"(\.(strings|json|qml|js|cpp|h|png|svg|ico|wav|mp3|mp4|m4a|txt|log|plist|xml|html|)"
        R"(pem|crt|key|zip|gz|tar|so|conf|ini|desktop|parlorpart|lproj|com|org|net|app|local)$)"));
    // System symbol names of the toolbar and sheets, which the ui maps to icons.
    static const QSet<QString> symbols
        = { "arrow.clockwise", "arrow.up", "checkmark.shield.fill", "checkmark.square.fill", "doc.fill",
              "exclamationmark.bubble", "exclamationmark.folder", "folder.fill", "info.circle", "lock.open",
              "pencil.tip", "person.2", "plus.circle", "record.circle", "speaker.wave.2" };
    for (const QString& prefix : prefixes) {
        if (literal.startsWith(prefix))
            return true;
    }
    return symbols.contains(literal) || fileOrHost.match(literal).hasMatch();
}

// Every literal of src/ that has the shape of a key, with the first file that names it.
std::map<QString, QString> keysNamedByTheCode()
{
    std::map<QString, QString> keys;
    const QString root = QStringLiteral(PARLORVINE_SOURCE_DIR "/src");
    QDirIterator it(root, { "*.cpp", "*.h", "*.qml" }, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly)) {
            ADD_FAILURE() << "cannot read " << path.toStdString();
            continue;
        }
        const auto language = path.endsWith(".qml") ? SourceLanguage::qml : SourceLanguage::cpp;
        for (const QString& literal : sourceStringLiterals(QString::fromUtf8(file.readAll()), language)) {
            if (keyShape.match(literal).hasMatch() && !isKnownNonKey(literal))
                keys.emplace(literal, path.mid(root.size() + 1));
        }
    }
    return keys;
}

TEST_F(LocalizationTables, HaveATextForEveryKeyTheCodeNames)
{
    const auto keys = keysNamedByTheCode();
    EXPECT_FALSE(keys.empty()) << "no key found under src/: the literal scan is broken";
    for (const auto& [key, file] : keys) {
        for (const QString& language : languages) {
            EXPECT_TRUE(tables.at(language).contains(key))
                << '"' << key.toStdString() << "\" (named in " << file.toStdString() << ") has no "
                << language.toStdString() << " text";
        }
    }
}

TEST_F(LocalizationTables, ExclusionsHideNoKeyOfTheTables)
{
    for (const QString& key : tables.at("ko").keys()) {
        EXPECT_TRUE(keyShape.match(key).hasMatch()) << key.toStdString() << " does not look like a key";
        EXPECT_FALSE(isKnownNonKey(key)) << key.toStdString() << " would be skipped by the code scan";
    }
}

} // namespace
