#include "engine/os/process_runner.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <string_view>
#include <thread>

#include "engine/os/stop_signal.h"

extern char** environ;

namespace tolvin {

namespace {

std::vector<char*> ArgumentVector(const std::string& program,
                                  const std::vector<std::string>& args) {
    std::vector<char*> argv;
    argv.reserve(args.size() + 2);
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    return argv;
}

// Owns the spawn attributes and file actions for one start.
class SpawnSetup {
public:
    SpawnSetup() {
        posix_spawn_file_actions_init(&actions_);
        posix_spawnattr_init(&attributes_);
    }
    ~SpawnSetup() {
        posix_spawn_file_actions_destroy(&actions_);
        posix_spawnattr_destroy(&attributes_);
    }
    SpawnSetup(const SpawnSetup&) = delete;
    SpawnSetup& operator=(const SpawnSetup&) = delete;

    posix_spawn_file_actions_t actions_;
    posix_spawnattr_t attributes_;
};

pid_t Spawn(const std::string& program, const std::vector<std::string>& args, SpawnSetup& setup,
            short flags) {
    // A child starts with no blocked signals and the default handling of the ones a caller
    // may have taken over (the command line waits for INT and TERM on a thread of its own).
    sigset_t none;
    sigemptyset(&none);
    sigset_t defaults;
    sigemptyset(&defaults);
    for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) sigaddset(&defaults, signal);
    posix_spawnattr_setsigmask(&setup.attributes_, &none);
    posix_spawnattr_setsigdefault(&setup.attributes_, &defaults);
    posix_spawnattr_setflags(&setup.attributes_, static_cast<short>(flags | POSIX_SPAWN_SETSIGMASK |
                                                                    POSIX_SPAWN_SETSIGDEF));
    auto argv = ArgumentVector(program, args);
    pid_t pid = 0;
    int rc = posix_spawnp(&pid, program.c_str(), &setup.actions_, &setup.attributes_, argv.data(),
                          environ);
    return rc == 0 ? pid : -1;
}

// The file a bare program name stands for, looked up on PATH before the child exists: the
// child may only make async-signal-safe calls, and an empty PATH element (the current
// folder) is skipped, so a file of the user's folder is never taken for the archiver.
std::string ResolveProgram(const std::string& program) {
    if (program.empty()) return {};
    if (program.find('/') != std::string::npos) return program;
    const char* path = std::getenv("PATH");
    std::string_view folders = path ? path : "/usr/local/bin:/usr/bin:/bin";
    while (true) {
        const size_t colon = folders.find(':');
        const std::string_view folder = folders.substr(0, colon);
        if (!folder.empty()) {
            std::string candidate = std::string(folder) + "/" + program;
            struct stat info {};
            if (::stat(candidate.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
                ::access(candidate.c_str(), X_OK) == 0) {
                return candidate;
            }
        }
        if (colon == std::string_view::npos) return {};
        folders.remove_prefix(colon + 1);
    }
}

// Everything a child needs, made before the fork, and the fork itself. The child ends with
// the thread that started it (PR_SET_PDEATHSIG): an archiver must not go on writing a package
// for a program that was killed. posix_spawn cannot ask for that, hence fork and exec.
class ChildSetup {
public:
    ChildSetup(const std::string& program, const std::vector<std::string>& args,
               const std::string& workingFolder, int stdoutFd, int stderrFd,
               const std::vector<std::string>& environment)
        : program_(program),
          workingFolder_(workingFolder),
          stdoutFd_(stdoutFd),
          stderrFd_(stderrFd),
          environment_(environment) {
        argv_ = ArgumentVector(program_, args);
        // Built here: the child may not allocate.
        for (char** at = environ; *at != nullptr; ++at) {
            const std::string_view setting(*at);
            const std::string_view name = setting.substr(0, setting.find('=') + 1);
            const bool replaced =
                std::any_of(environment_.begin(), environment_.end(),
                            [name](const std::string& own) { return own.rfind(name, 0) == 0; });
            if (!replaced) envp_.push_back(*at);
        }
        for (auto& own : environment_) envp_.push_back(own.data());
        envp_.push_back(nullptr);
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) == 0) {
            errorRead_ = fds[0];
            errorWrite_ = fds[1];
        }
    }
    ~ChildSetup() {
        if (errorRead_ >= 0) ::close(errorRead_);
        if (errorWrite_ >= 0) ::close(errorWrite_);
    }
    ChildSetup(const ChildSetup&) = delete;
    ChildSetup& operator=(const ChildSetup&) = delete;

    bool Ready() const { return errorRead_ >= 0; }
    bool ExecSucceeded() const { return execSucceeded_; }

    // The child's pid, in a process group of its own so a stop ends everything it started;
    // -1 when no child could be made.
    pid_t Start() {
        const pid_t parent = ::getpid();
        const pid_t pid = ::fork();
        if (pid == 0) RunChild(parent);
        if (pid < 0) return -1;
        // Also here, so the group exists before anyone signals it.
        ::setpgid(pid, pid);
        ::close(errorWrite_);
        errorWrite_ = -1;
        int childErrno = 0;
        ssize_t got;
        do {
            got = ::read(errorRead_, &childErrno, sizeof childErrno);
        } while (got < 0 && errno == EINTR);
        // The pipe closes on exec; an errno arrives only when the exec failed.
        execSucceeded_ = got == 0;
        return pid;
    }

private:
    [[noreturn]] void Fail() {
        const int error = errno;
        [[maybe_unused]] const ssize_t n = ::write(errorWrite_, &error, sizeof error);
        ::_exit(127);
    }

    static bool OpenNullAs(int fd, int flags) {
        const int null = ::open("/dev/null", flags);
        if (null < 0) return false;
        if (null == fd) return true;
        const bool ok = ::dup2(null, fd) == fd;
        ::close(null);
        return ok;
    }

    // Only async-signal-safe calls from here on: other threads of the parent may have held
    // locks at the moment of the fork.
    [[noreturn]] void RunChild(pid_t parent) {
        ::setpgid(0, 0);
        if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) Fail();
        // The parent may have died before the line above took effect.
        if (::getppid() != parent) ::_exit(127);
        // No blocked signals, and the default handling of those a caller may have taken over
        // (the command line waits for INT and TERM on a thread of its own).
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        struct sigaction defaults {};
        defaults.sa_handler = SIG_DFL;
        for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGPIPE})
            ::sigaction(signal, &defaults, nullptr);
        if (!OpenNullAs(STDIN_FILENO, O_RDONLY)) Fail();
        if (stdoutFd_ >= 0) {
            if (::dup2(stdoutFd_, STDOUT_FILENO) != STDOUT_FILENO) Fail();
        } else if (!OpenNullAs(STDOUT_FILENO, O_WRONLY)) {
            Fail();
        }
        if (stderrFd_ >= 0) {
            if (::dup2(stderrFd_, STDERR_FILENO) != STDERR_FILENO) Fail();
        } else if (!OpenNullAs(STDERR_FILENO, O_WRONLY)) {
            Fail();
        }
        if (!workingFolder_.empty() && ::chdir(workingFolder_.c_str()) != 0) Fail();
        ::execve(program_.c_str(), argv_.data(), envp_.data());
        Fail();
    }

    std::string program_;
    std::string workingFolder_;
    int stdoutFd_;
    int stderrFd_;
    std::vector<char*> argv_;
    std::vector<std::string> environment_;
    std::vector<char*> envp_;
    int errorRead_ = -1;
    int errorWrite_ = -1;
    bool execSucceeded_ = false;
};

// Waits for the child's end without reaping it: until it is reaped its pid cannot be reused,
// so a stop that comes in meanwhile can never hit another process.
void WaitForEnd(pid_t pid) {
    siginfo_t info{};
    while (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) < 0) {
        if (errno != EINTR) return;
    }
}

int Reap(pid_t pid) {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return -1;
    }
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return -1;
}

// Both ends of a pipe the child writes to (its stdout or stderr), closed when the run is over. Both
// are close-on-exec, so no other child started meanwhile keeps a copy that would hold the pipe
// open.
class ChildPipe {
public:
    ChildPipe() = default;
    ~ChildPipe() {
        CloseWriteEnd();
        CloseReadEnd();
    }
    ChildPipe(const ChildPipe&) = delete;
    ChildPipe& operator=(const ChildPipe&) = delete;

    bool Open() {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0) return false;
        read_ = fds[0];
        write_ = fds[1];
        return true;
    }
    int ReadEnd() const { return read_; }
    int WriteEnd() const { return write_; }
    // Once the child has its copy; the pipe then ends when the child's side closes.
    void CloseWriteEnd() {
        if (write_ >= 0) ::close(write_);
        write_ = -1;
    }
    // When reading has ended: a child still writing then fails instead of blocking for good.
    void CloseReadEnd() {
        if (read_ >= 0) ::close(read_);
        read_ = -1;
    }

private:
    int read_ = -1;
    int write_ = -1;
};

bool HasEnded(pid_t pid) {
    siginfo_t info{};
    return waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
           info.si_pid == pid;
}

// Keeps the end of a stream: the last kErrorTailBytes bytes.
void KeepTail(std::string& tail, std::string_view bytes) {
    tail.append(bytes);
    if (tail.size() > kErrorTailBytes) tail.erase(0, tail.size() - kErrorTailBytes);
}

// Hands everything the child writes to stdout to onStdout, and keeps the end of its stderr,
// until both pipes close, or until the child has ended and what it wrote is read: a helper it
// left running may hold a pipe open for as long as it likes. A stop kills the child, so
// reading ends then too. A pipe of -1 is not read.
void ReadUntilClosed(int outFd, int errFd, pid_t pid,
                     const std::function<void(std::string_view)>& onStdout, std::string& errorTail,
                     StopSignal* stop) {
    std::array<char, 64 * 1024> buffer;
    bool draining = false;
    pollfd watch[2] = {{outFd, POLLIN, 0}, {errFd, POLLIN, 0}};
    for (;;) {
        if (stop && stop->StopRequested()) return;
        if (watch[0].fd < 0 && watch[1].fd < 0) return;
        const int ready = ::poll(watch, 2, draining ? 0 : 100);
        if (ready < 0 && errno != EINTR) return;
        if (ready == 0) {
            if (draining) return;
            // Once it has ended, nothing more can come from the child itself.
            draining = HasEnded(pid);
            continue;
        }
        if (ready < 0) continue;
        for (int i = 0; i < 2; ++i) {
            if (watch[i].fd < 0 || watch[i].revents == 0) continue;
            const ssize_t got = ::read(watch[i].fd, buffer.data(), buffer.size());
            if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
            if (got <= 0) {
                watch[i].fd = -1;  // closed: poll skips a negative descriptor
                continue;
            }
            const std::string_view bytes(buffer.data(), static_cast<size_t>(got));
            if (i == 0) {
                onStdout(bytes);
            } else {
                KeepTail(errorTail, bytes);
            }
        }
    }
}

}  // namespace

RunResult RunAndWait(const RunRequest& request) {
    RunResult result;
    if (request.Stop && request.Stop->StopRequested()) {
        result.Stopped = true;
        return result;
    }
    const std::string program = ResolveProgram(request.Program);
    if (program.empty()) return result;
    ChildPipe pipe;
    if (request.OnStdout && !pipe.Open()) return result;
    ChildPipe errors;
    if (!errors.Open()) return result;
    ChildSetup setup(program, request.Arguments, request.WorkingFolder,
                     request.OnStdout ? pipe.WriteEnd() : -1, errors.WriteEnd(),
                     request.Environment);
    if (!setup.Ready()) return result;

    const pid_t pid = setup.Start();
    pipe.CloseWriteEnd();
    errors.CloseWriteEnd();
    if (pid < 0) return result;
    if (request.Stop && !request.Stop->AttachChild(pid)) {
        ::kill(-pid, SIGKILL);
    }
    ReadUntilClosed(request.OnStdout ? pipe.ReadEnd() : -1, errors.ReadEnd(), pid, request.OnStdout,
                    result.ErrorTail, request.Stop);
    pipe.CloseReadEnd();
    errors.CloseReadEnd();
    WaitForEnd(pid);
    if (request.Stop) request.Stop->DetachChild();
    const int exitCode = Reap(pid);

    result.Started = setup.ExecSucceeded();
    result.ExitCode = exitCode;
    result.Stopped = request.Stop && request.Stop->StopRequested();
    return result;
}

bool StartDetached(const std::string& program, const std::vector<std::string>& arguments) {
    SpawnSetup setup;
    posix_spawn_file_actions_addopen(&setup.actions_, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    pid_t pid = Spawn(program, arguments, setup, POSIX_SPAWN_SETSID);
    if (pid < 0) return false;
    // Reap it in the background so it never lingers as a zombie while we still run.
    std::thread([pid] { waitpid(pid, nullptr, 0); }).detach();
    return true;
}

}  // namespace tolvin
