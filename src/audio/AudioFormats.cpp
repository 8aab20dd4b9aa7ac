#include "audio/AudioFormats.h"

#include "audio/OpusCodec.h"

namespace parlor
{

QAudioFormat floatFormat48k(int channels)
{
    QAudioFormat format;
    format.setSampleRate(opusSampleRate);
    format.setChannelCount(channels);
    format.setSampleFormat(QAudioFormat::Float);
    return format;
}

QAudioDevice findAudioDevice(
    const QList<QAudioDevice>& devices, const QAudioDevice& fallback, const QByteArray& id)
{
    if (id.isEmpty())
        return fallback;
    for (const QAudioDevice& device : devices) {
        if (device.id() == id)
            return device;
    }
    return {};
}

} // namespace parlor
