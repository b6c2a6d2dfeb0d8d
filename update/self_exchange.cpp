#include "update/self_exchange.h"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <cerrno>

#include "engine/os/file_ops.h"
#include "engine/os/path_rules.h"
#include "engine/os/process_runner.h"
#include "update/executable_names.h"

namespace tolvin {

namespace {

constexpr std::size_t kMarkerLength = 4;

}  // namespace

ExchangeNames ExchangeNamesFor(const std::string& executablePath) {
    const ExecutableName name = SplitExecutableName(executablePath);
    ExchangeNames names;
    names.Leftover = name.WithSuffix("_old");
    // A file called just "_new" has no base name to go back to; it starts normally.
    if (FileNamePart(name.Stem).size() <= kMarkerLength) return names;

    names.Marker = name.Stem.substr(name.Stem.size() - kMarkerLength);
    const ExecutableName base{name.Stem.substr(0, name.Stem.size() - kMarkerLength), name.Ending};
    names.Plain = base.WithSuffix("");
    names.New = base.WithSuffix("_new");
    names.Old = base.WithSuffix("_old");
    return names;
}

StartupOutcome RunStartupExchange(const std::string& executablePath, ExchangeActions& actions) {
    const ExchangeNames names = ExchangeNamesFor(executablePath);
    if (names.Marker == "_new") {
        actions.RenameNoReplace(names.Plain, names.Old);
        actions.Start(names.Old, false);
        return StartupOutcome::EndWithoutWindow;
    }
    if (names.Marker == "_old") {
        actions.RenameNoReplace(names.New, names.Plain);
        actions.Start(names.Plain, true);
        return StartupOutcome::EndWithoutWindow;
    }
    // An empty leftover is not an old build: leave it to whoever made it.
    if (actions.FileSize(names.Leftover) != 0) actions.Remove(names.Leftover);
    return StartupOutcome::OpenWindow;
}

StartupOutcome RunStartupExchange() {
    SystemExchangeActions actions;
    return RunStartupExchange(RunningExecutablePath(), actions);
}

bool RenameNoReplace(const std::string& from, const std::string& to) {
    if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) {
        return true;
    }
    if (errno != EINVAL && errno != ENOSYS) return false;
    // File systems without the flag: a hard link fails on an existing name, too.
    if (link(from.c_str(), to.c_str()) != 0) return false;
    unlink(from.c_str());
    return true;
}

bool SystemExchangeActions::RenameNoReplace(const std::string& from, const std::string& to) {
    return tolvin::RenameNoReplace(from, to);
}

bool SystemExchangeActions::Start(const std::string& program, bool /*visible*/) {
    // There is no show state to pass on here: whether a stage opens a window is its own
    // decision, made from its name.
    return StartDetached(program, {});
}

std::uint64_t SystemExchangeActions::FileSize(const std::string& path) {
    return GetFileSizeOrZero(path);
}

bool SystemExchangeActions::Remove(const std::string& path) {
    return RemoveFile(path);
}

}  // namespace tolvin
