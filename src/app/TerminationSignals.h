#pragma once

#include <QObject>

#include <memory>

class QSocketNotifier;

namespace parlor
{

class ViewerModel;

// SIGTERM, SIGINT and SIGHUP (a logout, `kill`, Ctrl+C in a terminal) as a Qt signal on the main
// thread. The handler itself only writes the signal's number into a pipe, which the main loop
// reads; it also gives the three signals their default action back, so that a second one ends
// the program at once, whatever the first one's clean-up is still doing. One object per process.
class TerminationSignals final : public QObject
{
    Q_OBJECT

public:
    explicit TerminationSignals(QObject* parent = nullptr);
    ~TerminationSignals() override;

Q_SIGNALS:
    void terminationRequested(int signalNumber);

private:
    void readPipe();

    std::unique_ptr<QSocketNotifier> m_notifier;
};

// The first termination signal leaves the model's session as closing the window does (the
// leave, a recording saved) and then quits.
void leaveAndQuitOnTermination(TerminationSignals& termination, ViewerModel& model);

} // namespace parlor
