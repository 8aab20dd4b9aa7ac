#include "core/Clock.h"

#include "core/Uptime.h"

#include <QPointer>
#include <QTimer>

#include <cmath>

namespace parlor
{

namespace
{

class SystemClockTimer final : public ClockTimer
{
public:
    SystemClockTimer(double seconds, std::function<void()> fire)
        : m_timer(new QTimer)
    {
        m_timer->setSingleShot(true);
        // Coarse timers may fire up to 5 % late, which would stretch a 300 s retry by 15 s.
        m_timer->setTimerType(Qt::PreciseTimer);
        QObject::connect(m_timer, &QTimer::timeout, m_timer, std::move(fire));
        const double ms = std::ceil(std::max(0.0, seconds) * 1000.0);
        m_timer->start(int(std::min(ms, double(std::numeric_limits<int>::max()))));
    }

    ~SystemClockTimer() override
    {
        // The handle may be dropped by the very call its timer is running; deleting the QTimer
        // in its own timeout emission is not allowed, so it goes later.
        if (m_timer) {
            m_timer->stop();
            m_timer->deleteLater();
        }
    }

private:
    QPointer<QTimer> m_timer;
};

class SystemClock final : public Clock
{
public:
    double uptimeSeconds() const override { return parlor::uptimeSeconds(); }

    std::unique_ptr<ClockTimer> schedule(double seconds, std::function<void()> fire) override
    {
        return std::make_unique<SystemClockTimer>(seconds, std::move(fire));
    }
};

} // namespace

Clock& Clock::system()
{
    static auto* clock = new SystemClock;
    return *clock;
}

} // namespace parlor
