#include "model/Localization.h"
#include "model/Relocalization.h"

#include "TestSettings.h"

#include <gtest/gtest.h>

namespace parlor::test
{
namespace
{

const QString connectedKey = QStringLiteral("status.remote_pc_connected");

TEST(LocalizationLookup, MissingKeyGivesTheDefaultElseTheKey)
{
    setViewerLanguage(QStringLiteral("en"));
    EXPECT_EQ(Localization::text(QStringLiteral("no.such.key")), u"no.such.key");
    EXPECT_EQ(Localization::text(QStringLiteral("no.such.key"), QStringLiteral("fallback")), u"fallback");
    EXPECT_EQ(Localization::text(QStringLiteral("common.cancel")), u"Cancel");
    EXPECT_NE(Localization::text(QStringLiteral("common.cancel"), {}, QStringLiteral("ko")), u"Cancel");
    EXPECT_EQ(
        Localization::text(QStringLiteral("common.cancel"), {}, QStringLiteral("xx")), u"common.cancel");
}

// The language is read from the setting once and kept: a setting written without saying so is
// not seen, one said to have changed is seen by the very next lookup.
TEST(LocalizationLookup, TheLanguageIsKeptUntilItsSettingIsSaidToChange)
{
    const QString cancel = QStringLiteral("common.cancel");
    const QString korean = Localization::text(cancel, {}, QStringLiteral("ko"));
    setViewerLanguage(QStringLiteral("en"));
    ASSERT_EQ(Localization::text(cancel), u"Cancel");
    QSettings(QStringLiteral("Parlorvine"), QStringLiteral("ParlorvineZazEzerid"))
        .setValue(QStringLiteral("Parlorvine.ViewerLanguage"), QStringLiteral("ko"));
    EXPECT_EQ(Localization::text(cancel), u"Cancel");
    EXPECT_EQ(Localization::currentViewerLanguage(), u"en");
    Localization::viewerLanguageChanged();
    EXPECT_EQ(Localization::text(cancel), korean);
    EXPECT_EQ(Localization::currentViewerLanguage(), u"ko");
}

TEST(LocalizationLookup, ShownStatusFollowsALanguageChange)
{
    const QString korean = Localization::text(connectedKey, {}, QStringLiteral("ko"));
    const QString english = Localization::text(connectedKey, {}, QStringLiteral("en"));
    ASSERT_NE(korean, english);
    ASSERT_NE(korean, connectedKey) << "the tables are compiled in";

    setViewerLanguage(QStringLiteral("en"));
    EXPECT_EQ(relocalizedText(korean), english);
    EXPECT_EQ(relocalizedText(english), english);
    setViewerLanguage(QStringLiteral("ko"));
    EXPECT_EQ(relocalizedText(english), korean);

    // A text that came from no key (a server's words) and the empty line stay as they are.
    EXPECT_EQ(relocalizedText(QStringLiteral("Server says hello")), u"Server says hello");
    EXPECT_EQ(relocalizedText(QString()), QString());
}

} // namespace
} // namespace parlor::test
