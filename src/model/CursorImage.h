#pragma once

#include <QImage>
#include <QObject>
#include <QString>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>

namespace parlor
{

// Cursors are small; a declared size above this is no cursor of ours, and decoding it would
// cost memory out of proportion (a PNG can declare 65535 x 65535 in a few bytes).
inline constexpr int maximumCursorSide = 512;
// A 512 x 512 RGBA PNG stays below 1.1 MiB even without compression; four Base64 characters
// carry three bytes.
inline constexpr qsizetype maximumCursorBase64Characters = (1152 * 1024 + 2) / 3 * 4;

// The bitmap of a "cursor_shape" image (standard Base64 of a PNG file) in premultiplied ARGB, or
// nothing for text that is not one or is larger than a cursor. Bytes in any other image format are
// refused unread. The work is bounded by the limits above: the PNG header's size is checked and
// the compressed data must inflate to exactly that picture before the decoder runs, so a call
// stays within a few milliseconds on the thread that makes it.
std::optional<QImage> decodeCursorImage(const QString& base64);

class SerialQueue;

// Decodes "cursor_shape" images on a thread of its own: even a cursor-sized PNG takes the decoder
// longer than the main thread may be held. `decode` only hands the text over; `onDecoded` then runs
// on the owner's thread with each image that decodes and is still the newest asked for. A decode
// asked for while another waits replaces it, so a flood of messages costs one decode at a time.
class CursorImageDecoder final : public QObject
{
public:
    explicit CursorImageDecoder(std::function<void(const QImage&)> onDecoded, QObject* parent = nullptr);
    ~CursorImageDecoder() override; // waits for the decode under way; delivers nothing more

    void decode(const QString& base64);
    // Forgets every decode asked for so far: none of them is delivered.
    void cancel();
    // Whether a decode asked for has not finished yet (its result may still be on its way).
    bool isBusy() const { return m_state->unfinished.load() > 0; }

private:
    struct State {
        std::atomic<quint64> newest { 0 };
        std::atomic<int> unfinished { 0 };
    };

    const std::function<void(const QImage&)> m_onDecoded;
    const std::shared_ptr<State> m_state = std::make_shared<State>();
    std::unique_ptr<SerialQueue> m_queue;
};

} // namespace parlor
