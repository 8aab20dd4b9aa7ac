#include "TerminationSignals.h"

#include "ChildProcessSignals.h"

#include "diagnostics/ViewerDiagnosticLog.h"
#include "model/ViewerModel.h"

#include <QSocketNotifier>

#include <cerrno>
#include <csignal>
#include <ctime>
#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

namespace parlor
{

namespace
{

// Takes the signal's default action (the end of the program) from the thread that waits.
[[noreturn]] void endAt(int number)
{
    signal(number, SIG_DFL);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, number);
    pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
    raise(number);
    _exit(128 + number); // not reached: the default action ends the program
}

} // namespace

void TerminationSignals::blockInEveryThread()
{
    // Not in the programs it starts: there nothing would take them.
    unblockTerminationSignalsInChildren();
    const sigset_t set = terminationSignalSet();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

TerminationSignals::TerminationSignals(QObject* parent)
    : QObject(parent)
{
    if (pipe2(m_pipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        diagLog(QStringLiteral("SESSION"), QStringLiteral("termination_pipe_failed errno=%1").arg(errno));
        m_pipe[0] = m_pipe[1] = -1;
        return;
    }
    m_notifier = std::make_unique<QSocketNotifier>(m_pipe[0], QSocketNotifier::Read);
    connect(m_notifier.get(), &QSocketNotifier::activated, this, &TerminationSignals::readPipe);
    m_waiter = std::thread([this] { waitForSignals(); });
}

TerminationSignals::~TerminationSignals()
{
    if (m_waiter.joinable()) {
        m_stopping = true;
        pthread_kill(m_waiter.native_handle(), SIGTERM);
        m_waiter.join();
    }
    m_notifier.reset();
    if (m_pipe[0] >= 0) {
        close(m_pipe[0]);
        close(m_pipe[1]);
    }
    // A signal that comes while the program ends takes its default action again.
    const sigset_t set = terminationSignalSet();
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
}

void TerminationSignals::waitForSignals()
{
    // Every thread of the program blocks the three signals (`blockInEveryThread` at the start of
    // main), so this one alone takes them, one after the other: two sent together (while the
    // program was stopped) are both seen here, which no handler running on whichever thread the
    // system chose could tell.
    const sigset_t set = terminationSignalSet();
    bool first = true;
    for (;;) {
        const int number = sigwaitinfo(&set, nullptr);
        if (number < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        if (m_stopping)
            return;
        if (!first)
            endAt(number); // the second one ends the program, whatever the first one still does
        first = false;
        // A second one sent with it ends the program before the leave starts: the far side would
        // hear a leave that no orderly close follows.
        const timespec now {};
        const int another = sigtimedwait(&set, nullptr, &now);
        if (another > 0)
            endAt(another);
        const unsigned char byte = static_cast<unsigned char>(number);
        [[maybe_unused]] const ssize_t written = write(m_pipe[1], &byte, 1);
    }
}

void TerminationSignals::readPipe()
{
    unsigned char byte = 0;
    while (read(m_pipe[0], &byte, 1) == 1)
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
