// The system information and the error report without a service: which replies the report
// takes, the memo's limit in user-perceived characters, a submission that cannot be sent, and
// what the end of a session leaves of both.
#include "model/ControllerTestSeams.h"
#include "model/ModelTestSupport.h"

#include "model/Localization.h"
#include "protocol/ParlorMessage.h"

#include <gtest/gtest.h>

namespace parlor::test
{
namespace
{

using SheetControllersTest = ModelTest;

// The value is what the tests tell replies apart by, since every reply has the same single summary
// entry. Left out, automatic stays an empty optional, so the payload carries no flag at all rather
// than false.
SystemInfoPayload reply(const QString& requestId, const QString& value, std::optional<bool> automatic = {})
{
    SystemInfoPayload info;
    info.requestId = requestId;
    info.isAutomatic = automatic;
    info.summary = QList<SystemInfoEntry> { { QStringLiteral("OS"), QStringLiteral("Name"), value } };
    return info;
}

// Gives an empty string when no information is held or it has no summary. QList::value(0) also
// covers an empty list, returning a default entry where at(0) would assert.
QString summaryValue(const SystemInfoController& info)
{
    return info.systemInfo() && info.systemInfo()->summary ? info.systemInfo()->summary->value(0).value
                                                           : QString();
}

TEST_F(SheetControllersTest, OnlyTheNewestRequestsReplyOrAnAutomaticOneIsTaken)
{
    SystemInfoController& info = *model->systemInformation();
    // The empty id must not count as a match just because no request id is held either; a bare
    // comparison of two empty strings would let this reply in.
    info.handleSystemInfoResponse(reply(QString(), QStringLiteral("unasked")));
    EXPECT_FALSE(info.systemInfo()) << "a reply with no request open and no id";

    enterSupport(*model);
    info.requestSystemInfo();
    // Saved before the second request replaces it, so that the reply below answers a request that
    // is no longer the newest. Dropping that reply must also leave the newest request loading.
    const QString first = info.systemInfoRequestId();
    info.requestSystemInfo();
    info.handleSystemInfoResponse(reply(first, QStringLiteral("older")));
    EXPECT_FALSE(info.systemInfo());
    EXPECT_TRUE(info.isLoadingSystemInfo());
    // This id belongs to neither request, so only the automatic flag gets the reply taken. The
    // newest request must still accept its own reply afterwards.
    info.handleSystemInfoResponse(reply(QStringLiteral("other"), QStringLiteral("pushed"), true));
    EXPECT_EQ(summaryValue(info), QStringLiteral("pushed"));
    info.handleSystemInfoResponse(reply(info.systemInfoRequestId(), QStringLiteral("newest")));
    EXPECT_EQ(summaryValue(info), QStringLiteral("newest"));
    EXPECT_FALSE(info.isLoadingSystemInfo());
}

TEST_F(SheetControllersTest, TheMemoKeepsItsFirst2000UserPerceivedCharacters)
{
    // Three emoji joined by two zero-width joiners: five code points and eight UTF-16 units, yet
    // one user-perceived character. After 1999 letters it brings the count to 2000 while the
    // QString holds 2007 units, so a limit based on QString::size() would cut the emoji apart.
    const QString family = QStringLiteral("\U0001F468\u200D\U0001F469\u200D\U0001F467");
    // A letter and a combining accent, two units but one character. In the last case 1999 + 1 + 1
    // makes 2001 characters, so the second accented letter is dropped whole and 2001 units remain.
    const QString accented = QStringLiteral("e\u0301");
    struct Case {
        const char* name;
        QString typed;
        QString kept;
        int count;
    };
    const std::vector<Case> cases {
        { "empty", QString(), QString(), 0 },
        { "2500 pasted", QString(2500, u'x'), QString(2000, u'x'), 2000 },
        { "exactly 2000", QString(2000, u'y'), QString(2000, u'y'), 2000 },
        { "1999 and an emoji of five code points", QString(1999, u'a') + family, QString(1999, u'a') + family,
            2000 },
        { "an emoji past the limit", QString(2000, u'a') + family, QString(2000, u'a'), 2000 },
        { "combining marks count once", QString(1999, u'a') + accented + accented,
            QString(1999, u'a') + accented, 2000 },
    };
    ErrorReportController& report = *model->errorReport();
    // One controller serves all the cases, so each edit must replace the text and count left by
    // the one before.
    for (const Case& c : cases) {
        report.editMemo(c.typed);
        EXPECT_EQ(report.errorReportMemo(), c.kept) << c.name;
        EXPECT_EQ(report.memoLength(), c.count) << c.name;
    }
}

TEST_F(SheetControllersTest, TheErrorReportNeedsAConnectedSessionAndTrimsItsNote)
{
    ErrorReportController& report = *model->errorReport();
    report.openErrorReport();
    EXPECT_FALSE(report.showsErrorReport());
    EXPECT_EQ(model->session()->statusText(), model->localized(QStringLiteral("legacy.03850823497c5be1")));

    enterSupport(*model);
    // Gives the opening something to clear; without it the empty memo below would prove nothing.
    report.editMemo(QStringLiteral("left over"));
    report.openErrorReport();
    EXPECT_TRUE(report.showsErrorReport());
    EXPECT_TRUE(report.errorReportMemo().isEmpty());

    // Without a socket the submission fails: the flag is cleared, the error shown, the memo kept.
    const QString memo = QString(1999, u'n') + QStringLiteral("  ");
    // The memo has 2001 characters, so the edit drops the second space and keeps the first. That
    // space must still be in the field after the failed submission. Here left(2000) equals the
    // character limit because each character is one unit.
    report.editMemo(memo);
    await(report.submitErrorReportTask());
    EXPECT_FALSE(report.isSubmittingErrorReport());
    EXPECT_TRUE(model->alerts()->showsError());
    EXPECT_EQ(report.errorReportMemo(), memo.left(2000));
    // A second press while a submission runs does nothing.
    ErrorReportTestSeam::setIsSubmittingErrorReport(report, true);
    // The failed attempt above raised this flag. Lowering it first means that a second attempt
    // getting as far as the failure would show.
    model->alerts()->setShowsError(false);
    await(report.submitErrorReportTask());
    EXPECT_FALSE(model->alerts()->showsError());
    // Cancel closes the sheet even then; the report is not withdrawn.
    report.closeErrorReport();
    EXPECT_FALSE(report.showsErrorReport());
    EXPECT_TRUE(report.isSubmittingErrorReport());
}

// The end of a session closes both sheets and ends a submission still waiting, which would
// otherwise block every later report.
TEST_F(SheetControllersTest, TheEndOfASessionClosesBothSheetsAndEndsTheSubmission)
{
    // Both ways of ending run on the same model, so the second pass also needs the first to leave
    // a state from which a session can be entered again.
    for (const bool byServer : { false, true }) {
        SCOPED_TRACE(byServer ? "the server's session end" : "the teardown");
        enterSupport(*model);
        SystemInfoController& info = *model->systemInformation();
        ErrorReportController& report = *model->errorReport();
        info.openSystemInfo();
        // The reply is in place before the next request goes out, so the session ends with
        // information held and a request still open, and the checks below cover both.
        info.handleSystemInfoResponse(reply(info.systemInfoRequestId(), QStringLiteral("old computer")));
        info.requestSystemInfo();
        report.openErrorReport();
        // Set through the seam, with no task running that could clear it, so only the end of the
        // session can.
        ErrorReportTestSeam::setIsSubmittingErrorReport(report, true);

        endTheSession(*model, byServer);
        drainEvents();
        EXPECT_FALSE(info.showsSystemInfo());
        EXPECT_FALSE(info.isLoadingSystemInfo());
        EXPECT_FALSE(info.systemInfo());
        // A leftover id would let a late reply from the old session match and fill the sheet
        // again.
        EXPECT_TRUE(info.systemInfoRequestId().isEmpty());
        EXPECT_FALSE(report.showsErrorReport());
        EXPECT_FALSE(report.isSubmittingErrorReport());
    }
}

} // namespace
} // namespace parlor::test
