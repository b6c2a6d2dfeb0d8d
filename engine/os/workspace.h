#pragma once

#include <optional>
#include <string>

namespace tolvin {

// The folders every engine operation works from. Folder values end with "/".
struct Workspace {
    std::string SystemFolder;   // folder holding the archiver; working folder of every run
    std::string ArchiverPath;   // full path of the archiver program
    std::string ProgramFolder;  // root of Temp/ and NewRom/
    std::string TempFolder;     // the user's temporary folder

    std::string StagingRoot() const { return ProgramFolder + "Temp/"; }
    std::string OutputFolder() const { return ProgramFolder + "NewRom/"; }
};

// Finds the archiver: the configured path when one is given, else "7za" on PATH.
// Writes nothing anywhere. Returns the full path, or nothing when no runnable archiver exists.
std::optional<std::string> FindArchiver(const std::string& configuredPath);

// Fills SystemFolder and ArchiverPath. False when no archiver was found; the caller tells
// the user (the window shows its box, the command line prints a message).
bool ProvisionArchiver(Workspace& workspace, const std::string& configuredPath);

// Creates "Logs" in the current folder when missing and fills TempFolder and ProgramFolder.
// workRootOverride, when not empty, replaces the program folder as the root of Temp/NewRom.
void SetUpWorkFolders(Workspace& workspace, const std::string& workRootOverride = {});

// "$TMPDIR/" or "/tmp/".
std::string PlatformTempFolder();
// A temporary folder only this user can write: "$XDG_CACHE_HOME/tolvin/" (default
// "~/.cache/tolvin/"), else a private "tolvin-<uid>/" in PlatformTempFolder(). Files with
// fixed names (the update configuration) go here, never straight into a shared /tmp where
// another user could put them first. Empty when no such folder can be had.
std::string UserTempFolder();
// The folder of the running executable with "/" appended.
std::string RunningProgramFolder();
// The root for Temp/ and NewRom/: the program folder when it is writable, else
// "$XDG_DATA_HOME/tolvin/" (default "~/.local/share/tolvin/").
std::string WritableWorkRoot(const std::string& programFolder);

}  // namespace tolvin
