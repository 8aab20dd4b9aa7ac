// The system-information sheet against the test peer: its tabs, the severities' colours letter
// by letter, a refresh that keeps the report on screen, remote values as plain text, Escape.
#include "SheetFixture.h"

#include "ui/SheetFormats.h"

#include <QColor>
#include <QJsonArray>
#include <QPointer>

using namespace parlor;
using namespace parlor::test;

namespace
{

// Each test opens the sheet through the model and then reads it as a user would see it: items are
// found by object name, hidden ones are dropped, and their properties are compared with what the
// peer sent.
class SystemInfoSheetTest : public SheetFixture
{
protected:
    // Returns the window even when a check failed, because a fatal gtest assertion cannot be used
    // in a function that returns a value. Callers therefore assert the pointer before they use it.
    QQuickWindow* openSheet()
    {
        model->systemInformation()->openSystemInfo();
        settle();
        QQuickWindow* sheet = sheetWindow("systemInfoSheet");
        EXPECT_TRUE(sheet && sheet->isVisible()) << "the sheet did not open";
        return sheet;
    }
    // Only visible matches count, so a size or an empty list speaks for what is on screen and not
    // for items that merely exist in the tree.
    static QList<QQuickItem*> shown(QQuickWindow& sheet, const char* name)
    {
        QList<QQuickItem*> items;
        for (QQuickItem* item : named(sheet.contentItem(), QString::fromLatin1(name))) {
            if (item->isVisible())
                items << item;
        }
        return items;
    }
    // Keeps one entry per item, in the same order; an item without a text property adds an empty
    // string instead of being skipped.
    static QStringList texts(const QList<QQuickItem*>& items)
    {
        QStringList all;
        for (QQuickItem* item : items)
            all << item->property("text").toString();
        return all;
    }
    // The word for what fills the middle of the sheet. These tests meet "loading", "tabs" and
    // "empty".
    QString middle(QQuickWindow& sheet) const
    {
        return first(sheet.contentItem(), "systemInfoMiddle")->property("shows").toString();
    }
};

TEST_F(SystemInfoSheetTest, TabsSeveritiesRefreshAndRemoteValuesAsText)
{
    const QString markup = imageMarkup();
    configure({ { "extra_info_value", markup } });
    // Noted before signing in, so that the image requests counted at the end cover everything the
    // session showed.
    const qint64 start = peer().lastSeq();
    signInToSupport();
    QQuickWindow* sheet = openSheet();
    ASSERT_TRUE(sheet);
    EXPECT_EQ(sheet->transientParent(), &window);
    EXPECT_EQ(sheet->modality(), Qt::WindowModal);
    EXPECT_GE(sheet->width(), 760);
    EXPECT_GE(sheet->height(), 560);
    // Both conditions are needed: during a refresh the tabs stay up while loading goes on, so
    // "tabs" alone does not prove that the report has arrived.
    ASSERT_TRUE(waitUntil([&] {
        settle();
        return middle(*sheet) == QLatin1StringView("tabs")
            && !model->systemInformation()->isLoadingSystemInfo();
    }));

    // The summary: every row of its list, the remote note's markup as text.
    EXPECT_EQ(root->property("selectedSystemInfoTab").toString(), QStringLiteral("summary"));
    const QStringList values = texts(shown(*sheet, "systemInfoValue"));
    EXPECT_EQ(values.size(), 5);
    // The markup must appear as a value character for character; had it been rendered, the text
    // format checked next would not be plain.
    EXPECT_TRUE(values.contains(markup)) << values.join(u'|').toStdString();
    for (QQuickItem* value : shown(*sheet, "systemInfoValue"))
        EXPECT_EQ(value->property("textFormat").toInt(), int(Qt::PlainText));

    // The findings tab: a dot per finding in its severity's colour.
    clickIn(*sheet, first(sheet->contentItem(), "systemInfoTab_findings"));
    EXPECT_EQ(root->property("selectedSystemInfoTab").toString(), QStringLiteral("findings"));
    // Colours are gathered in the order the dots are found, so the comparison also fixes the order
    // of the findings: warning, critical, ok.
    QStringList colours;
    for (QQuickItem* dot : shown(*sheet, "systemInfoSeverityDot"))
        colours << dot->property("color").value<QColor>().name();
    EXPECT_EQ(colours,
        (QStringList { SheetFormats::severityColor(QStringLiteral("warning")).name(),
            SheetFormats::severityColor(QStringLiteral("critical")).name(),
            SheetFormats::severityColor(QStringLiteral("ok")).name() }));

    // An automatic report replaces it whole: capitals and unknown words are blue, absent lists
    // are empty tabs, the error goes to the footer.
    const QJsonArray findings { QJsonObject {
                                    { "severity", "WARNING" }, { "title", "a" }, { "detail", "b" } },
        QJsonObject { { "severity", "" }, { "title", "c" }, { "detail", markup } },
        QJsonObject { { "severity", "Critical" }, { "title", "e" }, { "detail", "f" } } };
    // The report is pushed by the peer without a request from the sheet, and it names findings and
    // an error but no other list.
    peer().expectOk(QStringLiteral("send"),
        { { "message",
            QJsonObject { { "type", "system_info_response" },
                { "systemInfo",
                    QJsonObject { { "requestId", "pushed" }, { "isAutomatic", true },
                        { "error", "partial <b>x</b>" }, { "findings", findings } } } } } });
    // The earlier report also had three findings, so the count alone would be true at once. The
    // first title, "a", shows that the pushed report has taken its place.
    ASSERT_TRUE(waitUntil([&] {
        settle();
        return shown(*sheet, "systemInfoSeverityDot").size() == 3
            && texts(shown(*sheet, "systemInfoFindingTitle")).first() == QLatin1StringView("a");
    }));
    // "WARNING", the empty string and "Critical" all get the colour of an unknown word: severities
    // match only in their exact lower-case spelling.
    for (QQuickItem* dot : shown(*sheet, "systemInfoSeverityDot"))
        EXPECT_EQ(
            dot->property("color").value<QColor>(), SheetFormats::severityColor(QStringLiteral("other")));
    EXPECT_TRUE(texts(shown(*sheet, "systemInfoFindingDetail")).contains(markup));
    EXPECT_EQ(first(sheet->contentItem(), "systemInfoFooter")->property("text").toString(),
        QStringLiteral("partial <b>x</b>"));
    clickIn(*sheet, first(sheet->contentItem(), "systemInfoTab_network"));
    // The pushed report had no network list, so the tab shows a single line saying so and no
    // entries.
    EXPECT_EQ(texts(shown(*sheet, "systemInfoNoRows")), QStringList { L("legacy.0221811dfeb165bd") });
    EXPECT_TRUE(shown(*sheet, "systemInfoEntry").isEmpty());

    // Refresh keeps the report on screen while it waits: refresh disabled, the footer's
    // indicator on, then the new report.
    QQuickItem* refresh = first(sheet->contentItem(), "systemInfoRefreshButton");
    clickIn(*sheet, refresh);
    // Checked straight after the click, without waiting for the peer, because this in-between
    // state ends when the answer comes.
    EXPECT_FALSE(refresh->isEnabled());
    EXPECT_TRUE(first(sheet->contentItem(), "systemInfoFooterProgress")->isVisible());
    EXPECT_EQ(middle(*sheet), QStringLiteral("tabs"));
    EXPECT_TRUE(model->systemInformation()->systemInfo().has_value());
    // The network tab was empty under the pushed report, so three entries can only come from the
    // new one.
    ASSERT_TRUE(waitUntil([&] {
        settle();
        return refresh->isEnabled() && shown(*sheet, "systemInfoEntry").size() == 3;
    }));
    // The error of the pushed report is gone from the footer with the report it belonged to.
    EXPECT_EQ(first(sheet->contentItem(), "systemInfoFooter")->property("text").toString(),
        L("legacy.1ec7d22db1e59ab8"));

    // Escape closes it; the tab chosen is still chosen when it opens again.
    pressEscape(*sheet);
    EXPECT_FALSE(model->systemInformation()->showsSystemInfo());
    EXPECT_FALSE(sheet->isVisible());
    // The chosen tab is read from the root item and not from the sheet, so it outlasts the
    // closing.
    openSheet();
    EXPECT_EQ(root->property("selectedSystemInfoTab").toString(), QStringLiteral("network"));

    ASSERT_TRUE(peer().sync());
    EXPECT_TRUE(imageRequests(start).isEmpty()) << "a remote value's markup was loaded";
}

TEST_F(SystemInfoSheetTest, WithoutAReportTheSheetWaitsOrSaysThereIsNone)
{
    // The peer is told to leave the request unanswered, which holds the sheet in its waiting state
    // long enough to look at it.
    configure({ { "system_info_answer", "silent" } });
    signInToSupport();
    QQuickWindow* sheet = openSheet();
    ASSERT_TRUE(sheet);
    EXPECT_EQ(middle(*sheet), QStringLiteral("loading"));
    EXPECT_TRUE(first(sheet->contentItem(), "systemInfoLoading")->isVisible());
    await(model->endSessionTask(true));
    settle();
    EXPECT_FALSE(sheet->isVisible()) << "the end of the session closes it";
    // No report ever came, so once the session is over the middle falls back from "loading" to
    // "empty". The sheet is hidden but can still be read.
    EXPECT_EQ(middle(*sheet), QStringLiteral("empty"));
}

} // namespace
