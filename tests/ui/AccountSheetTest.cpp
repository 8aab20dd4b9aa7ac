// The account sheet's rules and actions against the test peer's account API: the three flows
// end to end, the enabling rules as one table, refusals shown verbatim, the pages per language,
// a completion that outlives its sheet, and the sheet's window over the login screen.
#include "PeerContentView.h"
#include "QuickEvents.h"

#include "connection/PeerFixture.h"
#include "model/Localization.h"
#include "model/ModelTestSupport.h"
#include "ui/ViewerAccountSheet.h"

#include <QJsonArray>
#include <QQuickWindow>

#include <gtest/gtest.h>

#include <memory>

using namespace parlor;
using namespace parlor::test;

namespace
{

// Drives the account sheet from two sides: its object is called directly in the first fixture, and
// its real windows are clicked and typed into in the second. A mailed flow goes in a fixed order:
// ask for a code, read it back from the peer, verify it, fill in the password, complete. The
// sheet's requests run on after the call returns, so tests wait until isBusy drops before they
// look at the result. What was sent is checked on the peer's side, from its recorded events, and
// what was gained is checked in the model shared by the sheets, mainly the viewer ID.
class AccountSheetTest : public PeerFixture
{
protected:
    void SetUp() override
    {
        // A failed base setup returns here, before a model or sheet exists. The sheet is given a
        // raw pointer to the model, so the model has to be made first.
        ASSERT_NO_FATAL_FAILURE(PeerFixture::SetUp());
        model = world.makeModel(&Clock::system(), QUrl());
        sheet = std::make_unique<ViewerAccountSheet>();
        sheet->setModel(model.get());
    }
    void TearDown() override
    {
        // The reverse of SetUp: the sheet goes before the model it points to, and the queued
        // events are drained before the base fixture is torn down. GoogleTest calls TearDown after
        // a failed SetUp too, and resetting an empty pointer does nothing.
        sheet.reset();
        model.reset();
        drainEvents();
        PeerFixture::TearDown();
    }

    // Runs one action of the sheet to its end.
    void run(void (ViewerAccountSheet::*action)())
    {
        (sheet.get()->*action)();
        // The action has to raise the busy flag before it returns. One that was refused by its
        // rules leaves the flag down and is caught here, instead of passing the wait below as if
        // it had already ended.
        ASSERT_TRUE(sheet->isBusy()) << "the action did not start";
        EXPECT_FALSE(sheet->sendCodeEnabled() || sheet->verifyEnabled() || sheet->submitEnabled())
            << "a second request can start while one runs";
        // Waiting for the flag covers success and refusal alike, so callers still have to check
        // the status or token. A failed ASSERT in this helper returns from the helper only; the
        // test goes on after it.
        ASSERT_TRUE(waitUntil([&] { return !sheet->isBusy(); })) << "the request did not end";
    }

    // Looks through the codes the peer holds for one with this purpose and address. Later matches
    // overwrite earlier ones, so after a repeated request the last entry in the list is returned.
    // Without a match the result is empty, which the callers' check for six characters would
    // catch.
    QString mailedCode(const QString& purpose, const QString& email)
    {
        QString code;
        for (const auto& entry : peer().expectOk(QStringLiteral("account_codes")).value("codes").toArray()) {
            const QJsonObject sent = entry.toObject();
            if (sent.value("purpose").toString() == purpose && sent.value("email").toString() == email)
                code = sent.value("code").toString();
        }
        return code;
    }

    // Gives the parsed body of the last request to an endpoint after `since`. Take `since` from
    // lastSeq before acting, or a request of an earlier flow could answer. When there was none the
    // object is empty, so a comparison with an expected value fails instead of reading past an
    // empty array.
    QJsonObject lastRequest(const QString& endpoint, qint64 since)
    {
        const QJsonArray found
            = peer().events(QStringLiteral("account_request"), { { "endpoint", endpoint } }, since);
        return found.isEmpty() ? QJsonObject() : found.last().toObject().value("parsed").toObject();
    }

    ModelWorld world;
    std::unique_ptr<ViewerModel> model;
    std::unique_ptr<ViewerAccountSheet> sheet;
};

// Runs one loop over three flows that differ by table row. Registration and reset prove the
// address with a mailed code; the change flow proves the user with the current password and skips
// the code part.
TEST_F(AccountSheetTest, EachFlowRunsToItsEndAndSetsTheViewerID)
{
    // Reset and change need an account that already exists, so both are made here. The
    // registration address is left out on purpose, because that flow has to create it.
    peer().expectOk(QStringLiteral("add_account"),
        { { "account", "reset@parlorvine.test" }, { "password", "Old-password-1" },
            { "email", "reset@parlorvine.test" } });
    peer().expectOk(QStringLiteral("add_account"),
        { { "account", "change@parlorvine.test" }, { "password", "Old-password-2" },
            { "email", "change@parlorvine.test" } });
    const struct {
        const char* name;
        bool passwordReset;
        const char* mode;
        const char* language;
        const char* email;
        // Doubles as the switch between the two kinds of flow: null means no code is mailed.
        // Otherwise it selects the mailed code and forms the verify endpoint, so "registration"
        // gives "registration/verify".
        const char* purpose;
        const char* completeEndpoint;
        const char* completedKey;
    } flows[] = {
        { "registration", false, "reset", "en", "fresh@parlorvine.test", "registration",
            "registration/complete", "account.registration_completed" },
        { "password reset", true, "reset", "ko", "reset@parlorvine.test", "password-reset",
            "password-reset/complete", "account.password_changed" },
        { "password change", true, "change", "en", "change@parlorvine.test", nullptr, "password-change",
            "account.password_changed" },
    };
    for (const auto& flow : flows) {
        SCOPED_TRACE(flow.name);
        // A new sheet per flow, so no token, code or status is carried over from the one before.
        // The model stays the same, which is why the viewer ID is compared with each flow's own
        // address.
        sheet = std::make_unique<ViewerAccountSheet>();
        sheet->setModel(model.get());
        sheet->setPasswordReset(flow.passwordReset);
        sheet->setPasswordMode(QString::fromLatin1(flow.mode));
        sheet->setLanguage(QString::fromLatin1(flow.language));
        int dismissed = 0;
        QObject::connect(sheet.get(), &ViewerAccountSheet::dismissRequested, [&] { ++dismissed; });
        const QString email = QString::fromLatin1(flow.email);
        // Marks the place in the peer's event log before this flow's first request, so the lookups
        // below see this flow alone.
        const qint64 since = peer().lastSeq();
        sheet->setEmail(email);

        if (flow.purpose) {
            // Before verification the password part is hidden and the sheet asks for 400; once a
            // token is held the part shows and the minimum becomes 610.
            EXPECT_FALSE(sheet->passwordSectionVisible());
            EXPECT_EQ(sheet->minimumHeight(), 400);
            run(&ViewerAccountSheet::requestCode);
            // The same key is expected for both mailed flows, registration included. The language
            // is passed explicitly, so a sheet set to "ko" must not fall back to another
            // language's text.
            EXPECT_EQ(sheet->status(),
                Localization::text(
                    QStringLiteral("account.password_reset_code_sent"), {}, sheet->language()));
            const QString code = mailedCode(QString::fromLatin1(flow.purpose), email);
            ASSERT_EQ(code.size(), 6);
            sheet->setCode(code);
            run(&ViewerAccountSheet::verifyCode);
            // The token is the proof of a successful verify. From here the address and the code
            // are locked, since the token was given for them, while sending a code stays possible.
            EXPECT_FALSE(sheet->token().isEmpty()) << sheet->status().toStdString();
            EXPECT_EQ(sheet->status(), sheet->text(QStringLiteral("legacy.68e149d102db4d8e")));
            EXPECT_TRUE(sheet->passwordSectionVisible());
            EXPECT_EQ(sheet->minimumHeight(), 610);
            EXPECT_FALSE(sheet->emailEnabled());
            EXPECT_FALSE(sheet->codeEnabled());
            EXPECT_TRUE(sheet->sendCodeEnabled()) << "a new code can be asked for after verifying";
            EXPECT_EQ(lastRequest(QStringLiteral("%1/verify").arg(QLatin1StringView(flow.purpose)), since)
                          .value("language")
                          .toString(),
                sheet->language());
        } else {
            // With no code to verify, the password part is there from the start. The current
            // password must equal the one this account was added with at the top of the test.
            EXPECT_TRUE(sheet->passwordSectionVisible());
            sheet->setCurrentPassword(QStringLiteral("Old-password-2"));
        }
        sheet->setPassword(QStringLiteral("New-password-9"));
        sheet->setConfirmPassword(QStringLiteral("New-password-9"));
        if (!flow.passwordReset) {
            // Matching passwords are not enough for a registration: both boxes have to be ticked
            // as well. The other two flows never tick them and still have to reach an enabled
            // submit button below.
            EXPECT_FALSE(sheet->submitEnabled()) << "the terms and the privacy policy are not accepted";
            sheet->setTermsAccepted(true);
            sheet->setPrivacyAccepted(true);
        }
        ASSERT_TRUE(sheet->submitEnabled());
        run(&ViewerAccountSheet::completeAccount);
        EXPECT_EQ(sheet->status(),
            Localization::text(QString::fromLatin1(flow.completedKey), {}, sheet->language()));
        // Completion has two effects outside the sheet: the address becomes the viewer ID on the
        // login side, and the sheet asks exactly once to be dismissed. It does not close itself
        // here; the signal is only counted.
        EXPECT_EQ(model->signIn()->viewerID(), email);
        EXPECT_EQ(dismissed, 1);
        const QJsonObject body = lastRequest(QString::fromLatin1(flow.completeEndpoint), since);
        EXPECT_EQ(body.value("language").toString(), sheet->language());
        EXPECT_FALSE(body.contains("expiresAtUtc"));
    }
    // The accounts work with their new passwords: the registration made one, the others set one.
    EXPECT_FALSE(
        peer().events(QStringLiteral("account_created"), { { "id", "fresh@parlorvine.test" } }).isEmpty());
    // Counted over the whole test, without `since`: one event from the reset and one from the
    // change. The accounts added at the top came with their passwords and must not add to the
    // count.
    EXPECT_EQ(peer().events(QStringLiteral("account_password_set")).size(), 2);
}

TEST_F(AccountSheetTest, TheEnablingRulesAndHints)
{
    // Several code points joined into one visible emoji. The case that appends it to seven letters
    // expects the minimum of eight to be met.
    const QString emoji
        = QString::fromUtf8("\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7");
    struct Case {
        const char* name;
        std::function<void(ViewerAccountSheet&)> set;
        bool verify;
        bool submit;
        // The tone of the length hint: "valid" for 8 to 128 characters, "invalid" outside that
        // range, "neutral" while the password is empty. The expected hint key below is derived
        // from it too.
        const char* lengthTone;
        // The tone of the match hint, judged apart from the length: two equal passwords of 7
        // characters are "valid" here and "invalid" there. An empty confirmation is "neutral", not
        // a mismatch.
        const char* matchTone;
    };
    // Every case starts from a registration sheet with an address and a held token, a valid
    // matching password and both boxes ticked, then changes one thing.
    const Case cases[] = {
        { "all met", [](ViewerAccountSheet&) {}, false, true, "valid", "valid" },
        { "code of 5", [](ViewerAccountSheet& s) { s.setCode(QStringLiteral("12345")); }, false, true,
            "valid", "valid" },
        { "7 characters",
            [](ViewerAccountSheet& s) {
                // One below the lower limit. Both fields are changed together, so the length is
                // the only rule broken and the submit button can be off for no other reason.
                s.setPassword(QStringLiteral("abcdefg"));
                s.setConfirmPassword(QStringLiteral("abcdefg"));
            },
            false, false, "invalid", "valid" },
        { "8 characters",
            [](ViewerAccountSheet& s) {
                s.setPassword(QStringLiteral("abcdefgh"));
                s.setConfirmPassword(QStringLiteral("abcdefgh"));
            },
            false, true, "valid", "valid" },
        { "128 characters",
            [](ViewerAccountSheet& s) {
                // The upper limit is inclusive: 128 characters still pass, and the next case shows
                // that 129 do not.
                s.setPassword(QString(128, u'p'));
                s.setConfirmPassword(QString(128, u'p'));
            },
            false, true, "valid", "valid" },
        { "129 characters",
            [](ViewerAccountSheet& s) {
                s.setPassword(QString(129, u'p'));
                s.setConfirmPassword(QString(129, u'p'));
            },
            false, false, "invalid", "valid" },
        { "7 letters and a joined emoji are 8",
            [&](ViewerAccountSheet& s) {
                s.setPassword(QStringLiteral("abcdefg") + emoji);
                s.setConfirmPassword(QStringLiteral("abcdefg") + emoji);
            },
            false, true, "valid", "valid" },
        { "empty password",
            [](ViewerAccountSheet& s) {
                // Nothing typed yet is no error, so both hints are neutral, but the submit button
                // stays off all the same.
                s.setPassword({});
                s.setConfirmPassword({});
            },
            false, false, "neutral", "neutral" },
        { "empty confirmation", [](ViewerAccountSheet& s) { s.setConfirmPassword({}); }, false, false,
            "valid", "neutral" },
        { "confirmation differs in case",
            [](ViewerAccountSheet& s) { s.setConfirmPassword(QStringLiteral("NEW-PASSWORD-9")); }, false,
            false, "valid", "invalid" },
        { "terms only", [](ViewerAccountSheet& s) { s.setPrivacyAccepted(false); }, false, false, "valid",
            "valid" },
        { "privacy only", [](ViewerAccountSheet& s) { s.setTermsAccepted(false); }, false, false, "valid",
            "valid" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets its own sheet, filled with valid values first. The case's change has to
        // come last, or the valid values would overwrite it.
        ViewerAccountSheet s;
        s.setModel(model.get());
        s.setEmail(QStringLiteral("a@b.c"));
        s.setCode(QStringLiteral("abc123"));
        s.setPassword(QStringLiteral("New-password-9"));
        s.setConfirmPassword(QStringLiteral("New-password-9"));
        s.setTermsAccepted(true);
        s.setPrivacyAccepted(true);
        c.set(s);
        // No code is verified in this loop, yet the "all met" case expects an enabled button, so
        // submitEnabled does not depend on holding a token. The case with a code of five
        // characters shows that the code's length does not count here either.
        EXPECT_EQ(s.submitEnabled(), c.submit) << "no token: the submit button is still subject to the rules";
        EXPECT_EQ(s.lengthHintTone(), QLatin1StringView(c.lengthTone));
        EXPECT_EQ(s.matchHintTone(), QLatin1StringView(c.matchTone));
        // There are two hint texts for three tones. "neutral" shares its key with "invalid", so an
        // empty password shows the same words as one of 7 characters, only in another tone.
        EXPECT_EQ(s.lengthHintKey(),
            QLatin1StringView(std::string_view(c.lengthTone) == "valid" ? "legacy.fc0a8fda7a6984b9"
                                                                        : "legacy.73c9e448b75f0dc5"));
    }

    // The code: exactly six characters of any kind, with an address and no token.
    ViewerAccountSheet s;
    s.setModel(model.get());
    const struct {
        const char* email;
        const char* code;
        bool verify;
    } codes[] = {
        { "a@b.c", "12345", false },
        { "a@b.c", "123456", true },
        { "a@b.c", "abcDEF", true },
        { "a@b.c", "1234567", false },
        { "", "123456", false },
    };
    for (const auto& c : codes) {
        // One sheet serves all rows, so the answers must follow the current values in both
        // directions: "12345" is refused, "123456" accepted, "1234567" refused again. The last row
        // has a full code but no address, which turns off both verifying and sending.
        s.setEmail(QString::fromLatin1(c.email));
        s.setCode(QString::fromLatin1(c.code));
        EXPECT_EQ(s.verifyEnabled(), c.verify) << c.email << " " << c.code;
        EXPECT_EQ(s.sendCodeEnabled(), !QString::fromLatin1(c.email).isEmpty());
    }

    // The change mode: an empty account ID does not hold the submit back; the current password does.
    ViewerAccountSheet change;
    change.setModel(model.get());
    change.setPasswordReset(true);
    change.setPasswordMode(QStringLiteral("change"));
    change.setPassword(QStringLiteral("New-password-9"));
    change.setConfirmPassword(QStringLiteral("New-password-9"));
    EXPECT_FALSE(change.submitEnabled());
    // The new password already meets its rules at this point, so the current password alone turns
    // the button on. The account ID is never set on this sheet.
    change.setCurrentPassword(QStringLiteral("old"));
    EXPECT_TRUE(change.submitEnabled());
    const qint64 since = peer().lastSeq();
    // Called directly because run works on the fixture's sheet, not on this local one. The wait
    // that follows also keeps the local sheet alive until its request has ended.
    change.completeAccount();
    ASSERT_TRUE(waitUntil([&] { return !change.isBusy(); }));
    const QJsonArray sent
        = peer().events(QStringLiteral("account_request"), { { "endpoint", "password-change" } }, since);
    // Exactly one request must have gone out: the empty ID is passed on to the server and not held
    // back by the sheet.
    ASSERT_EQ(sent.size(), 1);
    EXPECT_EQ(sent.first().toObject().value("parsed").toObject().value("id").toString(), QString());
}

// Gets a real token first and then has only the last step refused, so there is a full set of
// values that the refusal could wrongly clear.
TEST_F(AccountSheetTest, ARefusalIsShownVerbatimAndKeepsEverything)
{
    // Markup, an ampersand and quotes are in the text so that escaping, stripping or rewording it
    // on the way to the status would make the comparison fail.
    const QString refusal = QStringLiteral("Nope: <b>not</b> today & \"never\"");
    // The prepared reply is bound to the completion endpoint, so asking for the code and verifying
    // it still get the peer's ordinary answers.
    peer().expectOk(QStringLiteral("account_reply"),
        { { "endpoint", "password-reset/complete" }, { "status", 400 },
            { "body", QJsonObject { { "message", refusal } } } });
    peer().expectOk(QStringLiteral("add_account"),
        { { "account", "kept@parlorvine.test" }, { "password", "Old-password-1" },
            { "email", "kept@parlorvine.test" } });
    sheet->setPasswordReset(true);
    sheet->setEmail(QStringLiteral("kept@parlorvine.test"));
    run(&ViewerAccountSheet::requestCode);
    sheet->setCode(mailedCode(QStringLiteral("password-reset"), QStringLiteral("kept@parlorvine.test")));
    run(&ViewerAccountSheet::verifyCode);
    ASSERT_FALSE(sheet->token().isEmpty());
    const QString token = sheet->token();
    sheet->setPassword(QStringLiteral("New-password-9"));
    sheet->setConfirmPassword(QStringLiteral("New-password-9"));
    int dismissed = 0;
    QObject::connect(sheet.get(), &ViewerAccountSheet::dismissRequested, [&] { ++dismissed; });
    // A value different from the sheet's address, so a refused completion that still set the
    // viewer ID would be noticed.
    model->signIn()->setViewerID(QStringLiteral("before@parlorvine.test"));
    run(&ViewerAccountSheet::completeAccount);
    EXPECT_EQ(sheet->status(), refusal);
    // The token, the password and the address survive, so the user can press submit again without
    // asking for another code.
    EXPECT_EQ(sheet->token(), token);
    EXPECT_EQ(sheet->password(), QStringLiteral("New-password-9"));
    EXPECT_EQ(sheet->email(), QStringLiteral("kept@parlorvine.test"));
    EXPECT_EQ(model->signIn()->viewerID(), QStringLiteral("before@parlorvine.test"));
    EXPECT_EQ(dismissed, 0);
    EXPECT_TRUE(sheet->submitEnabled()) << "another attempt";

    // Sending a code again keeps the token; switching the mode and back forgets it.
    run(&ViewerAccountSheet::requestCode);
    EXPECT_EQ(sheet->token(), token);
    // The mode ends where it began, so what is cleared below was cleared by the switching itself.
    // The address is the one input that stays; without a token the password part is hidden again.
    sheet->setPasswordMode(QStringLiteral("change"));
    sheet->setPasswordMode(QStringLiteral("reset"));
    EXPECT_TRUE(sheet->token().isEmpty());
    EXPECT_TRUE(sheet->code().isEmpty());
    EXPECT_TRUE(sheet->password().isEmpty() && sheet->confirmPassword().isEmpty()
        && sheet->currentPassword().isEmpty());
    EXPECT_TRUE(sheet->status().isEmpty());
    EXPECT_FALSE(sheet->passwordSectionVisible());
    EXPECT_EQ(sheet->email(), QStringLiteral("kept@parlorvine.test"));
    // An unknown mode is ignored and the mode in force stays, rather than being stored or replaced
    // by a default.
    sheet->setPasswordMode(QStringLiteral("sideways"));
    EXPECT_EQ(sheet->passwordMode(), QStringLiteral("reset")) << "no such mode";
}

TEST_F(AccountSheetTest, ThePagesFollowTheLanguage)
{
    const struct {
        const char* language;
        const char* terms;
        const char* privacy;
    } cases[] = {
        { "en", "/en/terms.html", "/en/privacy.html" },
        { "ko", "/terms.html", "/privacy.html" },
        { "EN", "/terms.html", "/privacy.html" },
        { "fr", "/terms.html", "/privacy.html" },
    };
    for (const auto& c : cases) {
        // The same sheet is used for all rows, so the addresses must be worked out from the
        // current language. Only the exact "en" leads to the pages under /en/; "EN" and the
        // unlisted "fr" get the same pages as "ko".
        sheet->setLanguage(QString::fromLatin1(c.language));
        EXPECT_EQ(sheet->termsURL().path(), QLatin1StringView(c.terms)) << c.language;
        EXPECT_EQ(sheet->privacyURL().path(), QLatin1StringView(c.privacy)) << c.language;
        EXPECT_EQ(sheet->termsURL().scheme(), QStringLiteral("https"));
        EXPECT_EQ(sheet->termsURL().host(), sheet->privacyURL().host());
    }
}

TEST_F(AccountSheetTest, ACompletionAfterTheSheetClosedStillSetsTheViewerID)
{
    peer().expectOk(QStringLiteral("add_account"),
        { { "account", "late@parlorvine.test" }, { "password", "Old-password-1" },
            { "email", "late@parlorvine.test" } });
    sheet->setPasswordReset(true);
    sheet->setPasswordMode(QStringLiteral("change"));
    sheet->setEmail(QStringLiteral("late@parlorvine.test"));
    sheet->setCurrentPassword(QStringLiteral("Old-password-1"));
    sheet->setPassword(QStringLiteral("New-password-9"));
    sheet->setConfirmPassword(QStringLiteral("New-password-9"));
    const qint64 since = peer().lastSeq();
    // Called directly, since run would wait for the end and this test has to close the sheet
    // before that.
    sheet->completeAccount();
    ASSERT_TRUE(sheet->isBusy());
    // The sheet closes while the request runs.
    ASSERT_TRUE(waitUntil([&] {
        // The peer must have the request before the sheet is destroyed. Without this wait the
        // sheet could go before anything was sent, and the test would say nothing about a late
        // completion.
        return !peer()
                    .events(QStringLiteral("account_request"), { { "endpoint", "password-change" } }, since)
                    .isEmpty();
    }));
    // From here the completion may use the model but not the sheet, so the viewer ID can only
    // arrive by a path that does not depend on the sheet's lifetime.
    sheet.reset();
    ASSERT_TRUE(waitUntil([&] {
        return model->signIn()->viewerID() == QStringLiteral("late@parlorvine.test");
    })) << "the completion did not reach the model";
    drainEvents();
}

// The sheet's window over the login screen: the registration sheet opens with the model's flag,
// 560 wide and at least 400 high before verification, and Escape closes it and clears the flag.
class AccountSheetWindowTest : public PeerContentViewTest
{
protected:
    // One completion through a sheet's window, in a language.
    struct Flow {
        const char* name; // the sheet window's object name
        const char* language;
        const char* email;
        const char* purpose; // of the mailed code
        const char* completedKey;
        // Compares the text, not the pointers: two equal literals need not share an address. The
        // callers use it to choose the model flag or link, and whether there are boxes to tick.
        bool registration() const { return std::string_view(name) == "registrationSheet"; }
    };

    // Looks the window up by object name on each call and gives null when there is none. Callers
    // ask again instead of keeping the pointer, because a closed sheet may be hidden or gone; both
    // count as closed.
    QQuickWindow* sheetWindow(const char* name) const
    {
        return root->findChild<QQuickWindow*>(QString::fromLatin1(name));
    }

    static QQuickItem* sheetItem(QQuickWindow* sheet, const char* name)
    {
        return sheet->findChild<QQuickItem*>(QString::fromLatin1(name));
    }

    // With the flow's sheet open: sends the code, verifies it and fills the password part, with
    // clicks where the user clicks; the submit button is left to press.
    void fillSheet(QQuickWindow* sheet, const Flow& flow)
    {
        // The object behind the window. Texts are set on it directly while the buttons and boxes
        // are clicked for real, with settle in between so that the window has caught up with the
        // new values before the next click.
        auto* rules = sheet->findChild<ViewerAccountSheet*>();
        ASSERT_TRUE(rules);
        const QString email = QString::fromLatin1(flow.email);
        rules->setEmail(email);
        settle();
        ASSERT_TRUE(clickAtCentre(sheetItem(sheet, "sendCodeButton")));
        ASSERT_TRUE(waitUntil([&] { return !rules->isBusy() && rules->codeEnabled(); }, 10000))
            << "no code was sent: " << rules->status().toStdString();
        QString code;
        for (const auto& entry : peer().expectOk(QStringLiteral("account_codes")).value("codes").toArray()) {
            const QJsonObject sent = entry.toObject();
            if (sent.value("purpose").toString() == QLatin1String(flow.purpose)
                && sent.value("email").toString() == email)
                code = sent.value("code").toString();
        }
        ASSERT_EQ(code.size(), 6);
        rules->setCode(code);
        settle();
        ASSERT_TRUE(clickAtCentre(sheetItem(sheet, "verifyButton")));
        // The password part appears only with a token in the mailed flows, so its being visible
        // tells a successful verify from a refused one, which would also end the busy state.
        ASSERT_TRUE(waitUntil([&] { return !rules->isBusy() && rules->passwordSectionVisible(); }, 10000))
            << rules->status().toStdString();
        rules->setPassword(QStringLiteral("New-password-9"));
        rules->setConfirmPassword(QStringLiteral("New-password-9"));
        settle();
        if (flow.registration()) {
            ASSERT_TRUE(clickAtCentre(sheetItem(sheet, "termsBox")));
            ASSERT_TRUE(clickAtCentre(sheetItem(sheet, "privacyBox")));
            settle();
        }
    }

    // Presses the submit button and waits for the sheet to close.
    void submitSheet(QQuickWindow* sheet, const Flow& flow)
    {
        ASSERT_TRUE(clickAtCentre(sheetItem(sheet, "submitButton")));
        // The name is looked up again at each check, so a destroyed window is never asked whether
        // it is visible. The message is built only on failure, when the window is still there to
        // give its status.
        ASSERT_TRUE(
            waitUntil([&] { return !sheetWindow(flow.name) || !sheetWindow(flow.name)->isVisible(); }, 10000))
            << "the sheet stayed: " << sheet->findChild<ViewerAccountSheet*>()->status().toStdString();
    }
};

TEST_F(AccountSheetWindowTest, TheSheetsOpenAsWindowsOverTheMainWindowAndEscapeClosesThem)
{
    for (const char* name : { "registrationSheet", "passwordSheet" }) {
        SCOPED_TRACE(name);
        const bool registration = std::string_view(name) == "registrationSheet";
        if (registration)
            model->signIn()->setShowsAccountRegistration(true);
        else
            model->signIn()->setShowsPasswordReset(true);
        ASSERT_TRUE(waitUntil([&] { return sheetWindow(name) && sheetWindow(name)->isVisible(); }, 5000));
        QQuickWindow* sheet = sheetWindow(name);
        // The sheet belongs to the main window and is modal to it alone, not to the whole
        // application.
        EXPECT_EQ(sheet->transientParent(), &window);
        EXPECT_EQ(sheet->width(), 560);
        EXPECT_GE(sheet->height(), 400);
        EXPECT_EQ(sheet->modality(), Qt::WindowModal);
        auto* rules = sheet->findChild<ViewerAccountSheet*>();
        ASSERT_TRUE(rules);
        EXPECT_EQ(rules->passwordReset(), !registration);
        // A sheet starts in the model's current language. The two switches that follow go through
        // the root item and have to reach the open sheet as well.
        EXPECT_EQ(rules->language(), model->currentViewerLanguage());
        // Every text follows the sheet's language when it changes, fixed keys too.
        ASSERT_TRUE(
            QMetaObject::invokeMethod(root.get(), "setLanguage", Q_ARG(QVariant, QStringLiteral("en"))));
        settle();
        EXPECT_EQ(rules->language(), QStringLiteral("en"));
        auto* close = sheet->findChild<QQuickItem*>(QStringLiteral("accountCloseButton"));
        ASSERT_TRUE(close);
        EXPECT_EQ(close->property("text").toString(),
            Localization::text(QStringLiteral("legacy.3d6241c71cba3846"), {}, QStringLiteral("en")));
        ASSERT_TRUE(
            QMetaObject::invokeMethod(root.get(), "setLanguage", Q_ARG(QVariant, QStringLiteral("ko"))));
        settle();
        EXPECT_EQ(close->property("text").toString(),
            Localization::text(QStringLiteral("legacy.3d6241c71cba3846"), {}, QStringLiteral("ko")));
        // Key events go to the item with the focus, so Escape is sent only once the sheet has one.
        ASSERT_TRUE(waitUntil([&] { return sheet->activeFocusItem() != nullptr; }, 5000))
            << "the sheet took no focus";
        keyDown(*sheet, { Qt::Key_Escape });
        keyUp(*sheet, { Qt::Key_Escape });
        settle();
        // The flag has to fall together with the window. If it stayed up, setting it to true again
        // would be no change and could not open the sheet a second time.
        EXPECT_FALSE(registration ? model->signIn()->showsAccountRegistration()
                                  : model->signIn()->showsPasswordReset());
        EXPECT_FALSE(sheetWindow(name) && sheetWindow(name)->isVisible());
    }
}

// The password sheet's two mode buttons took the focus without a ring and let Return pass: in both
// languages Tab reaches each of them with its ring, and Return, Enter and Space choose the mode
// the ring is on.
TEST_F(AccountSheetWindowTest, TheModeButtonsShowTheirFocusAndAnswerTheKeys)
{
    model->signIn()->setShowsPasswordReset(true);
    ASSERT_TRUE(waitUntil(
        [&] { return sheetWindow("passwordSheet") && sheetWindow("passwordSheet")->isVisible(); }, 5000));
    QQuickWindow* sheet = sheetWindow("passwordSheet");
    auto* rules = sheet->findChild<ViewerAccountSheet*>();
    ASSERT_TRUE(rules);
    ASSERT_TRUE(waitUntil([&] { return sheet->activeFocusItem() != nullptr; }, 5000))
        << "the sheet took no focus";
    const auto press = [&](int key, const QString& text = {}) {
        keyDown(*sheet, Key { key, 0, text });
        keyUp(*sheet, Key { key, 0, text });
        settle();
    };
    // Tab until the named button has the focus; every control of the sheet is passed in fewer
    // than twelve steps.
    const auto tabTo = [&](const QString& name) {
        // Tab is pressed before the focus is looked at, so a button that already has it is reached
        // only by going round. The limit of twelve ends the search when the button cannot be
        // reached at all.
        for (int i = 0; i < 12; ++i) {
            press(Qt::Key_Tab);
            if (sheet->activeFocusItem() && sheet->activeFocusItem()->objectName() == name)
                return true;
        }
        return false;
    };
    // Finds the ring by its `shown` property among the item's direct children; a child without
    // that property gives an invalid value and is passed over. The ring must be both visible and
    // switched on.
    const auto ringShown = [](QQuickItem* item) {
        for (QQuickItem* child : item->childItems()) {
            if (child->property("shown").isValid() && child->isVisible() && child->property("shown").toBool())
                return true;
        }
        return false;
    };
    // Each step chooses the mode the step before it did not, also across the change of language,
    // where "reset" is followed by "change". A key that did nothing would therefore leave the
    // wrong mode and fail.
    const struct {
        const char* button;
        const char* mode;
        int key;
        const char* text;
    } steps[] = {
        { "passwordMode_change", "change", Qt::Key_Return, "\r" },
        { "passwordMode_reset", "reset", Qt::Key_Space, " " },
        { "passwordMode_change", "change", Qt::Key_Enter, "\r" },
        { "passwordMode_reset", "reset", Qt::Key_Return, "\r" },
    };
    for (const char* language : { "en", "ko" }) {
        ASSERT_TRUE(QMetaObject::invokeMethod(
            root.get(), "setLanguage", Q_ARG(QVariant, QString::fromLatin1(language))));
        settle();
        for (const auto& step : steps) {
            const std::string what
                = std::string(language) + ", " + step.button + ", key " + std::to_string(step.key);
            const QString name = QString::fromLatin1(step.button);
            ASSERT_TRUE(tabTo(name)) << what << ": Tab never reached it";
            EXPECT_TRUE(ringShown(sheet->activeFocusItem())) << what << ": no focus ring";
            press(step.key, QString::fromLatin1(step.text));
            EXPECT_EQ(rules->passwordMode(), QString::fromLatin1(step.mode)) << what;
            // Return and Enter must be used up by the mode button. If they passed on to the sheet,
            // it could submit or close instead of only changing its mode.
            ASSERT_TRUE(sheetWindow("passwordSheet") && sheetWindow("passwordSheet")->isVisible())
                << what << ": the key closed the sheet";
        }
    }
}

// After verification the sheet kept the height of its first page and its submit button fell
// below the window's edge, and an error of before stayed on the login screen when it came back.
// Through both sheets, in both languages, with real clicks: the submit button is inside the grown
// window, and a status from before the login screen showed is not shown there.
TEST_F(AccountSheetWindowTest, AVerifiedSheetGrowsToItsSubmitButtonAndAStaleStatusStaysOffTheLoginScreen)
{
    peer().expectOk(QStringLiteral("add_account"),
        { { "account", "window-reset@parlorvine.test" }, { "password", "Old-password-1" },
            { "email", "window-reset@parlorvine.test" } });
    const Flow flows[] = {
        { "registrationSheet", "en", "window-new@parlorvine.test", "registration",
            "account.registration_completed" },
        { "passwordSheet", "ko", "window-reset@parlorvine.test", "password-reset",
            "account.password_changed" },
    };
    // Maps an item's own rectangle to the window's coordinates, so nested items can be compared
    // with the window's height. In a window 610 high, a lower edge at 610 still passes and one at
    // 611 does not.
    const auto sceneRect
        = [](QQuickItem* item) { return item->mapRectToScene(QRectF(0, 0, item->width(), item->height())); };
    for (const auto& flow : flows) {
        SCOPED_TRACE(flow.name);
        ASSERT_TRUE(QMetaObject::invokeMethod(
            root.get(), "setLanguage", Q_ARG(QVariant, QString::fromLatin1(flow.language))));
        if (flow.registration())
            model->signIn()->setShowsAccountRegistration(true);
        else
            model->signIn()->setShowsPasswordReset(true);
        ASSERT_TRUE(
            waitUntil([&] { return sheetWindow(flow.name) && sheetWindow(flow.name)->isVisible(); }, 5000));
        QQuickWindow* sheet = sheetWindow(flow.name);
        auto* rules = sheet->findChild<ViewerAccountSheet*>();
        ASSERT_TRUE(rules);
        fillSheet(sheet, flow);
        // A failed ASSERT inside fillSheet leaves only that helper, so the test has to stop itself
        // here before it works with a half-filled sheet.
        if (HasFatalFailure())
            return;
        (void)sheet->grabWindow(); // layouts place their items when the window polishes
        EXPECT_GE(sheet->height(), rules->minimumHeight());
        auto* submit = sheetItem(sheet, "submitButton");
        ASSERT_TRUE(submit);
        EXPECT_LE(sceneRect(submit).bottom(), sheet->height()) << "the submit button lies below the window";
        EXPECT_LE(sceneRect(sheetItem(sheet, "accountCloseButton")).bottom(), sheet->height());
        submitSheet(sheet, flow);
        if (HasFatalFailure())
            return;
    }
    // An error of the home screen (a session gone wrong) is not carried back to the login screen.
    SignInTestSeam::setIsAuthenticated(*model, true);
    settle();
    ASSERT_EQ(root->property("screen").toString(), QStringLiteral("home"));
    SessionTestSeam::setStatusText(*model, model->localized(QStringLiteral("legacy.e2e851f9e6f23c9b")));
    SignInTestSeam::setIsAuthenticated(*model, false);
    settle();
    ASSERT_EQ(root->property("screen").toString(), QStringLiteral("login"));
    EXPECT_EQ(find("loginStatus")->property("text").toString(), QString()) << "a stale status stays";
    // A new status on the login screen shows.
    SessionTestSeam::setStatusText(*model, model->localized(QStringLiteral("legacy.e2e851f9e6f23c9b")) + " ");
    // The added space makes this text differ from the stale one still held by the model, so it
    // arrives as a new status and must be shown.
    settle();
    EXPECT_FALSE(find("loginStatus")->property("text").toString().isEmpty());
}

// A completed sheet closed and the login screen under it said nothing: the new account or the
// changed password went unannounced. Both sheets, opened from the login screen's links, each in
// both languages: the login screen's status line says what was done in the sheet's language, keeps
// saying it while the user types the password, and a later login screen does not show it.
TEST_F(AccountSheetWindowTest, TheLoginScreenSaysThatTheAccountWasCreatedOrThePasswordChanged)
{
    // One account per language for the reset flow, so each row changes the password of an account
    // no other row has touched.
    for (const char* email : { "said-reset-ko@parlorvine.test", "said-reset-en@parlorvine.test" }) {
        peer().expectOk(QStringLiteral("add_account"),
            { { "account", email }, { "password", "Old-password-1" }, { "email", email } });
    }
    // Neighbouring rows use different sheets and so expect different messages. Words left over
    // from the row before cannot pass for the new ones.
    const Flow flows[] = {
        { "registrationSheet", "en", "said-new-en@parlorvine.test", "registration",
            "account.registration_completed" },
        { "passwordSheet", "ko", "said-reset-ko@parlorvine.test", "password-reset",
            "account.password_changed" },
        { "registrationSheet", "ko", "said-new-ko@parlorvine.test", "registration",
            "account.registration_completed" },
        { "passwordSheet", "en", "said-reset-en@parlorvine.test", "password-reset",
            "account.password_changed" },
    };
    for (const auto& flow : flows) {
        SCOPED_TRACE(std::string(flow.name) + " " + flow.language);
        ASSERT_TRUE(QMetaObject::invokeMethod(
            root.get(), "setLanguage", Q_ARG(QVariant, QString::fromLatin1(flow.language))));
        settle();
        ASSERT_EQ(screen(), QStringLiteral("login"));
        ASSERT_TRUE(clickAtCentre(find(flow.registration() ? "registrationLink" : "passwordLink")));
        ASSERT_TRUE(
            waitUntil([&] { return sheetWindow(flow.name) && sheetWindow(flow.name)->isVisible(); }, 5000))
            << "the link opened no sheet";
        QQuickWindow* sheet = sheetWindow(flow.name);
        fillSheet(sheet, flow);
        if (HasFatalFailure())
            return;
        submitSheet(sheet, flow);
        if (HasFatalFailure())
            return;
        settle();
        const QString said = Localization::text(
            QString::fromLatin1(flow.completedKey), {}, QString::fromLatin1(flow.language));
        // An empty translation would equal an empty status line, and the comparison below would
        // then pass with nothing announced.
        ASSERT_FALSE(said.isEmpty());
        EXPECT_EQ(find("loginStatus")->property("text").toString(), said);
        EXPECT_EQ(find("idField")->property("text").toString(), QString::fromLatin1(flow.email));
        // The user reads it while typing the new password.
        QQuickItem* passwordField = find("passwordField");
        // The typing below goes to the window, not to the field, so the field must have the focus
        // first or the characters would land elsewhere.
        ASSERT_TRUE(clickAtCentre(passwordField));
        ASSERT_TRUE(waitUntil([&] { return passwordField->hasActiveFocus(); }, 5000))
            << "the password field took no focus";
        for (const QChar ch : QStringLiteral("New-password-9")) {
            keyDown(window, { 0, 0, QString(ch) });
            keyUp(window, { 0, 0, QString(ch) });
        }
        settle();
        // Proves that the characters really arrived, so the unchanged status line checked next is
        // one that lasted through actual typing.
        EXPECT_EQ(model->signIn()->password(), QStringLiteral("New-password-9"));
        EXPECT_EQ(find("loginStatus")->property("text").toString(), said);
        // The model outlives the round; a password left in it would still be in the field when the
        // next round types its own.
        model->signIn()->setPassword({});
    }
    // Signed in and back: the login screen shown then is a new one, and the words are old.
    SignInTestSeam::setIsAuthenticated(*model, true);
    settle();
    ASSERT_EQ(screen(), QStringLiteral("home"));
    SignInTestSeam::setIsAuthenticated(*model, false);
    settle();
    ASSERT_EQ(screen(), QStringLiteral("login"));
    // The model went through home and back, so this is a later showing of the login screen and the
    // last row's message must be gone.
    EXPECT_EQ(find("loginStatus")->property("text").toString(), QString()) << "the words of before stay";
}

} // namespace
