#include "ui/RemoteFrameItem.h"

#include "video/FrameMailbox.h"

#include <QCoreApplication>
#include <QQuickWindow>
#include <QSGRendererInterface>

#include <gtest/gtest.h>

#include <thread>

using namespace parlor;

namespace
{

QImage solidFrame(QSize size, QColor colour)
{
    QImage image(size, QImage::Format_RGB32);
    image.fill(colour);
    return image;
}

class RemoteFrameItemTest : public testing::Test
{
protected:
    void SetUp() override
    {
        window.setColor(Qt::black);
        window.resize(200, 100);
        item = new RemoteFrameItem(window.contentItem());
        item->setSize({ 200, 100 });
        window.show();
        QCoreApplication::processEvents();
    }

    QQuickWindow window;
    RemoteFrameItem* item = nullptr;
};

TEST_F(RemoteFrameItemTest, DrawsTheFrameAspectFittedAndCentred)
{
    item->setFrame(solidFrame({ 40, 40 }, Qt::red));
    const QImage shown = window.grabWindow();
    ASSERT_EQ(shown.size(), QSize(200, 100));
    EXPECT_EQ(QColor(shown.pixel(100, 50)), QColor(Qt::red));
    EXPECT_EQ(QColor(shown.pixel(55, 5)), QColor(Qt::red));
    EXPECT_EQ(QColor(shown.pixel(45, 50)), QColor(Qt::black)) << "left bar";
    EXPECT_EQ(QColor(shown.pixel(155, 50)), QColor(Qt::black)) << "right bar";
    EXPECT_EQ(item->frameSize(), QSize(40, 40));
}

TEST_F(RemoteFrameItemTest, UploadsAFrameOnceAndOnlyWhenItChanges)
{
    const QImage first = solidFrame({ 64, 32 }, Qt::green);
    item->setFrame(first);
    window.grabWindow();
    const int afterFirst = item->uploadCount();
    EXPECT_EQ(afterFirst, 1);

    item->setFrame(first); // the same frame again
    item->setSize({ 180, 90 }); // a resize only rescales
    window.grabWindow();
    EXPECT_EQ(item->uploadCount(), afterFirst);

    item->setFrame(solidFrame({ 64, 32 }, Qt::blue));
    const QImage shown = window.grabWindow();
    EXPECT_EQ(item->uploadCount(), afterFirst + 1);
    EXPECT_EQ(QColor(shown.pixel(90, 45)), QColor(Qt::blue));
}

TEST_F(RemoteFrameItemTest, NoFrameDrawsNothing)
{
    item->setFrame(solidFrame({ 64, 32 }, Qt::green));
    window.grabWindow();
    int sizeChanges = 0;
    QObject::connect(item, &RemoteFrameItem::frameSizeChanged, [&] { ++sizeChanges; });
    item->setFrame(QImage());
    const QImage shown = window.grabWindow();
    EXPECT_EQ(QColor(shown.pixel(100, 50)), QColor(Qt::black));
    EXPECT_EQ(sizeChanges, 1);
    EXPECT_EQ(item->frameSize(), QSize(0, 0));
}

TEST_F(RemoteFrameItemTest, DrawsTheMailboxsNewestFrameUploadingEachNewOneOnce)
{
    FrameMailbox mailbox;
    item->setMailbox(&mailbox);
    EXPECT_EQ(item->frameSize(), QSize(0, 0));
    std::thread producer([&] {
        mailbox.post(solidFrame({ 64, 32 }, Qt::red));
        mailbox.post(solidFrame({ 64, 32 }, Qt::green)); // replaces red before any drawing
    });
    producer.join();
    QCoreApplication::processEvents(); // the mailbox's event: size known, drawing scheduled
    EXPECT_EQ(item->frameSize(), QSize(64, 32));
    QImage shown = window.grabWindow();
    EXPECT_EQ(QColor(shown.pixel(100, 50)), QColor(Qt::green));
    const int uploads = item->uploadCount();
    EXPECT_EQ(mailbox.counts().replacedUnread, 1u);

    window.grabWindow(); // nothing new: nothing uploaded
    EXPECT_EQ(item->uploadCount(), uploads);

    const int textures = item->textureCount();
    mailbox.post(solidFrame({ 64, 32 }, Qt::blue));
    shown = window.grabWindow();
    EXPECT_EQ(QColor(shown.pixel(100, 50)), QColor(Qt::blue));
    EXPECT_EQ(item->uploadCount(), uploads + 1);
    // The same size: the texture takes the new pixels in place (the software renderer has
    // no textures to keep and draws each image as it is).
    if (window.rendererInterface()->graphicsApi() != QSGRendererInterface::Software)
        EXPECT_EQ(item->textureCount(), textures);
    const int beforeResize = item->textureCount();
    mailbox.post(solidFrame({ 32, 32 }, Qt::red)); // another size: another texture
    shown = window.grabWindow();
    EXPECT_EQ(QColor(shown.pixel(100, 50)), QColor(Qt::red));
    EXPECT_EQ(item->textureCount(), beforeResize + 1);

    mailbox.clear();
    shown = window.grabWindow();
    EXPECT_EQ(QColor(shown.pixel(100, 50)), QColor(Qt::black));
    EXPECT_EQ(item->frameSize(), QSize(0, 0));
}

TEST_F(RemoteFrameItemTest, ASourceRectangleShowsOnlyThatPart)
{
    // Left half red, right half blue: a part of the right half shows blue only.
    QImage frame(80, 20, QImage::Format_ARGB32_Premultiplied);
    frame.fill(Qt::red);
    for (int y = 0; y < 20; ++y)
        for (int x = 40; x < 80; ++x)
            frame.setPixel(x, y, QColor(Qt::blue).rgb());
    FrameMailbox mailbox;
    mailbox.post(frame);
    item->setMailbox(&mailbox);
    item->setSourceRect(QRect(50, 0, 20, 20)); // a square inside the blue half
    EXPECT_EQ(item->frameSize(), QSize(20, 20));
    const QImage shown = window.grabWindow();
    EXPECT_EQ(QColor(shown.pixel(55, 50)), QColor(Qt::blue));
    EXPECT_EQ(QColor(shown.pixel(145, 50)), QColor(Qt::blue));
    EXPECT_EQ(QColor(shown.pixel(45, 50)), QColor(Qt::black)) << "left bar";
    EXPECT_EQ(QColor(shown.pixel(155, 50)), QColor(Qt::black)) << "right bar";
}

} // namespace

namespace
{

// The item tells the mailbox its scale, and a picture made at that size is drawn pixel for pixel
// where the full-size one would have been scaled: the halves meet exactly at the middle column,
// with no blended column between them. Sizes stay the picture's own.
TEST_F(RemoteFrameItemTest, APictureMadeAtTheShownSizeIsDrawnPixelForPixel)
{
    FrameMailbox mailbox;
    item->setMailbox(&mailbox);
    mailbox.post(solidFrame({ 400, 200 }, Qt::gray));
    window.grabWindow();
    const FrameMailbox::Request request = mailbox.request({ 400, 200 });
    EXPECT_EQ(request.shown, QSize(200, 100)) << "the item draws the picture at half its size";

    QImage half(200, 100, QImage::Format_ARGB32_Premultiplied);
    half.fill(Qt::red);
    for (int y = 0; y < 100; ++y)
        for (int x = 100; x < 200; ++x)
            half.setPixel(x, y, QColor(Qt::blue).rgb());
    mailbox.post(FrameMailbox::Picture { half, QSize(400, 200), {} });
    QCoreApplication::processEvents();
    EXPECT_EQ(item->frameSize(), QSize(400, 200));
    QImage shown = window.grabWindow();
    EXPECT_EQ(QColor(shown.pixel(0, 0)), QColor(Qt::red));
    EXPECT_EQ(QColor(shown.pixel(99, 50)), QColor(Qt::red));
    EXPECT_EQ(QColor(shown.pixel(100, 50)), QColor(Qt::blue));
    EXPECT_EQ(QColor(shown.pixel(199, 99)), QColor(Qt::blue));

    // The source rectangle is in the picture's pixels: its right half is the image's right half.
    item->setSourceRect(QRect(200, 0, 200, 200));
    EXPECT_EQ(item->frameSize(), QSize(200, 200));
    shown = window.grabWindow();
    EXPECT_EQ(QColor(shown.pixel(100, 50)), QColor(Qt::blue));
    EXPECT_EQ(QColor(shown.pixel(55, 50)), QColor(Qt::blue));
    EXPECT_EQ(QColor(shown.pixel(45, 50)), QColor(Qt::black)) << "left bar";
    EXPECT_EQ(mailbox.request({ 400, 200 }).shown, QSize(200, 100));

    // Gone from the scene: it no longer asks for a smaller picture.
    item->setVisible(false);
    EXPECT_EQ(mailbox.request({ 400, 200 }).shown, QSize(400, 200));
    item->setVisible(true);
    window.grabWindow();
    EXPECT_EQ(mailbox.request({ 400, 200 }).shown, QSize(200, 100));
    delete item;
    item = nullptr;
    EXPECT_EQ(mailbox.request({ 400, 200 }).shown, QSize(400, 200));
}

} // namespace
