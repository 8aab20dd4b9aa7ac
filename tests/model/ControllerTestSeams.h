#pragma once

// The narrow ways in which tests put a controller into a state that otherwise only a session
// against a peer produces. Each controller names its seam as a friend.
#include "model/ChatController.h"
#include "model/ClipboardController.h"
#include "model/DrawingController.h"
#include "model/RecordingController.h"

namespace parlor::test
{

class ChatTestSeam
{
public:
    static void setUnreadChatCount(ChatController& chat, int count) { chat.setUnreadChatCount(count); }
    static void setShowsSessionChat(ChatController& chat, bool shows) { chat.setShowsSessionChat(shows); }
};

class ClipboardTestSeam
{
public:
    using Send = std::function<QCoro::Task<void>(QString sessionCode, ClipboardPayload payload)>;
    static void replaceSend(ClipboardController& clipboard, Send send)
    {
        clipboard.m_sendClipboard = std::move(send);
    }
};

class DrawingTestSeam
{
public:
    static void setIsDrawingActive(DrawingController& drawing, bool active)
    {
        drawing.setIsDrawingActive(active);
    }
    static void setActiveDrawingStrokeId(DrawingController& drawing, const QString& id)
    {
        drawing.m_activeDrawingStrokeId = id;
    }
};

class RecordingTestSeam
{
public:
    static void setIsRecording(RecordingController& recording, bool on) { recording.setIsRecording(on); }
    static void setRecordingElapsedSeconds(RecordingController& recording, int seconds)
    {
        recording.setRecordingElapsedSeconds(seconds);
    }
    static void setIsRecordingConsentPending(RecordingController& recording, bool pending)
    {
        recording.setIsRecordingConsentPending(pending);
    }
    static void setIsSavingRecording(RecordingController& recording, bool saving)
    {
        recording.setIsSavingRecording(saving);
    }
};

} // namespace parlor::test
