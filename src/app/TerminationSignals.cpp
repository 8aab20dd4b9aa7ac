#include "TerminationSignals.h"

#include "diagnostics/ViewerDiagnosticLog.h"
#include "model/ViewerModel.h"

#include <QSocketNotifier>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace parlor
{

namespace
{

constexpr int handledSignals[] = { SIGTERM, SIGINT, SIGHUP };

// Written by the handler, read by the main loop.
int signalPipe[2] = { -1, -1 };
std::atomic<int> signalsReceived { 0 };

void setAction(void (*handler)(int))
{
    struct sigaction action = {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    // While one of them is handled, the others wait: a second signal then meets the default
    // action the handler put back.
    for (const int number : handledSignals)
        sigaddset(&action.sa_mask, number);
    action.sa_flags = SA_RESTART;
    for (const int number : handledSignals)
        sigaction(number, &action, nullptr);
}

// Whether a handled signal other than `number` is pending (sigpending is async-signal-safe).
bool anotherWaits(int number)
{
    sigset_t pending;
    if (sigpending(&pending) != 0)
        return false;
    for (const int other : handledSignals)
        if (other != number && sigismember(&pending, other) == 1)
            return true;
    return false;
}

// Async-signal-safe only: sigaction, sigpending, write, raise.
extern "C" void onTerminationSignal(int number)
{
    const int savedErrno = errno;
    setAction(SIG_DFL);
    if (signalsReceived.fetch_add(1) > 0) {
        // A second one that raced the first on another thread: it takes its default action as
        // soon as this handler returns (the signal is blocked until then).
        raise(number);
    } else if (!anotherWaits(number)) {
        const unsigned char byte = static_cast<unsigned char>(number);
        [[maybe_unused]] const ssize_t written = write(signalPipe[1], &byte, 1);
    }
    // Else a second one came with it (both sent while the program was stopped) and ends the
    // program as soon as this handler returns: the leave is not started, since another thread
    // could send the far side a leave that no orderly close follows.
    errno = savedErrno;
}

} // namespace

TerminationSignals::TerminationSignals(QObject* parent)
    : QObject(parent)
{
    Q_ASSERT(signalPipe[0] < 0);
    if (pipe2(signalPipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        diagLog(QStringLiteral("SESSION"), QStringLiteral("termination_pipe_failed errno=%1").arg(errno));
        return;
    }
    m_notifier = std::make_unique<QSocketNotifier>(signalPipe[0], QSocketNotifier::Read);
    connect(m_notifier.get(), &QSocketNotifier::activated, this, &TerminationSignals::readPipe);
    signalsReceived = 0;
    setAction(onTerminationSignal);
}

TerminationSignals::~TerminationSignals()
{
    if (!m_notifier)
        return;
    setAction(SIG_DFL);
    m_notifier.reset();
    close(signalPipe[0]);
    close(signalPipe[1]);
    signalPipe[0] = signalPipe[1] = -1;
}

void TerminationSignals::readPipe()
{
    unsigned char byte = 0;
    while (read(signalPipe[0], &byte, 1) == 1)
        emit terminationRequested(byte);
}

void leaveAndQuitOnTermination(TerminationSignals& termination, ViewerModel& model)
{
    QObject::connect(&termination, &TerminationSignals::terminationRequested, &model, [&model](int number) {
        diagLog(QStringLiteral("SESSION"), QStringLiteral("termination_signal signal=%1").arg(number));
        model.leaveAndQuit();
    });
}

} // namespace parlor
