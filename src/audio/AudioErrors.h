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

// The call's audio could not start because this computer offers no microphone at all: the one
// failure of the engine that the call says as such.
inline constexpr char noMicrophoneKey[] = "Call_NoMicrophone";
inline ParlorError noMicrophoneError()
{
    return ParlorError(
        QString::fromLatin1(noMicrophoneKey), QStringLiteral("Parlorvine.VoiceCall 1: no microphone"));
}

// Errors of system-audio playback: code 1, shown to the user as "error.opus_decoder"; `detail`
// is for the diagnostic log.
inline ParlorError systemAudioError(const QString& detail)
{
    return ParlorError(
        QStringLiteral("error.opus_decoder"), QStringLiteral("Parlorvine.SystemAudio 1: ") + detail);
}

// System-audio playback could not start because this computer offers no audio output at all.
inline ParlorError noAudioOutputError()
{
    return ParlorError(
        QStringLiteral("error.no_audio_output"), QStringLiteral("Parlorvine.SystemAudio 1: no audio output"));
}

} // namespace parlor
