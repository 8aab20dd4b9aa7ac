/*
 * Drives the update dialogs' state without a window or real time: each test calls the driver as an
 * updater would, presses its buttons through method calls, and reads back visibility, texts and
 * progress. Answers to the updater arrive through callbacks that the tests record. Time moves only
 * when a test advances the manual clock, so the countdown and the download speed come out exact.
 */
#include "ParlorvineUpdateUserDriver.h"
#include "core/ManualClock.h"

#include <gtest/gtest.h>

#include <optional>

using namespace parlor;

namespace
{

class DriverFixture : public ::testing::Test
{
protected:
    // Declared before the driver, whose initializer takes it: members are built in this order and
    // destroyed in reverse, so the clock outlives the driver.
    ManualClock clock;
    // Keys come back as themselves, so the tests read which text is shown.
    ParlorvineUpdateUserDriver driver { [](const QString& key) {
                                           // The one text that needs a placeholder: the driver
                                           // puts the remaining seconds where %ld stands, so a
                                           // fresh alert reads "Install (10)".
                                           return key == "update.countdown_button"
                                               ? QStringLiteral("Install (%ld)")
                                               : key;
                                       },
        clock };
    std::optional<UpdateChoice> choice;

    void presentUpdate()
    {
        driver.showUpdateFound(UpdateItem { "2.0.0" }, [this](UpdateChoice c) { choice = c; });
    }
};

TEST_F(DriverFixture, TheAlertInstallsByItselfAfterTenTicks)
{
    presentUpdate();
    EXPECT_TRUE(driver.confirmationVisible());
    EXPECT_EQ(driver.confirmationButtonText(), "Install (10)");
    // Nine ticks take the text from 10 down to 1 without an answer; the tenth, after the loop,
    // gives it.
    for (int remaining = 9; remaining >= 1; --remaining) {
        clock.advance(1.0);
        EXPECT_EQ(driver.confirmationButtonText(), QStringLiteral("Install (%1)").arg(remaining));
        EXPECT_FALSE(choice);
    }
    clock.advance(1.0);
    EXPECT_EQ(choice, UpdateChoice::Install);
    EXPECT_FALSE(driver.confirmationVisible());
    // No timer may stay scheduled once the alert has answered.
    EXPECT_EQ(clock.pendingCount(), 0);
}

TEST_F(DriverFixture, TheButtonsAnswerAtOnceAndOnlyOnce)
{
    presentUpdate();
    clock.advance(3.0);
    driver.later();
    EXPECT_EQ(choice, UpdateChoice::Dismiss);
    // Neither a second button nor the countdown may replace the first answer: 3 s and 20 s
    // together pass the ten ticks at which an open alert would install.
    driver.installNow();
    clock.advance(20.0);
    EXPECT_EQ(choice, UpdateChoice::Dismiss);

    // Emptied so that the Install below can only come from the second alert.
    choice.reset();
    presentUpdate();
    driver.installNow();
    EXPECT_EQ(choice, UpdateChoice::Install);
}

TEST_F(DriverFixture, AnInformationOnlyUpdateIsDismissedUnseen)
{
    UpdateItem item { "2.0.0" };
    item.informationOnly = true;
    driver.showUpdateFound(item, [this](UpdateChoice c) { choice = c; });
    EXPECT_EQ(choice, UpdateChoice::Dismiss);
    EXPECT_FALSE(driver.confirmationVisible());
    EXPECT_FALSE(driver.updateWasPresented());
}

TEST_F(DriverFixture, DownloadProgressShowsShareSizesAndSpeed)
{
    presentUpdate();
    driver.installNow();
    driver.showDownloadInitiated([] {});
    EXPECT_TRUE(driver.progressVisible());
    EXPECT_TRUE(driver.progressIndeterminate());
    EXPECT_EQ(driver.statusText(), "update.downloading");
    EXPECT_EQ(driver.sizeText(), "update.checking_size");
    EXPECT_EQ(driver.detailText(), "update.preparing");

    driver.showDownloadDidReceiveExpectedContentLength(10'000'000);
    // Time must pass before the bytes arrive, as the speed is taken over it: 5,000,000 bytes in 2
    // s give the 2.5 at the start of the detail text, and 5 of 10 million give 50%.
    clock.advance(2.0);
    driver.showDownloadDidReceiveDataOfLength(5'000'000);
    EXPECT_FALSE(driver.progressIndeterminate());
    EXPECT_DOUBLE_EQ(driver.progressValue(), 50.0);
    EXPECT_TRUE(driver.detailText().endsWith("/s (50%)")) << driver.detailText().toStdString();
    EXPECT_TRUE(driver.detailText().startsWith("2.5")) << driver.detailText().toStdString();
    EXPECT_TRUE(driver.sizeText().contains(" / ")) << driver.sizeText().toStdString();

    driver.showDownloadDidStartExtractingUpdate();
    EXPECT_EQ(driver.statusText(), "update.extracting");
    EXPECT_TRUE(driver.progressIndeterminate());
    EXPECT_FALSE(driver.cancelEnabled());
    EXPECT_EQ(driver.sizeText(), "");
    // Extraction reports a fraction, while the bar counts to 100.
    driver.showExtractionReceivedProgress(0.25);
    EXPECT_DOUBLE_EQ(driver.progressValue(), 25.0);

    std::optional<UpdateChoice> ready;
    // Answered within the call: the user already agreed to the installation.
    driver.showReadyToInstallAndRelaunch([&](UpdateChoice c) { ready = c; });
    EXPECT_EQ(ready, UpdateChoice::Install);
    EXPECT_EQ(driver.statusText(), "update.restarting");
}

TEST_F(DriverFixture, WithoutALengthTheBarStaysIndeterminateAndShowsOnlySpeed)
{
    // No expected length is announced in this test, so there is no total to take a share of.
    driver.showDownloadInitiated([] {});
    clock.advance(1.0);
    driver.showDownloadDidReceiveDataOfLength(1'000'000);
    EXPECT_TRUE(driver.progressIndeterminate());
    EXPECT_TRUE(driver.detailText().endsWith("/s")) << driver.detailText().toStdString();
    EXPECT_FALSE(driver.detailText().contains("%"));
    EXPECT_EQ(driver.sizeText(), "update.checking_size");
}

TEST_F(DriverFixture, CancellingHidesThePanelAndALaterErrorStillShowsTheAlert)
{
    presentUpdate();
    driver.installNow();
    int cancels = 0;
    driver.showDownloadInitiated([&] { ++cancels; });
    driver.cancelDownloadPressed();
    EXPECT_EQ(cancels, 1);
    EXPECT_FALSE(driver.cancelEnabled());
    EXPECT_EQ(driver.statusText(), "update.cancelling");
    EXPECT_FALSE(driver.progressVisible());

    bool acknowledged = false;
    // This update was shown to the user, so the error is shown too, and the updater's
    // acknowledgement waits until the user closes the alert.
    driver.showUpdaterError("network down", [&] { acknowledged = true; });
    EXPECT_TRUE(driver.failureVisible());
    EXPECT_FALSE(acknowledged);
    driver.acknowledgeFailure();
    EXPECT_TRUE(acknowledged);
    EXPECT_FALSE(driver.failureVisible());
}

TEST_F(DriverFixture, AnErrorOfACheckThatFoundNothingStaysSilent)
{
    bool acknowledged = false;
    driver.showUpdaterError("feed unreachable", [&] { acknowledged = true; });
    EXPECT_TRUE(acknowledged);
    EXPECT_FALSE(driver.failureVisible());

    // An update answered with "later" and then dismissed counts as over: the next error is
    // acknowledged at once, like one from a check that found nothing.
    presentUpdate();
    driver.later();
    driver.dismissUpdateInstallation();
    acknowledged = false;
    driver.showUpdaterError("later error", [&] { acknowledged = true; });
    EXPECT_TRUE(acknowledged);
}

} // namespace
