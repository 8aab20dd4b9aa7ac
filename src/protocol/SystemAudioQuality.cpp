/*
 * Maps each system-audio quality to its wire text and back. The reverse lookup runs through raw(),
 * so the texts are spelled in one switch only.
 */
#include "protocol/SystemAudioQuality.h"

namespace parlor
{

QLatin1StringView raw(SystemAudioQuality quality)
{
    switch (quality) {
    case SystemAudioQuality::dataSaver:
        return QLatin1StringView("data_saver");
    case SystemAudioQuality::automatic:
        return QLatin1StringView("automatic");
    case SystemAudioQuality::high:
        return QLatin1StringView("high");
    case SystemAudioQuality::maximum:
        return QLatin1StringView("maximum");
    }
    return QLatin1StringView();
}

std::optional<SystemAudioQuality> systemAudioQualityFromRaw(QStringView text)
{
    // A quality missing from this array would not be recognised here, even if raw() had a text for
    // it.
    for (const SystemAudioQuality quality : kAllSystemAudioQualities) {
        if (text == raw(quality)) {
            return quality;
        }
    }
    return std::nullopt;
}

} // namespace parlor
