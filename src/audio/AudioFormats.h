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

} // namespace parlor
