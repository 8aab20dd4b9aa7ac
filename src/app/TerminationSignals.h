#pragma once

#include <QObject>

#include <atomic>
#include <memory>
#include <thread>

class QSocketNotifier;

namespace parlor
{

class ViewerModel;

// SIGTERM, SIGINT and SIGHUP (a logout, `kill`, Ctrl+C in a terminal) as a Qt signal on the main
// thread. One thread of its own waits for them; a second one ends the program at once, whatever
// the first one's clean-up is still doing, and so do two that come together. For that every
// thread must block them: `blockInEveryThread` is called first thing in main, before any thread
// is made (threads inherit it; the programs the process starts do not, see ChildProcessSignals.h).
// One object per process.
class TerminationSignals final : public QObject
{
    Q_OBJECT

public:
    static void blockInEveryThread();

    explicit TerminationSignals(QObject* parent = nullptr);
    ~TerminationSignals() override;

Q_SIGNALS:
    void terminationRequested(int signalNumber);

private:
    void waitForSignals();
    void readPipe();

    int m_pipe[2] = { -1, -1 }; // written by the waiting thread, read by the main loop
    std::unique_ptr<QSocketNotifier> m_notifier;
    std::atomic<bool> m_stopping { false };
    std::thread m_waiter;
};

// The first termination signal leaves the model's session as closing the window does (the
// leave, a recording saved) and then quits.
void leaveAndQuitOnTermination(TerminationSignals& termination, ViewerModel& model);

} // namespace parlor
