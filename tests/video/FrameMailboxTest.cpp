// The newest-frame mailbox between the producers (decoder, direct track) and the screen.
#include "video/FrameMailbox.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <cmath>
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

// A decoded picture that counts its conversions and the sizes asked for.
class CountedPicture final : public DecodedPicture
{
public:
    CountedPicture(QSize size, QList<QSize>& conversions)
        : m_size(size)
        , m_conversions(conversions)
    {
    }
    QSize size() const override { return m_size; }
    QImage convert(QSize size) override
    {
        if (size.isEmpty())
            size = m_size;
        m_conversions.append(size);
        QImage image(size, QImage::Format_RGB32);
        image.fill(Qt::gray);
        return image;
    }

private:
    const QSize m_size;
    QList<QSize>& m_conversions;
};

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

// What the producer is asked for: the largest scale any screen draws at, never above the
// picture's own size, and a copy at full size only while a sink (the recording) takes pictures.
TEST(FrameMailbox, AsksForThePictureAtTheLargestScaleShownAndFullSizeOnlyForTheSink)
{
    FrameMailbox mailbox;
    const QSize picture(1920, 1080);
    const int viewers[2] = {};
    struct Case {
        const char* what;
        double first, second; // the two viewers' scales; 0: not drawing
        bool sink;
        QSize shown;
        bool full;
    };
    const Case cases[] = {
        { "nobody draws", 0, 0, false, picture, false },
        { "one screen at two thirds", 2.0 / 3, 0, false, QSize(1280, 720), false },
        { "the larger of two screens", 0.25, 0.5, false, QSize(960, 540), false },
        { "zoomed past its own size", 0.5, 2.5, false, picture, false },
        { "recording while shown smaller", 0.5, 0, true, QSize(960, 540), true },
        { "recording at its own size", 1.0, 0, true, picture, false },
        { "a sliver of a window", 1e-6, 0, false, QSize(1, 1), false },
        { "no scale at all", std::nan(""), -1, false, picture, false },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        mailbox.setShownScale(&viewers[0], c.first);
        mailbox.setShownScale(&viewers[1], c.second);
        mailbox.setSink(c.sink ? std::function<void(const QImage&)>([](const QImage&) {}) : nullptr);
        const FrameMailbox::Request request = mailbox.request(picture);
        EXPECT_EQ(request.shown, c.shown);
        EXPECT_EQ(request.full, c.full);
    }
    mailbox.setShownScale(&viewers[0], 0); // forgotten: back to the picture's own size
    mailbox.setShownScale(&viewers[1], 0);
    EXPECT_EQ(mailbox.request(picture).shown, picture);
}

// A picture made smaller for the screens keeps its own size for everyone else: the size event,
// the sink (given the full-size copy, or a scaled-up stand-in when the producer did not make
// one), and the owner's full-size picture.
TEST(FrameMailbox, APictureShownSmallerKeepsItsOwnSizeForTheSinkAndTheOwner)
{
    FrameMailbox mailbox;
    Events events(mailbox);
    QList<QImage> sunk;
    mailbox.setSink([&sunk](const QImage& image) { sunk.append(image); });
    const QImage full = frameOf({ 64, 32 });
    ASSERT_TRUE(mailbox.post(FrameMailbox::Picture { frameOf({ 32, 16 }), QSize(64, 32), full }));
    ASSERT_TRUE(mailbox.post(FrameMailbox::Picture { frameOf({ 16, 8 }), QSize(64, 32), {} }));
    EXPECT_EQ(events.sizes, QList<QSize> { QSize(64, 32) });
    ASSERT_EQ(sunk.size(), 2);
    EXPECT_EQ(sunk[0].cacheKey(), full.cacheKey());
    EXPECT_EQ(sunk[1].size(), QSize(64, 32));
    const FrameMailbox::Frame newest = mailbox.newest();
    EXPECT_EQ(newest.image.size(), QSize(16, 8));
    EXPECT_EQ(newest.size, QSize(64, 32));
    EXPECT_EQ(mailbox.picture().size(), QSize(64, 32));
    EXPECT_EQ(QColor(mailbox.picture().pixel(40, 20)), QColor(Qt::gray));
    mailbox.clear();
    EXPECT_EQ(mailbox.peek().size, QSize(0, 0));
    EXPECT_TRUE(mailbox.picture().isNull());
}

// Decoded pictures are converted only when a screen takes them: one replaced before that never
// is, one taken by several screens is converted once, at the largest size they show it, and the
// sink's copy at its own size serves a screen that shows it at that size.
TEST(FrameMailbox, ADecodedPictureIsConvertedOnlyWhenAScreenTakesIt)
{
    const QSize own(64, 32);
    const int screen = 0;
    struct Case {
        const char* what;
        double scale; // 0: nobody has drawn yet
        bool sink;
        QList<QSize> posting; // conversions while the three pictures are posted
        QList<QSize> taking; // conversions once two screens take the newest
    };
    const Case cases[] = {
        { "at its own size", 0, false, {}, { own } },
        { "shown at half", 0.5, false, {}, { QSize(32, 16) } },
        { "recorded", 0, true, { own, own, own }, {} },
        { "recorded and shown at half", 0.5, true, { own, own, own }, { QSize(32, 16) } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FrameMailbox mailbox;
        mailbox.setShownScale(&screen, c.scale);
        int sunk = 0;
        if (c.sink)
            mailbox.setSink([&sunk](const QImage&) { ++sunk; });
        QList<QSize> conversions;
        for (int i = 0; i < 3; ++i)
            ASSERT_TRUE(mailbox.post(std::make_shared<CountedPicture>(own, conversions)));
        EXPECT_EQ(conversions, c.posting);
        EXPECT_EQ(sunk, c.sink ? 3 : 0);
        EXPECT_EQ(mailbox.peek().size, own);
        conversions.clear();
        const FrameMailbox::Frame first = mailbox.newest();
        const FrameMailbox::Frame second = mailbox.newest(); // another screen, or the next paint
        EXPECT_EQ(conversions, c.taking);
        EXPECT_EQ(first.image.size(), own * (c.scale > 0 ? c.scale : 1));
        EXPECT_EQ(second.image.cacheKey(), first.image.cacheKey());
        EXPECT_EQ(second.serial, first.serial);
        EXPECT_EQ(mailbox.counts().converted, quint64(c.posting.size() + c.taking.size()));
        EXPECT_EQ(mailbox.counts().replacedUnread, 2u);
        EXPECT_EQ(mailbox.counts().shown, 1u);
    }
}

// While a recording runs and no screen has taken a picture yet (a viewer without a window), the
// owner's picture is the sink's copy of the newest: not nothing, and not converted again.
TEST(FrameMailbox, TheSinksCopyIsTheOwnersPictureBeforeAnyScreenTookOne)
{
    const QSize own(64, 32);
    FrameMailbox mailbox;
    mailbox.setSink([](const QImage&) {});
    QList<QSize> conversions;
    ASSERT_TRUE(mailbox.post(std::make_shared<CountedPicture>(own, conversions)));
    ASSERT_EQ(conversions, QList<QSize> { own });
    const QImage picture = mailbox.picture();
    EXPECT_EQ(picture.size(), own);
    EXPECT_EQ(conversions.size(), 1) << "the sink's copy serves the owner";
}

// A picture replaced while a screen converts it is shown under its own serial; the newer one
// stays unread, and the next draw takes it.
TEST(FrameMailbox, APictureReplacedWhileConvertedLeavesTheNewerOneUnread)
{
    FrameMailbox mailbox;
    QList<QSize> conversions;
    class Replacing final : public DecodedPicture
    {
    public:
        Replacing(FrameMailbox& mailbox, QList<QSize>& conversions)
            : m_mailbox(mailbox)
            , m_conversions(conversions)
        {
        }
        QSize size() const override { return { 8, 8 }; }
        QImage convert(QSize size) override
        {
            m_mailbox.post(std::make_shared<CountedPicture>(QSize(16, 16), m_conversions));
            return frameOf(size);
        }

    private:
        FrameMailbox& m_mailbox;
        QList<QSize>& m_conversions;
    };
    ASSERT_TRUE(mailbox.post(std::make_shared<Replacing>(mailbox, conversions)));
    const FrameMailbox::Frame first = mailbox.newest();
    EXPECT_EQ(first.image.size(), QSize(8, 8));
    EXPECT_EQ(first.size, QSize(8, 8));
    EXPECT_EQ(mailbox.peek().serial, first.serial + 1);
    const FrameMailbox::Frame second = mailbox.newest();
    EXPECT_EQ(second.serial, first.serial + 1);
    EXPECT_EQ(second.image.size(), QSize(16, 16));
    EXPECT_EQ(conversions, QList<QSize> { QSize(16, 16) });
    EXPECT_EQ(mailbox.counts().shown, 2u);
}

// A picture the sink had converted at its own size but that could not be converted at the size
// the screens show it: the screen keeps nothing, yet the sink's copy is still the newest. A clear
// forgets that copy too, so that the owner's picture and size are gone with the session's.
TEST(FrameMailbox, AClearForgetsTheSinksCopyWhenNoScreenHasAPicture)
{
    class OnlyAtOwnSize final : public DecodedPicture
    {
    public:
        QSize size() const override { return { 64, 32 }; }
        QImage convert(QSize size) override
        {
            return size.isEmpty() || size == this->size() ? frameOf(this->size()) : QImage();
        }
    };
    FrameMailbox mailbox;
    mailbox.setSink([](const QImage&) {});
    int viewer = 0;
    mailbox.setShownScale(&viewer, 0.5);
    ASSERT_TRUE(mailbox.post(std::make_shared<OnlyAtOwnSize>()));
    ASSERT_TRUE(mailbox.newest().image.isNull()) << "the screens' conversion failed";
    ASSERT_FALSE(mailbox.picture().isNull()) << "the sink's copy is the owner's picture";

    Events events(mailbox);
    mailbox.clear();
    EXPECT_TRUE(mailbox.picture().isNull());
    EXPECT_EQ(mailbox.peek().size, QSize(0, 0));
    EXPECT_EQ(events.sizes, QList<QSize> { QSize(0, 0) });
}
