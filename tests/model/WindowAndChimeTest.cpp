// The window placement rule and the connection chime, with a real window of the offscreen
// platform and the manual clock.
#include "ModelTestSupport.h"

#include "model/ConnectionAlertPlayer.h"
#include "model/WindowLayout.h"

#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QScreen>
#include <QWindow>

namespace parlor::test
{
namespace
{

// Placement keeps the old centre if the new frame then fits the visible frame, and otherwise
// centres it in the visible frame. With no screen there is nothing to fit into, so the first
// result stands.
TEST(WindowPlacementTest, TheNewFrameIsCentredOnTheOldOneOrInTheVisibleFrame)
{
    const QRect visible(0, 25, 1440, 875);
    struct Case {
        const char* name;
        QRect current;
        QSize size;
        std::optional<QRect> visible;
        QRect placed;
    };
    // First case: x = 400 + (540 - 490) / 2 = 425 and y = 200 + (220 - 485) / 2 = 67.5, expected
    // as 68. The second would start at x = -145, off the screen, so it moves to x = 475 and y = 25
    // + (875 - 485) / 2 = 220. The third stays negative, with -192.5 expected as -193.
    const std::vector<Case> cases {
        { "centred on the old frame", QRect(400, 200, 540, 220), QSize(490, 485), visible,
            QRect(425, 68, 490, 485) },
        { "sticking out: centred on the screen", QRect(0, 25, 200, 100), QSize(490, 485), visible,
            QRect(475, 220, 490, 485) },
        { "no screen", QRect(0, 0, 100, 100), QSize(490, 485), std::nullopt, QRect(-195, -193, 490, 485) },
    };
    for (const Case& c : cases)
        EXPECT_EQ(placeWindowFrame(c.current, c.size, c.visible), c.placed) << c.name;
}

class CountingSound final : public AlertSound
{
public:
    void rewindAndPlay() override { ++plays; }
    void stop() override { ++stops; }
    int plays = 0;
    int stops = 0;
};

TEST(ConnectionChimeTest, ItRepeatsOnlyWhileTheProgramIsInTheBackground)
{
    ManualClock clock;
    bool active = false;
    auto sound = std::make_unique<CountingSound>();
    // The player takes ownership of the sound, so this raw pointer is valid only while the player
    // lives.
    CountingSound* counter = sound.get();
    ConnectionAlertPlayer player(clock, std::move(sound), [&active] { return active; });

    player.startConnectionChime();
    EXPECT_EQ(counter->plays, 1);
    // The chime repeats every 3.6 s; stopping just short of that proves the second play is not
    // early.
    clock.advance(3.59);
    EXPECT_EQ(counter->plays, 1);
    clock.advance(0.01);
    EXPECT_EQ(counter->plays, 2);
    clock.advance(3.6);
    EXPECT_EQ(counter->plays, 3);
    active = true; // the next wake ends the repetition without playing
    clock.advance(3.6);
    EXPECT_EQ(counter->plays, 3);
    EXPECT_FALSE(player.isRepeating());

    active = false;
    player.startConnectionChime(); // a later start begins a new repetition
    EXPECT_EQ(counter->plays, 4);
    player.stopConnectionChime();
    // Ten seconds would cover two more wakes, at 3.6 and 7.2 s, had the stop left the repetition
    // running.
    clock.advance(10);
    EXPECT_EQ(counter->plays, 4);

    active = true;
    // A start in the foreground still plays once but sets up no repetition.
    player.startConnectionChime();
    EXPECT_EQ(counter->plays, 5);
    EXPECT_FALSE(player.isRepeating());
}

TEST(ConnectionChimeTest, WithoutASoundEveryCallStillWorks)
{
    ManualClock clock;
    ConnectionAlertPlayer player(clock, nullptr, [] { return false; });
    EXPECT_FALSE(player.hasSound());
    player.startConnectionChime();
    EXPECT_TRUE(player.isRepeating());
    clock.advance(10);
    player.stopConnectionChime();
    EXPECT_FALSE(player.isRepeating());
}

} // namespace
} // namespace parlor::test
