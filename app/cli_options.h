#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tolvin {

struct CliOptions {
    enum class Command { None, Run, Scan, Help };
    Command Which = Command::None;
    std::vector<std::string> Packages;            // --apk and --priv-apk, in command-line order
    std::vector<std::string> PrivilegedPackages;  // --priv-apk
    std::vector<std::string> Roms;                // --rom, or the one ROM of scan
    std::vector<std::string> Removals;            // --remove
    std::vector<std::string> RemovalLists;        // --remove-list
    bool Force = false;                           // --force: protected applications may go too
    bool ExtractLibraries = true;                 // --extract-libs / --no-extract-libs
    bool CheckOutput = true;                      // --no-output-check turns it off
    std::uint64_t SystemPartitionBytes = 0;       // --partition-size system=BYTES; 0: from the ROM
    int ParallelRoms = 0;                         // --jobs N; 0: one per core
    bool VerifyInstall = true;                    // --no-verify-install turns it off
    bool ReportJson = false;                      // --report-json
    std::string Workspace;                        // --workspace
    std::string Error;                            // set when the command line is not usable
};

CliOptions ParseCliOptions(const std::vector<std::string>& arguments);

std::string CliUsage();

}  // namespace tolvin
