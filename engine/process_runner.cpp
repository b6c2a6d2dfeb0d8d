#include "engine/process_runner.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <thread>

#include "engine/stop_signal.h"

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

// Both ends of the child's stdout pipe, closed when the run is over. Both are close-on-exec,
// so no other child started meanwhile keeps a copy that would hold the pipe open.
class StdoutPipe {
public:
    StdoutPipe() = default;
    ~StdoutPipe() {
        CloseWriteEnd();
        CloseReadEnd();
    }
    StdoutPipe(const StdoutPipe&) = delete;
    StdoutPipe& operator=(const StdoutPipe&) = delete;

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

// Hands everything the child writes to onStdout until its end of the pipe closes, or until
// the child has ended and what it wrote is read: a helper it left running may hold the pipe
// open for as long as it likes. A stop kills the child, so reading ends then too.
void ReadUntilClosed(int fd, pid_t pid, const std::function<void(std::string_view)>& onStdout,
                     StopSignal* stop) {
    std::array<char, 64 * 1024> buffer;
    bool draining = false;
    for (;;) {
        if (stop && stop->StopRequested()) return;
        pollfd watch{fd, POLLIN, 0};
        const int ready = ::poll(&watch, 1, draining ? 0 : 100);
        if (ready < 0 && errno != EINTR) return;
        if (ready == 0) {
            if (draining) return;
            // Once it has ended, nothing more can come from the child itself.
            draining = HasEnded(pid);
            continue;
        }
        if (ready < 0) continue;
        const ssize_t got = ::read(fd, buffer.data(), buffer.size());
        if (got == 0) return;
        if (got < 0) {
            if (errno == EINTR || errno == EAGAIN) continue;
            return;
        }
        onStdout(std::string_view(buffer.data(), static_cast<size_t>(got)));
    }
}

}  // namespace

RunResult RunAndWait(const RunRequest& request) {
    RunResult result;
    if (request.Stop && request.Stop->StopRequested()) {
        result.Stopped = true;
        return result;
    }
    StdoutPipe pipe;
    if (request.OnStdout && !pipe.Open()) return result;
    SpawnSetup setup;
    posix_spawn_file_actions_addopen(&setup.actions_, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    if (request.OnStdout) {
        posix_spawn_file_actions_adddup2(&setup.actions_, pipe.WriteEnd(), STDOUT_FILENO);
    } else {
        posix_spawn_file_actions_addopen(&setup.actions_, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    }
    posix_spawn_file_actions_addopen(&setup.actions_, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    if (!request.WorkingFolder.empty()) {
        posix_spawn_file_actions_addchdir_np(&setup.actions_, request.WorkingFolder.c_str());
    }
    // A group of its own, so a stop can end the archiver with everything it started.
    posix_spawnattr_setpgroup(&setup.attributes_, 0);

    pid_t pid = Spawn(request.Program, request.Arguments, setup, POSIX_SPAWN_SETPGROUP);
    pipe.CloseWriteEnd();
    if (pid < 0) {
        return result;
    }
    if (request.Stop && !request.Stop->AttachChild(pid)) {
        ::kill(pid, SIGKILL);
    }
    if (request.OnStdout) {
        ReadUntilClosed(pipe.ReadEnd(), pid, request.OnStdout, request.Stop);
        pipe.CloseReadEnd();
    }
    WaitForEnd(pid);
    if (request.Stop) request.Stop->DetachChild();
    const int exitCode = Reap(pid);

    // glibc's posix_spawnp reports a failed exec itself, so a child that ran is a start.
    result.Started = true;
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
