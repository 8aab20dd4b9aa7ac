#pragma once

#include "core/ParlorError.h"

namespace parlor
{

// Errors of the call's audio engine: one kind, code 1, with no text of their own for the user
// (the call shows "Call_AudioError"). `detail` says what failed, for the diagnostic log.
inline ParlorError voiceCallError(const QString& detail)
{
    return ParlorError(
        QStringLiteral("Parlorvine.VoiceCall"), QStringLiteral("Parlorvine.VoiceCall 1: ") + detail);
}

// Errors of system-audio playback: code 1, shown to the user as "error.opus_decoder".
inline ParlorError systemAudioError(const QString& detail)
{
    return ParlorError(
        QStringLiteral("error.opus_decoder"), QStringLiteral("Parlorvine.SystemAudio 1: ") + detail);
}

} // namespace parlor
