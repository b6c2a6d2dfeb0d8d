/*
 * Builds the text of expected log lines by filling in a JobEvent and asking LineFor to word it, so
 * a change of wording in the catalogue needs no change in the tests. The helpers end in Logged;
 * those whose line needs only a subject reach it through About. Lines that take no values from the
 * test are constants, built once.
 */
#pragma once

// The lines the program logs for the events tests expect, made by the program's own catalogue,
// so a test names the line it waits for by the event behind it.
#include <string>
#include <string_view>

#include "engine/rom/job_events.h"
#include "services/event_lines.h"

namespace tolvin::texts {

// An event for which LineFor has no line gives the empty text instead of throwing, so a test
// waiting for such an event compares with "".
inline std::string Logged(const JobEvent& event) {
    return LineFor(event).value_or(std::string());
}
inline std::string About(JobEventKind kind, std::string_view subject) {
    return Logged(JobEvent{kind, std::string(subject)});
}

inline const std::string kStagingReady = Logged({JobEventKind::StagingReady});
inline const std::string kOutputFolderReady = Logged({JobEventKind::OutputFolderReady});
inline const std::string kPackagesStaged = Logged({JobEventKind::PackagesStaged});
// The event carries a success count of 1, which LineFor is given along with the kind.
inline const std::string kJobFinished = Logged({.Kind = JobEventKind::JobFinished, .Succeeded = 1});
inline const std::string kJobStopped = Logged({JobEventKind::JobStopped});

inline std::string PackageCopied(std::string_view name) {
    return About(JobEventKind::PackageCopied, name);
}
// The package travels in Detail, while Items holds the version name first and the version code
// second; swapping the two would hand LineFor the values in the wrong places.
inline std::string ApplicationRead(std::string_view file, std::string_view package,
                                   std::string_view versionName, std::string_view versionCode) {
    return Logged({.Kind = JobEventKind::ApplicationRead,
                   .Subject = std::string(file),
                   .Items = {std::string(versionName), std::string(versionCode)},
                   .Detail = std::string(package)});
}
inline std::string PackageCopyFailed(std::string_view name) {
    return About(JobEventKind::PackageCopyFailed, name);
}
inline std::string RomSucceeded(std::string_view rom) {
    return About(JobEventKind::RomSucceeded, rom);
}
inline std::string RomFailed(std::string_view rom) {
    return About(JobEventKind::RomFailed, rom);
}
inline std::string RomRejected(std::string_view rom) {
    return About(JobEventKind::RomRejected, rom);
}
inline std::string RemovalsStarting(std::string_view rom) {
    return About(JobEventKind::RemovalsStarting, rom);
}
inline std::string EntryRemoved(std::string_view entry) {
    return About(JobEventKind::EntryRemoved, entry);
}
// The values here go by position, so the exit code must stay the third member of JobEvent.
inline std::string EntryNotRemoved(std::string_view entry, long exitCode) {
    return Logged({JobEventKind::EntryNotRemoved, std::string(entry), exitCode});
}
// The kind is fixed, whatever check holds; the findings reach LineFor only through Check.
inline std::string OutputCheck(std::string_view rom, const OutputCheckResult& check) {
    return Logged(
        {.Kind = JobEventKind::OutputCheckPassed, .Subject = std::string(rom), .Check = check});
}
// The folder comes last in the call but is the event's Subject.
inline std::string JobSummary(int succeeded, int failed, int stepsFailed, std::string_view folder) {
    return Logged({.Kind = JobEventKind::JobSummary,
                   .Subject = std::string(folder),
                   .Succeeded = succeeded,
                   .Failed = failed,
                   .StepsFailed = stepsFailed});
}

}  // namespace tolvin::texts
