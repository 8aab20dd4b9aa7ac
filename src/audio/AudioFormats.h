#pragma once

#include <QAudioDevice>
#include <QAudioFormat>
#include <QByteArray>
#include <QList>

namespace parlor
{

// 48 kHz 32-bit float, interleaved when `channels` is 2: the one format every player and the
// capture use, so the sound server does any conversion.
QAudioFormat floatFormat48k(int channels);

// The device of that id among `devices`, the default one when the id is empty; null when absent.
QAudioDevice findAudioDevice(
    const QList<QAudioDevice>& devices, const QAudioDevice& fallback, const QByteArray& id);

// Whether a device of that id is among `devices`.
bool containsAudioDevice(const QList<QAudioDevice>& devices, const QByteArray& id);

// How often a player looks whether its device is still there. Qt 6.4 updates its device lists
// when the sound server removes a device but does not always say so (audioInputsChanged stays
// silent for a removed PulseAudio source), so the list is read again instead of awaited.
inline constexpr int deviceCheckIntervalMs = 500;

} // namespace parlor
