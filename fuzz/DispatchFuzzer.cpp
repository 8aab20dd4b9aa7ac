// The whole incoming dispatch: each line of the input is one opened session message (its JSON
// text), decoded and handed to a model in a running support session as the connection hands
// messages over, with the event loop turned after each. The model's connection has no socket, so
// every send fails at once. Besides not crashing, what the far side makes the model keep stays
// within its named bounds, whatever the messages claimed.

#include "FuzzSupport.h"

#include "model/ChatController.h"
#include "model/ChatText.h"
#include "model/DrawingController.h"
#include "model/HeadlessModel.h"
#include "model/TextLimits.h"
#include "protocol/ParlorMessageCoding.h"

#include <QCoreApplication>

namespace
{

void turnTheEventLoop()
{
    for (int i = 0; i < 3; ++i)
        QCoreApplication::processEvents(QEventLoop::AllEvents);
}

void checkBounds(parlor::ViewerModel& model)
{
    const parlor::DrawingController& drawing = *model.drawing();
    FUZZ_CHECK(drawing.drawingStrokes().size() <= parlor::DrawingController::maximumStrokes);
    for (const parlor::DrawingStroke& stroke : drawing.drawingStrokes()) {
        FUZZ_CHECK(stroke.points.size() <= 8192);
        FUZZ_CHECK(stroke.id.size() <= parlor::DrawingController::maximumIdLength);
        FUZZ_CHECK(stroke.authorId.size() <= parlor::DrawingController::maximumAuthorIdLength);
        FUZZ_CHECK(stroke.tool.size() <= parlor::DrawingController::maximumToolLength);
    }
    for (const QString& id : drawing.processedDrawingMessageIds())
        FUZZ_CHECK(id.size() <= parlor::DrawingController::maximumIdLength);
    FUZZ_CHECK(drawing.processedDrawingMessageIds().size()
        <= parlor::DrawingController::maximumRememberedMessageIds);
    FUZZ_CHECK(drawing.remoteDrawingAuthorIds().size() <= parlor::DrawingController::maximumRemoteAuthors);
    const parlor::ChatController& chat = *model.chat();
    FUZZ_CHECK(chat.unreadChatCount() <= parlor::maximumUnreadChatCount);
    FUZZ_CHECK(chat.chatLines()->rowCount() == chat.chatMessages().size());
    FUZZ_CHECK(chat.chatMessages().size() <= parlor::maximumChatLines);
    for (const parlor::SessionChatMessage& line : chat.chatMessages()) {
        FUZZ_CHECK(!line.text.isEmpty() && parlor::graphemeCount(line.text) <= 2000);
        FUZZ_CHECK(line.text.toUcs4().size() <= 8000);
        FUZZ_CHECK(line.senderDisplayName.toUcs4().size() <= 4 * parlor::maximumChatSenderNameCharacters);
        FUZZ_CHECK(line.id.size() <= parlor::maximumChatMessageIdLength);
    }
    FUZZ_CHECK(model.remoteDisplayName().toUcs4().size() <= 4 * 128);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    parlor::fuzz::ensureApplication();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    parlor::fuzz::ensureApplication();
    {
        parlor::test::HeadlessModel world;
        parlor::ViewerModel& model = world.model();
        const QByteArrayView input = parlor::fuzz::bytesOf(data, size);
        qsizetype start = 0;
        while (start <= input.size()) {
            qsizetype end = input.indexOf('\n', start);
            if (end < 0)
                end = input.size();
            if (const std::optional<parlor::ParlorMessage> message
                = parlor::decodeParlorMessage(input.sliced(start, end - start))) {
                model.handleSessionMessage(*message);
                turnTheEventLoop();
                checkBounds(model);
            }
            start = end + 1;
        }
    }
    // The model's detached tasks see that it is gone and end.
    turnTheEventLoop();
    return 0;
}
