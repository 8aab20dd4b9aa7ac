#pragma once

#include "audio/AudioModule.h"
#include "core/Clock.h"

#include <functional>
#include <memory>

namespace parlor
{

// The chime that calls the technician back when the remote side connects while the program is
// in the background: it plays once, and every 3.6 s again for as long as the program stays
// inactive. Without a sound (the resource is missing or unreadable) every call still works and
// nothing is heard.
class ConnectionAlertPlayer
{
public:
    static constexpr double repeatIntervalSeconds = 3.6;
    static constexpr const char* resourcePath = ":/sounds/ConnectionChime.wav";

    ConnectionAlertPlayer(
        Clock& clock, std::unique_ptr<AlertSound> sound, std::function<bool()> isApplicationActive);

    // The chime of the application's resources through Qt Multimedia; nothing (logged
    // "resource_missing" or "initialize_failed") when it cannot be had.
    static std::unique_ptr<AlertSound> loadBundledSound();

    void startConnectionChime();
    void stopConnectionChime();

    bool hasSound() const { return m_sound != nullptr; }
    bool isRepeating() const { return m_repeat != nullptr; }

private:
    void scheduleRepeat();

    Clock& m_clock;
    std::unique_ptr<AlertSound> m_sound;
    std::function<bool()> m_isApplicationActive;
    std::unique_ptr<ClockTimer> m_repeat;
};

} // namespace parlor
