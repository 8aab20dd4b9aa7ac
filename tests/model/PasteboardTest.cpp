/*
 * Checks how Pasteboard counts changes of the system clipboard and reads its text. Each test takes
 * a starting count, changes the clipboard directly or through Pasteboard, and compares the count
 * afterwards. Only growth is checked, never a fixed step. The clipboard is shared by the whole
 * process, so the fixture empties it before each test.
 */
#include "model/Pasteboard.h"

#include "connection/AsyncTestSupport.h"

#include <gtest/gtest.h>

#include <QClipboard>
#include <QGuiApplication>
#include <QImage>
#include <QMimeData>

namespace parlor::test
{
namespace
{

class PasteboardTest : public ::testing::Test
{
protected:
    void SetUp() override { QGuiApplication::clipboard()->clear(); }
    QClipboard& clipboard() { return *QGuiApplication::clipboard(); }
};

TEST_F(PasteboardTest, EveryCopyRaisesTheCountAlsoOfTheSameText)
{
    Pasteboard pasteboard;
    const qint64 start = pasteboard.changeCount();
    EXPECT_EQ(pasteboard.changeCount(), start) << "looking twice at the same content is no change";
    clipboard().setText(QStringLiteral("copied"));
    const qint64 first = pasteboard.changeCount();
    EXPECT_GT(first, start);
    EXPECT_EQ(pasteboard.text(), u"copied");
    // Comparing the text alone would miss this copy, since the content is equal before and after.
    clipboard().setText(QStringLiteral("copied"));
    EXPECT_GT(pasteboard.changeCount(), first) << "a second copy of the same text is a new copy";
}

TEST_F(PasteboardTest, ContentChangedWithoutNotificationIsStillSeen)
{
    Pasteboard pasteboard;
    const qint64 start = pasteboard.changeCount();
    {
        // What a clipboard that does not announce changes looks like from here.
        const QSignalBlocker quiet(&clipboard());
        clipboard().setText(QStringLiteral("silent copy"));
    }
    EXPECT_GT(pasteboard.changeCount(), start);
    EXPECT_EQ(pasteboard.text(), u"silent copy");
}

TEST_F(PasteboardTest, ImagesCountButHaveNoText)
{
    Pasteboard pasteboard;
    const qint64 start = pasteboard.changeCount();
    QImage image(4, 4, QImage::Format_RGB32);
    image.fill(Qt::red);
    clipboard().setImage(image);
    EXPECT_GT(pasteboard.changeCount(), start);
    // An image gives no text at all, which is distinct from an empty string.
    EXPECT_EQ(pasteboard.text(), std::nullopt);
}

TEST_F(PasteboardTest, OwnWriteIsAlreadyCounted)
{
    Pasteboard pasteboard;
    // The returned count already includes this write, so a caller can compare later counts with
    // it.
    const qint64 written = pasteboard.writeText(QStringLiteral("from the remote side"));
    EXPECT_EQ(clipboard().text(), u"from the remote side");
    // A change notification still queued gets its turn here; it must not raise the count a second
    // time.
    drainEvents();
    EXPECT_EQ(pasteboard.changeCount(), written) << "the program's own write is not a copy of the user's";
}

} // namespace
} // namespace parlor::test
