// The newest-frame mailbox between the producers (decoder, direct track) and the screen.
#include "video/FrameMailbox.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <thread>

using namespace parlor;

namespace
{

QImage frameOf(QSize size)
{
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::gray);
    return image;
}

struct Events {
    explicit Events(FrameMailbox& mailbox)
    {
        QObject::connect(&mailbox, &FrameMailbox::framesArrived, [this](int count) {
            arrived += count;
            ++notifications;
        });
        QObject::connect(
            &mailbox, &FrameMailbox::frameSizeChanged, [this](QSize size) { sizes.append(size); });
    }
    int arrived = 0;
    int notifications = 0;
    QList<QSize> sizes;
};

} // namespace

TEST(FrameMailbox, ABurstFromAnotherThreadLeavesTheNewestAndOneEventOnTheOwnersThread)
{
    FrameMailbox mailbox;
    Events events(mailbox);
    QList<QImage> sunk;
    std::thread::id sunkOn;
    mailbox.setSink([&](const QImage& image) {
        sunk.append(image);
        sunkOn = std::this_thread::get_id();
    });
    QImage last;
    std::thread producer([&] {
        for (int i = 0; i < 5; ++i) {
            last = frameOf({ 16, 8 });
            EXPECT_TRUE(mailbox.post(last));
        }
    });
    const std::thread::id producerId = producer.get_id();
    producer.join();
    EXPECT_EQ(events.notifications, 0); // nothing on this thread until its loop runs
    QCoreApplication::processEvents();
    EXPECT_EQ(events.arrived, 5);
    EXPECT_EQ(events.notifications, 1);
    EXPECT_EQ(events.sizes, QList<QSize> { QSize(16, 8) });
    EXPECT_EQ(sunk.size(), 5); // the recording sees every frame, on the producer's thread
    EXPECT_EQ(sunkOn, producerId);

    const FrameMailbox::Frame newest = mailbox.newest();
    EXPECT_EQ(newest.image.cacheKey(), last.cacheKey());
    EXPECT_EQ(mailbox.counts().posted, 5u);
    EXPECT_EQ(mailbox.counts().replacedUnread, 4u);
    EXPECT_EQ(mailbox.counts().shown, 1u);
    EXPECT_EQ(mailbox.newest().serial, newest.serial);
    EXPECT_EQ(mailbox.counts().shown, 1u); // read again: not shown twice
}

TEST(FrameMailbox, OnlyAChangeOfSizeIsASizeEventAndClearingIsOne)
{
    FrameMailbox mailbox;
    Events events(mailbox);
    mailbox.post(frameOf({ 4, 4 }));
    mailbox.post(frameOf({ 4, 4 }));
    mailbox.post(frameOf({ 8, 4 }));
    mailbox.clear();
    mailbox.clear(); // already empty
    const QList<QSize> expected { QSize(4, 4), QSize(8, 4), QSize(0, 0) };
    EXPECT_EQ(events.sizes, expected);
    EXPECT_EQ(events.arrived, 3);
    EXPECT_TRUE(mailbox.newest().image.isNull());
    EXPECT_EQ(mailbox.counts().shown, 0u);
}

TEST(FrameMailbox, AClosedMailboxRefusesProducersButNotItsOwner)
{
    FrameMailbox mailbox;
    mailbox.post(frameOf({ 4, 4 }));
    mailbox.setOpen(false);
    EXPECT_EQ(mailbox.peek().image.size(), QSize(4, 4)); // closing keeps the picture
    int sunk = 0;
    mailbox.setSink([&sunk](const QImage&) { ++sunk; });
    EXPECT_FALSE(mailbox.post(frameOf({ 8, 8 })));
    EXPECT_EQ(mailbox.peek().image.size(), QSize(4, 4));
    EXPECT_EQ(sunk, 0);
    mailbox.replace(frameOf({ 2, 2 }));
    EXPECT_EQ(mailbox.peek().image.size(), QSize(2, 2));
    mailbox.setOpen(true);
    EXPECT_TRUE(mailbox.post(frameOf({ 8, 8 })));
    EXPECT_EQ(mailbox.peek().image.size(), QSize(8, 8));
    mailbox.setSink({});
    mailbox.post(frameOf({ 8, 8 }));
    EXPECT_EQ(sunk, 2);
}
