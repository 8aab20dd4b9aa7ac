#pragma once

#include <vector>

namespace parlor
{

// Where decoded audio goes: the sound server in the program, something silent in tests of the
// layers above. Used on the main thread.
class PcmOutput
{
public:
    virtual ~PcmOutput() = default;

    // One buffer of interleaved 32-bit float samples at 48 kHz; false when the output's limit
    // dropped it.
    virtual bool play(std::vector<float> samples) = 0;
    // Buffers handed in and not yet taken by the device.
    virtual int waitingBuffers() const = 0;
    // Empties what waits (the device keeps what it already took).
    virtual void flush() = 0;
    // True once the output failed for good (its stream broke, its device went away): nothing
    // handed in from then on is heard.
    virtual bool hasFailed() const { return false; }
};

} // namespace parlor
