#pragma once

#include "direct/DirectChannel.h"
#include "direct/DirectFrame.h"
#include "protocol/ParlorMessageCoding.h"

#include <QList>

namespace parlor::test
{

// A data channel that keeps what it was given and accepts as told.
class RecordingChannel final : public DirectChannel
{
public:
    explicit RecordingChannel(QString label)
        : m_label(std::move(label))
    {
    }

    bool open = true;
    int acceptCount = 1 << 30; // sends accepted before it starts refusing
    QList<QByteArray> sent;

    QString label() const override { return m_label; }
    bool isOpen() const override { return open; }
    bool send(const QByteArray& bytes) override
    {
        if (acceptCount <= 0)
            return false;
        --acceptCount;
        sent.append(bytes);
        return true;
    }

    // The messages of the frames sent, each frame holding a whole message.
    QList<ParlorMessage> sentMessages() const
    {
        QList<ParlorMessage> messages;
        for (const auto& frame : sent) {
            const auto parsed = parseDirectFrame(frame);
            if (parsed && parsed->header.offset == 0 && parsed->header.total == parsed->piece.size())
                if (auto message = decodeParlorMessage(parsed->piece))
                    messages.append(*message);
        }
        return messages;
    }

private:
    QString m_label;
};

} // namespace parlor::test
