#pragma once

#include <cstdint>
#include <string>

namespace tolvin {

// The names the start-up exchange works with, all derived from the running executable's path.
// For /opt/App_new.exe: marker "_new", plain /opt/App.exe, new /opt/App_new.exe,
// old /opt/App_old.exe. For /opt/tolvin the leftover of an earlier exchange is /opt/tolvin_old.
struct ExchangeNames {
    std::string Marker;    // the four characters before the ".exe" ending (or the end)
    std::string Plain;     // the usual name of the program
    std::string New;       // the downloaded build
    std::string Old;       // the previous build while the exchange runs
    std::string Leftover;  // what a normal start removes: its own name with "_old"
};

ExchangeNames ExchangeNamesFor(const std::string& executablePath);

// What the process does after the exchange step.
enum class StartupOutcome {
    EndWithoutWindow,  // an intermediate stage of the exchange: started the next one
    OpenWindow,        // a normal start: the wizard runs
};

// The file and process operations of the exchange, so tests can watch the decisions alone.
class ExchangeActions {
public:
    virtual ~ExchangeActions() = default;
    // Renames, failing when `to` already exists.
    virtual bool RenameNoReplace(const std::string& from, const std::string& to) = 0;
    // Starts the program without waiting for it. `visible` is false for the intermediate
    // stages, which open no window of their own.
    virtual bool Start(const std::string& program, bool visible) = 0;
    virtual std::uint64_t FileSize(const std::string& path) = 0;
    virtual bool Remove(const std::string& path) = 0;
};

// The real file system and real detached processes.
class SystemExchangeActions : public ExchangeActions {
public:
    bool RenameNoReplace(const std::string& from, const std::string& to) override;
    bool Start(const std::string& program, bool visible) override;
    std::uint64_t FileSize(const std::string& path) override;
    bool Remove(const std::string& path) override;
};

// The start-up step of the exchange. Started as the downloaded build ("_new"): moves the
// running build to "_old" and starts that. Started as "_old": puts the downloaded build under
// the usual name and starts it. Otherwise removes a non-empty leftover "_old" file and asks
// for the window. Results of renames, starts and removal are not acted on: each stage goes on
// with the files as they are, and a later normal start cleans up.
StartupOutcome RunStartupExchange(const std::string& executablePath, ExchangeActions& actions);
// The same for the running process, with the real files and processes.
StartupOutcome RunStartupExchange();

// Renames without ever replacing an existing `to`, atomically where the file system allows.
bool RenameNoReplace(const std::string& from, const std::string& to);

}  // namespace tolvin
