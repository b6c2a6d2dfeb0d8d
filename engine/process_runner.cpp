#include "engine/process_runner.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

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

}  // namespace

RunResult RunAndWait(const RunRequest& request) {
    RunResult result;
    if (request.Stop && request.Stop->StopRequested()) {
        result.Stopped = true;
        return result;
    }
    SpawnSetup setup;
    posix_spawn_file_actions_addopen(&setup.actions_, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    const char* out = request.StdoutFile.empty() ? "/dev/null" : request.StdoutFile.c_str();
    posix_spawn_file_actions_addopen(&setup.actions_, STDOUT_FILENO, out,
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&setup.actions_, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    if (!request.WorkingFolder.empty()) {
        posix_spawn_file_actions_addchdir_np(&setup.actions_, request.WorkingFolder.c_str());
    }
    // A group of its own, so a stop can end the archiver with everything it started.
    posix_spawnattr_setpgroup(&setup.attributes_, 0);

    pid_t pid = Spawn(request.Program, request.Arguments, setup, POSIX_SPAWN_SETPGROUP);
    if (pid < 0) {
        return result;
    }
    if (request.Stop && !request.Stop->AttachChild(pid)) {
        ::kill(pid, SIGKILL);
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
