/*
 * Holds the playback format and the device lookups by id; the device lists come from the caller,
 * so nothing here queries the system itself.
 */
#include "audio/AudioFormats.h"

#include "audio/OpusCodec.h"

#include <algorithm>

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
    // A named device that is gone does not turn into `fallback`; the caller gets a null device and
    // decides.
    return {};
}

bool containsAudioDevice(const QList<QAudioDevice>& devices, const QByteArray& id)
{
    return std::any_of(
        devices.begin(), devices.end(), [&](const QAudioDevice& device) { return device.id() == id; });
}

} // namespace parlor
