#pragma once

#include <csignal>

namespace parlor
{

// SIGTERM, SIGINT and SIGHUP: the signals every thread of the program blocks for the one thread
// that takes them (TerminationSignals).
inline constexpr int terminationSignals[] = { SIGTERM, SIGINT, SIGHUP };
sigset_t terminationSignalSet();

// Every program the process starts, whoever starts it, starts with the termination signals
// unblocked. A child inherits the blocked set of the thread that made it, and with these blocked
// a helper a library starts (a bus daemon, a keyring) ignores `kill` and outlives the program.
//
// Three ways in, since none of them alone sees every child: a fork handler for children that run
// on without a new program (fork() runs it in the child), the exec family defined in the program
// itself (the libraries' calls reach these before the C library's: a child made by clone or
// vfork, as Qt's QProcess makes them, runs no fork handler), and posix_spawn with the signals
// taken out of the child's blocked set (the C library execs inside it where nothing else
// reaches). Called by TerminationSignals::blockInEveryThread; more calls do nothing.
//
// Not covered: system() and popen(), whose children the C library starts inside itself.
void unblockTerminationSignalsInChildren();

} // namespace parlor
