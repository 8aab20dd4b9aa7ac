/*
 * Describes one batch of files as the messages that surround its transfer, runs these in order,
 * and words the question asked before folders are sent. A batch is filled once by `make` and then
 * only read; its id goes into the announcement, the transfer and the commit, which ties the three
 * together. The sending itself is left to the routes the caller hands in, so nothing here knows
 * the connection or the transfer engine.
 */
#include "model/FileBatch.h"

#include "model/Localization.h"

#include <QFileInfo>
#include <QUuid>

namespace parlor
{

namespace
{

// A new id: a UUID's 32 hexadecimal digits, lower case, without dashes.
QString newId()
{
    return QUuid::createUuid().toString(QUuid::Id128).toLower();
}

// The folder names spelled out in the question; further ones are only counted.
constexpr qsizetype namedFolderCount = 3;

} // namespace

QString lastPathComponent(const QUrl& url)
{
    QString path = url.isLocalFile() ? url.toLocalFile() : url.path();
    // Stopping at one character keeps the root: "///" shrinks to "/" and is returned as it is,
    // where the last step would give an empty name.
    while (path.size() > 1 && path.endsWith(u'/'))
        path.chop(1);
    if (path == u"/")
        return path;
    // Without a slash lastIndexOf gives -1, so the text from 0, the whole path, is returned.
    return path.mid(path.lastIndexOf(u'/') + 1);
}

bool isExistingDirectory(const QUrl& url)
{
    // isDir() follows symbolic links, so a link to a folder counts as a folder.
    return url.isLocalFile() && QFileInfo(url.toLocalFile()).isDir();
}

FileBatch FileBatch::make(
    QList<QUrl> urls, QString source, std::optional<QPointF> dropPoint, QString sessionCode)
{
    FileBatch batch;
    batch.batchId = newId();
    batch.source = std::move(source);
    batch.dropPoint = dropPoint;
    batch.sessionCode = std::move(sessionCode);
    batch.displayName = urls.isEmpty() ? QString() : lastPathComponent(urls.first());
    // Counts the URLs, not what lies inside them: one file and a folder of ten files give 2.
    batch.itemCount = urls.size();
    batch.containsDirectory = std::any_of(urls.cbegin(), urls.cend(), isExistingDirectory);
    // Moved last, since the name, the count and the folder check above still read the list.
    batch.urls = std::move(urls);
    return batch;
}

ClipboardPayload FileBatch::announcement(QString changeId) const
{
    return ClipboardPayload { QString(ClipboardAction::ownership), QString(ClipboardKind::files),
        std::move(changeId), batchId, std::nullopt, displayName, itemCount, containsDirectory };
}

ClipboardPayload FileBatch::commit() const
{
    return ClipboardPayload { QString(ClipboardAction::fileBatchCommit), QString(ClipboardKind::files),
        QString(), batchId, std::nullopt, displayName, itemCount, containsDirectory };
}

QList<InputPayload> FileBatch::dropClick() const
{
    if (!dropPoint)
        return {};
    QList<InputPayload> events;
    for (const QLatin1StringView type :
        { InputEventType::mouseMove, InputEventType::mouseDown, InputEventType::mouseUp }) {
        InputPayload input;
        input.eventType = QString(type);
        input.x = dropPoint->x();
        input.y = dropPoint->y();
        // The move carries no button; the press and the release name the left one.
        if (type != InputEventType::mouseMove)
            input.button = QStringLiteral("left");
        events.append(input);
    }
    return events;
}

// Both arguments are taken by value, so they live in the coroutine while it is suspended between
// steps.
QCoro::Task<void> runFileBatch(FileBatch batch, FileBatchRoutes routes)
{
    for (const InputPayload& input : batch.dropClick())
        co_await routes.sendInput(input, batch.sessionCode);
    // The change id is new for this announcement and differs from the batch id; the commit carries
    // an empty one.
    co_await routes.sendClipboard(batch.announcement(newId()), batch.sessionCode);
    co_await routes.sendFiles(batch.urls, true, batch.batchId);
    co_await routes.sendClipboard(batch.commit(), batch.sessionCode);
}

std::optional<ModelAlert> folderSendConfirmation(const QList<QUrl>& urls)
{
    QList<QUrl> folders;
    for (const QUrl& url : urls) {
        if (isExistingDirectory(url))
            folders.append(url);
    }
    if (folders.isEmpty())
        return std::nullopt;
    const qsizetype count = folders.size();
    QStringList names;
    // Composed form, so that a name stored as a letter plus a separate accent is shown as one
    // character. The batch's own displayName is not changed this way.
    for (qsizetype i = 0; i < std::min(count, namedFolderCount); ++i)
        names.append(lastPathComponent(folders.at(i)).normalized(QString::NormalizationForm_C));
    QString namesText = names.join(QStringLiteral(", "));
    if (count > namedFolderCount) {
        // With five folders the first three are named and the rest are given as 5 - 3 = 2.
        namesText = Localization::format(Localization::text(QStringLiteral("folder.name_summary_more")),
            { namesText, qlonglong(count - namedFolderCount) });
    }
    ModelAlert alert;
    alert.style = QStringLiteral("warning");
    alert.messageText
        = Localization::format(Localization::text(count == 1 ? QStringLiteral("folder.send_confirm_one")
                                                             : QStringLiteral("folder.send_confirm_many")),
            { qlonglong(count) });
    alert.informativeText
        = Localization::format(Localization::text(QStringLiteral("folder.send_explanation")), { namesText });
    // The order matters: the caller reads the answer by index and takes 0 as consent to send.
    alert.buttons = { Localization::text(QStringLiteral("folder.send_all")),
        Localization::text(QStringLiteral("common.cancel")) };
    return alert;
}

} // namespace parlor
