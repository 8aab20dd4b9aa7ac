#include "ChildProcessSignals.h"

#include <cerrno>
#include <cstdarg>
#include <dlfcn.h>
#include <mutex>
#include <pthread.h>
#include <spawn.h>
#include <unistd.h>

// The exec family and posix_spawn of the C library, as the program's own: every library of the
// process (also one loaded at run time) calls these. They unblock the termination signals in the
// new program's blocked set and go on to the C library's function, found once at load, before any
// child exists (looking a symbol up in a child of a threaded process may wait on a lock that no
// thread of the child will ever release).

namespace
{

using ExecveFunction = int (*)(const char*, char* const[], char* const[]);
using ExecvFunction = int (*)(const char*, char* const[]);
using FexecveFunction = int (*)(int, char* const[], char* const[]);
using ExecveatFunction = int (*)(int, const char*, char* const[], char* const[], int);
using SpawnFunction = int (*)(pid_t*, const char*, const posix_spawn_file_actions_t*,
    const posix_spawnattr_t*, char* const[], char* const[]);

struct LibraryFunctions {
    ExecveFunction execve = nullptr;
    ExecvFunction execv = nullptr;
    ExecvFunction execvp = nullptr;
    ExecveFunction execvpe = nullptr;
    FexecveFunction fexecve = nullptr;
    ExecveatFunction execveat = nullptr;
    SpawnFunction posixSpawn = nullptr;
    SpawnFunction posixSpawnp = nullptr;

    LibraryFunctions()
    {
        find(execve, "execve");
        find(execv, "execv");
        find(execvp, "execvp");
        find(execvpe, "execvpe");
        find(fexecve, "fexecve");
        find(execveat, "execveat");
        find(posixSpawn, "posix_spawn");
        find(posixSpawnp, "posix_spawnp");
    }

    template <typename Function> static void find(Function& function, const char* name)
    {
        function = reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
    }
};

const LibraryFunctions& library()
{
    static const LibraryFunctions functions;
    return functions;
}

// Found while the program loads, whatever calls first.
[[maybe_unused]] const LibraryFunctions& foundAtLoad = library();

// The termination signals leave the calling thread's blocked set until the exec returns, which it
// does only when it failed (the process, or the child that called it, goes on).
class UnblockedForExec
{
public:
    UnblockedForExec()
    {
        const sigset_t set = parlor::terminationSignalSet();
        pthread_sigmask(SIG_UNBLOCK, &set, &m_previous);
    }
    ~UnblockedForExec()
    {
        const int saved = errno;
        pthread_sigmask(SIG_SETMASK, &m_previous, nullptr);
        errno = saved;
    }
    UnblockedForExec(const UnblockedForExec&) = delete;
    UnblockedForExec& operator=(const UnblockedForExec&) = delete;

private:
    sigset_t m_previous;
};

template <typename Function, typename... Arguments>
int execUnblocked(Function function, Arguments... arguments)
{
    if (!function) {
        errno = ENOSYS;
        return -1;
    }
    const UnblockedForExec unblocked;
    return function(arguments...);
}

// The arguments of an execl-style call after the first, up to their terminating null pointer;
// then the first and those into `into`, of `count` + 2 places.
// execl's list as an argv on this stack: `first`, then `arguments` up to their null pointer. `exec`
// gets the argv and the list read past that pointer (execle's environment comes next).
template <class Exec> int execWithArgumentList(const char* first, va_list arguments, Exec exec)
{
    va_list counting;
    va_copy(counting, arguments);
    int count = 0;
    while (va_arg(counting, char*) != nullptr)
        ++count;
    va_end(counting);
    char* argv[count + 2];
    argv[0] = const_cast<char*>(first);
    for (int i = 1; i <= count; ++i)
        argv[i] = va_arg(arguments, char*);
    argv[count + 1] = va_arg(arguments, char*); // the null pointer
    return exec(argv, arguments);
}

// The attributes of a spawn, with the termination signals out of the child's blocked set: the
// caller's own set for the child when it named one, else the calling thread's. The attribute
// object holds no resources (copying it is how the C library's own spawn reads it).
posix_spawnattr_t withTerminationSignalsUnblocked(const posix_spawnattr_t* given)
{
    posix_spawnattr_t attributes;
    if (given)
        attributes = *given;
    else
        posix_spawnattr_init(&attributes);
    short flags = 0;
    posix_spawnattr_getflags(&attributes, &flags);
    sigset_t blocked;
    if (flags & POSIX_SPAWN_SETSIGMASK)
        posix_spawnattr_getsigmask(&attributes, &blocked);
    else
        pthread_sigmask(SIG_BLOCK, nullptr, &blocked);
    for (const int number : parlor::terminationSignals)
        sigdelset(&blocked, number);
    posix_spawnattr_setsigmask(&attributes, &blocked);
    posix_spawnattr_setflags(&attributes, short(flags | POSIX_SPAWN_SETSIGMASK));
    return attributes;
}

int spawnUnblocked(SpawnFunction function, pid_t* pid, const char* path,
    const posix_spawn_file_actions_t* actions, const posix_spawnattr_t* given, char* const argv[],
    char* const envp[])
{
    if (!function)
        return ENOSYS;
    const posix_spawnattr_t attributes = withTerminationSignalsUnblocked(given);
    return function(pid, path, actions, &attributes, argv, envp);
}

void unblockInChild()
{
    const sigset_t set = parlor::terminationSignalSet();
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
}

} // namespace

extern "C" {

__attribute__((visibility("default"))) int execve(
    const char* path, char* const argv[], char* const envp[]) noexcept
{
    return execUnblocked(library().execve, path, argv, envp);
}

__attribute__((visibility("default"))) int execv(const char* path, char* const argv[]) noexcept
{
    return execUnblocked(library().execv, path, argv);
}

__attribute__((visibility("default"))) int execvp(const char* file, char* const argv[]) noexcept
{
    return execUnblocked(library().execvp, file, argv);
}

__attribute__((visibility("default"))) int execvpe(
    const char* file, char* const argv[], char* const envp[]) noexcept
{
    return execUnblocked(library().execvpe, file, argv, envp);
}

__attribute__((visibility("default"))) int fexecve(int fd, char* const argv[], char* const envp[]) noexcept
{
    return execUnblocked(library().fexecve, fd, argv, envp);
}

__attribute__((visibility("default"))) int execveat(
    int dirfd, const char* path, char* const argv[], char* const envp[], int flags) noexcept
{
    return execUnblocked(library().execveat, dirfd, path, argv, envp, flags);
}

__attribute__((visibility("default"))) int execl(const char* path, const char* first, ...) noexcept
{
    va_list arguments;
    va_start(arguments, first);
    const int result
        = execWithArgumentList(first, arguments, [path](char** argv, va_list) { return execv(path, argv); });
    va_end(arguments);
    return result;
}

__attribute__((visibility("default"))) int execlp(const char* file, const char* first, ...) noexcept
{
    va_list arguments;
    va_start(arguments, first);
    const int result
        = execWithArgumentList(first, arguments, [file](char** argv, va_list) { return execvp(file, argv); });
    va_end(arguments);
    return result;
}

__attribute__((visibility("default"))) int execle(const char* path, const char* first, ...) noexcept
{
    va_list arguments;
    va_start(arguments, first);
    const int result = execWithArgumentList(first, arguments,
        [path](char** argv, va_list rest) { return execve(path, argv, va_arg(rest, char* const*)); });
    va_end(arguments);
    return result;
}

__attribute__((visibility("default"))) int posix_spawn(pid_t* pid, const char* path,
    const posix_spawn_file_actions_t* actions, const posix_spawnattr_t* attributes, char* const argv[],
    char* const envp[])
{
    return spawnUnblocked(library().posixSpawn, pid, path, actions, attributes, argv, envp);
}

__attribute__((visibility("default"))) int posix_spawnp(pid_t* pid, const char* file,
    const posix_spawn_file_actions_t* actions, const posix_spawnattr_t* attributes, char* const argv[],
    char* const envp[])
{
    return spawnUnblocked(library().posixSpawnp, pid, file, actions, attributes, argv, envp);
}

} // extern "C"

namespace parlor
{

sigset_t terminationSignalSet()
{
    sigset_t set;
    sigemptyset(&set);
    for (const int number : terminationSignals)
        sigaddset(&set, number);
    return set;
}

void unblockTerminationSignalsInChildren()
{
    static std::once_flag registered;
    std::call_once(registered, [] { pthread_atfork(nullptr, nullptr, unblockInChild); });
}

} // namespace parlor
