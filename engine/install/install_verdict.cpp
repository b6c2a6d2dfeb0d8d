/*
 * Turns two emulated installs, their comparison and the file system checks into one verdict, and
 * puts it in words. Decide reads those results and sets What, so they must be filled in before it
 * runs, and it must run before VerdictSummary, ReportText or ReportJson, which choose their words
 * by What. The summary gives a single cause, while the two reports list all differences.
 * NotEmulatedWords and FailureWords are shared between them, so a reason reads the same wherever
 * it is shown.
 */
#include "engine/install/install_verdict.h"

#include <cstdio>

namespace tolvin::install {

namespace {

// All four fields must agree, the line included: the same command failing for the same reason on
// another line counts as a different failure.
bool SameFailure(const edify::Outcome& a, const edify::Outcome& b) {
    return a.Line == b.Line && a.Command == b.Command && a.Failure == b.Failure &&
           a.Path == b.Path;
}

std::string FailureWords(const edify::Outcome& failure) {
    std::string words = "line " + std::to_string(failure.Line) + ", " + failure.Command + "()";
    if (!failure.Path.empty()) words += ", " + failure.Path;
    return words + ": " + failure.Failure;
}

// The precision is passed as an argument, so 3.14159 becomes "3.1 s" by default and "3.14 s" with
// two decimals.
std::string Seconds(double seconds, int decimals = 1) {
    char text[32];
    std::snprintf(text, sizeof text, "%.*f s", decimals, seconds);
    return text;
}

// Describes one install by its State alone: partitions and range checks are mentioned only for an
// install that ran to its end, and Failure is read only for one that failed.
std::string RunWords(const InstallRun& run) {
    switch (run.State) {
        case InstallState::Installed: {
            std::string words = "installed";
            if (!run.Images.empty()) {
                words += "; partitions written block by block:";
                for (const auto& [partition, image] : run.Images) words += " " + partition;
            }
            // Left out when zero, so a script without such checks does not get a line about them.
            if (run.RangeChecks > 0) {
                words += "; range_sha1 checks: " + std::to_string(run.RangeChecks);
            }
            return words;
        }
        case InstallState::Failed:
            return "fails at " + FailureWords(run.Failure);
        case InstallState::NotEmulated:
            return "not emulated: " + NotEmulatedWords(run);
    }
    return {};
}

// Fixed keys for the JSON report; the sentences for people come from DifferenceWords. A new kind
// needs a case in both.
std::string DifferenceKind(Difference::Kind kind) {
    switch (kind) {
        case Difference::Kind::Missing:
            return "missing";
        case Difference::Kind::Changed:
            return "changed";
        case Difference::Kind::Unexpected:
            return "unexpected";
        case Difference::Kind::NotRemoved:
            return "not-removed";
        case Difference::Kind::AddedAbsent:
            return "added-absent";
        case Difference::Kind::AddedWrong:
            return "added-wrong";
    }
    return {};
}

// Keys for the JSON report, as NoteWords holds the sentences for the text one.
std::string NoteKind(InstallNote::Kind kind) {
    switch (kind) {
        case InstallNote::Kind::ProgramSkipped:
            return "program-skipped";
        case InstallNote::Kind::PatchSkipped:
            return "patch-skipped";
        case InstallNote::Kind::DeviceCheck:
            return "device-check";
        case InstallNote::Kind::NotApplied:
            return "not-applied";
    }
    return {};
}

std::string Json(const std::string& text) {
    std::string out = "\"";
    for (const char c : text) {
        // Where char is signed, a byte of a UTF-8 sequence such as 0xC3 is negative and would pass
        // the test below 0x20; the cast prevents that.
        const auto byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (byte < 0x20) {
            // An escape is six characters and its terminator, which fits in eight.
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", byte);
            out += escaped;
        } else {
            out += c;
        }
    }
    return out + "\"";
}

std::string VerdictWord(InstallVerdict::Result result) {
    switch (result) {
        case InstallVerdict::Result::AsExpected:
            return "installs-as-expected";
        case InstallVerdict::Result::Fails:
            return "fails";
        case InstallVerdict::Result::NotEmulated:
            return "not-emulated";
    }
    return {};
}

// Gives the JSON literal null, without quotes, unless the run failed, so a reader can tell no
// failure from one with empty fields.
std::string FailureJson(const InstallRun& run) {
    if (run.State != InstallState::Failed) return "null";
    const edify::Outcome& failure = run.Failure;
    return "{\"line\": " + std::to_string(failure.Line) + ", \"command\": " +
           Json(failure.Command) + ", \"path\": " + Json(failure.Path) +
           ", \"reason\": " + Json(failure.Failure) + "}";
}

// Writes the same keys for each state: failure and notEmulated are null where they do not apply,
// and notes is an empty array when there are none.
std::string RunJson(const InstallRun& run) {
    std::string state = run.State == InstallState::Installed ? "installed"
                        : run.State == InstallState::Failed  ? "failed"
                                                             : "not-emulated";
    std::string json = "{\"state\": " + Json(state) + ", \"failure\": " + FailureJson(run);
    json += ", \"notEmulated\": " +
            (run.State == InstallState::NotEmulated ? Json(NotEmulatedWords(run)) : "null");
    json += ", \"rangeChecks\": " + std::to_string(run.RangeChecks) + ", \"notes\": [";
    for (std::size_t i = 0; i < run.Notes.size(); ++i) {
        const InstallNote& note = run.Notes[i];
        // The std::string in the middle is needed because two string literals cannot be joined
        // with +. The comma goes before each note but the first.
        json += (i ? ", " : "") + std::string("{\"kind\": ") + Json(NoteKind(note.What)) +
                ", \"line\": " + std::to_string(note.Line) + ", \"command\": " +
                Json(note.Command) + ", \"detail\": " + Json(note.Detail) + "}";
    }
    return json + "]}";
}

}  // namespace

// Writes only What, from the two runs, the comparison and the file system problems. The order of
// the cases matters: the comparison is consulted last, once both installs are known to have
// reached their end.
void Decide(InstallVerdict& verdict) {
    const InstallRun& source = verdict.SourceRun;
    const InstallRun& built = verdict.NewRun;
    using Result = InstallVerdict::Result;
    // Either run not emulated settles it, even when the other one failed: without both installs
    // there is nothing to hold against each other.
    if (built.State == InstallState::NotEmulated || source.State == InstallState::NotEmulated) {
        verdict.What = Result::NotEmulated;
    } else if (built.State == InstallState::Failed) {
        // A function this emulation does not know, or the source stopping at the very same
        // place, is this emulation's limit, not the job's doing: said, and not held against
        // the package.
        const bool sameAsSource = source.State == InstallState::Failed &&
                                  SameFailure(source.Failure, built.Failure);
        verdict.What = sameAsSource || edify::IsUnknownFunction(built.Failure) ? Result::NotEmulated
                                                                               : Result::Fails;
    } else if (source.State == InstallState::Failed) {
        // The new package installed but the source did not, so there are no source files to
        // compare with.
        verdict.What = Result::NotEmulated;
    } else {
        // Both ran to their end. A single difference or a single damaged file system is enough to
        // fail.
        verdict.What = verdict.Comparison.Ok() && verdict.FileSystemProblems.empty()
                           ? Result::AsExpected
                           : Result::Fails;
    }
}

// Why a verdict is "not emulated": the new package's own reason, a function it calls that is
// not known here, or the source's install that could not be made.
std::string NotEmulatedVerdictWords(const InstallVerdict& verdict) {
    // Follows the cases by which Decide arrives at NotEmulated and is meant for such a verdict.
    // The new package's own reasons come first, as they say most about the package being judged.
    const InstallRun& built = verdict.NewRun;
    if (built.State == InstallState::NotEmulated) return NotEmulatedWords(built);
    if (built.State == InstallState::Failed && edify::IsUnknownFunction(built.Failure)) {
        return "it calls " + built.Failure.Command + "() (line " +
               std::to_string(built.Failure.Line) + "), which this emulation does not know";
    }
    // Covers both the source failing alone and the two packages failing at the same place; in the
    // second case the source's failure has the same words as the new one's.
    if (verdict.SourceRun.State == InstallState::Failed) {
        return "the source package's install stops here, at " +
               FailureWords(verdict.SourceRun.Failure);
    }
    // What remains is a source run that was itself not emulated.
    return NotEmulatedWords(verdict.SourceRun);
}

// For a failed verdict one cause is named, the earliest that applies: the script's failure, then a
// damaged file system, then the first difference. A script that stopped early may leave many
// differences, and they follow from the stop.
std::string VerdictSummary(const InstallVerdict& verdict) {
    const InstallRun& built = verdict.NewRun;
    switch (verdict.What) {
        case InstallVerdict::Result::AsExpected:
            return "installs as expected";
        case InstallVerdict::Result::NotEmulated:
            return NotEmulatedVerdictWords(verdict);
        case InstallVerdict::Result::Fails:
            break;
    }
    if (built.State == InstallState::Failed) return "fails at " + FailureWords(built.Failure);
    if (!verdict.FileSystemProblems.empty()) {
        // Names one image; ReportText has a line for each image that was checked.
        const auto& [image, problem] = *verdict.FileSystemProblems.begin();
        return "leaves a damaged file system on " + image + " (" + problem + ")";
    }
    const auto& differences = verdict.Comparison.Differences;
    // After Decide a failed verdict has one of the causes above or a difference, so this serves a
    // verdict whose What was set otherwise.
    if (differences.empty()) return "fails";
    // With one missing file this gives "leaves 1 difference the job did not make:
    // /system/build.prop: missing after the new install".
    std::string words = "leaves " + std::to_string(differences.size()) +
                        (differences.size() == 1 ? " difference" : " differences") +
                        " the job did not make: " + DifferenceWords(differences.front());
    return words;
}

// Reasons that return are complete as they stand. Those that break out of the switch get the run's
// detail added in parentheses, when there is one.
std::string NotEmulatedWords(const InstallRun& run) {
    std::string words;
    switch (run.NotEmulated) {
        case NotEmulatedReason::None:
            return {};
        case NotEmulatedReason::Payload:
            return "an A/B package: payload.bin is applied by the phone's update_engine";
        case NotEmulatedReason::NoUpdateBinary:
            return "the package has no update-binary for recovery to run";
        case NotEmulatedReason::ShellInstaller:
            words = "its update-binary is a shell script that runs its own programs";
            break;
        case NotEmulatedReason::NoUpdaterScript:
            return "the package has no updater-script";
        case NotEmulatedReason::ScriptUnreadable:
            words = "its updater-script cannot be read";
            break;
        case NotEmulatedReason::OtherFileSystem:
            words = "a partition it writes holds no ext4 file system to read";
            break;
    }
    if (!run.NotEmulatedDetail.empty()) words += " (" + run.NotEmulatedDetail + ")";
    return words;
}

std::string NoteWords(const InstallNote& note) {
    const std::string at = "line " + std::to_string(note.Line) + ", " + note.Command + "(): ";
    switch (note.What) {
        case InstallNote::Kind::ProgramSkipped:
            return at + "runs " + note.Detail + " on the phone; not run here";
        case InstallNote::Kind::PatchSkipped:
            return at + "patches " + note.Detail + " on the phone; not applied here";
        case InstallNote::Kind::DeviceCheck:
            return at + "checks the phone (" + note.Detail +
                   "): unknown on a computer, taken as passed";
        case InstallNote::Kind::NotApplied:
            return at + note.Detail + " lies in a partition written as an image; left as the " +
                   "image has it";
    }
    return at;
}

// Detail is put into words just for Changed and AddedWrong. The "not installed" given with an
// absent entry appears in the JSON report alone.
std::string DifferenceWords(const Difference& difference) {
    switch (difference.What) {
        case Difference::Kind::Missing:
            return difference.Path + ": missing after the new install";
        case Difference::Kind::Changed:
            return difference.Path + ": changed: " + difference.Detail;
        case Difference::Kind::Unexpected:
            return difference.Path + ": present after the new install, not added by the job";
        case Difference::Kind::NotRemoved:
            return difference.Path + ": still present, though the job removed it";
        case Difference::Kind::AddedAbsent:
            return difference.Path + ": added by the job, absent after the new install";
        case Difference::Kind::AddedWrong:
            return difference.Path + ": added by the job, but " + difference.Detail;
    }
    return difference.Path;
}

// Puts the verdict first, then timing, the two installs, the file systems, and the notes and
// differences if there are any. The last paragraph is the same for each verdict.
std::string ReportText(const InstallVerdict& verdict) {
    const InstallComparison& comparison = verdict.Comparison;
    std::string text = "Tolvin install proof\n";
    text += "Package: " + verdict.Output + " (rebuilt from " + verdict.Source + ")\n";
    switch (verdict.What) {
        case InstallVerdict::Result::AsExpected:
            // The three counts are shown here only for a passing verdict; ReportJson writes them
            // for all.
            text += "Verdict: installs as expected (" + std::to_string(comparison.Added) +
                    " added, " + std::to_string(comparison.Removed) + " removed, " +
                    std::to_string(comparison.Untouched) + " untouched)\n";
            break;
        case InstallVerdict::Result::Fails:
            // The cause is not repeated on this line; it stands further down, with the new
            // package's install, the file systems or the differences.
            text += "Verdict: FAILS\n";
            break;
        case InstallVerdict::Result::NotEmulated:
            text += "Verdict: not emulated: " + NotEmulatedVerdictWords(verdict) + "\n";
            break;
    }
    text += "Time: " + Seconds(verdict.Seconds);
    if (!verdict.Phases.empty()) {
        text += " (";
        for (std::size_t i = 0; i < verdict.Phases.size(); ++i) {
            // Its parts to the hundredth: a symbolic install's are that small.
            text += (i ? ", " : "") + verdict.Phases[i].first + " " +
                    Seconds(verdict.Phases[i].second, 2);
        }
        text += ")";
    }
    text += "\n\n";
    text += "Install of the source package: " + RunWords(verdict.SourceRun) + "\n";
    text += "Install of the new package: " + RunWords(verdict.NewRun) + "\n";
    // An image counts as clean when it was checked and has no entry among the problems, so it must
    // be listed in ImagesChecked to appear at all.
    for (const auto& image : verdict.ImagesChecked) {
        const auto problem = verdict.FileSystemProblems.find(image);
        text += "File system of " + image + " (e2fsck -fn): " +
                (problem == verdict.FileSystemProblems.end() ? "clean" : problem->second) + "\n";
    }
    // Notes of the new install only; those of the source's are in the JSON report, where RunJson
    // writes them for both runs.
    if (!verdict.NewRun.Notes.empty()) {
        text += "\nNotes (what a computer cannot do as the phone would):\n";
        for (const auto& note : verdict.NewRun.Notes) text += "  " + NoteWords(note) + "\n";
    }
    if (!comparison.Differences.empty()) {
        text += "\nDifferences (" + std::to_string(comparison.Differences.size()) + "):\n";
        for (const auto& difference : comparison.Differences) {
            text += "  " + DifferenceWords(difference) + "\n";
        }
    }
    text +=
        "\nWhat this proves: the new package's updater-script runs to its end in an emulated\n"
        "recovery, and the files it leaves are the source's, with exactly the job's additions\n"
        "and removals, in bytes, owner, mode, capabilities, SELinux label and link target.\n"
        "What it does not: the phone's own kernel, bootloader, verified boot and signature\n"
        "checks, and the programs the package runs itself (see the notes).\n";
    return text;
}

// The JSON is put together by hand, so any text that comes from a package has to go through Json,
// while numbers, true, false and null are written bare. The layout keeps top-level keys on lines
// of their own.
std::string ReportJson(const InstallVerdict& verdict) {
    const InstallComparison& comparison = verdict.Comparison;
    std::string json = "{\n";
    json += "  \"source\": " + Json(verdict.Source) + ",\n";
    json += "  \"output\": " + Json(verdict.Output) + ",\n";
    json += "  \"verdict\": " + Json(VerdictWord(verdict.What)) + ",\n";
    char seconds[32];
    // Milliseconds are kept here, unlike in the text report: 1.23456 is written as 1.235.
    std::snprintf(seconds, sizeof seconds, "%.3f", verdict.Seconds);
    json += "  \"seconds\": " + std::string(seconds) + ",\n";
    json += "  \"added\": " + std::to_string(comparison.Added) + ",\n";
    json += "  \"removed\": " + std::to_string(comparison.Removed) + ",\n";
    json += "  \"untouched\": " + std::to_string(comparison.Untouched) + ",\n";
    json += "  \"sourceInstall\": " + RunJson(verdict.SourceRun) + ",\n";
    json += "  \"newInstall\": " + RunJson(verdict.NewRun) + ",\n";
    json += "  \"fileSystems\": [";
    for (std::size_t i = 0; i < verdict.ImagesChecked.size(); ++i) {
        const auto& image = verdict.ImagesChecked[i];
        const auto problem = verdict.FileSystemProblems.find(image);
        const bool clean = problem == verdict.FileSystemProblems.end();
        // A clean file system has null for its problem, and a damaged one the checker's words.
        json += (i ? ", " : "") + std::string("{\"partition\": ") + Json(image) +
                ", \"clean\": " + (clean ? "true" : "false") +
                ", \"problem\": " + (clean ? "null" : Json(problem->second)) + "}";
    }
    json += "],\n  \"differences\": [";
    for (std::size_t i = 0; i < comparison.Differences.size(); ++i) {
        const Difference& difference = comparison.Differences[i];
        // Each difference goes on its own line, with the comma written before the line break, so
        // the last one is not followed by a comma.
        json += std::string(i ? "," : "") + "\n    {\"kind\": " +
                Json(DifferenceKind(difference.What)) + ", \"path\": " + Json(difference.Path) +
                ", \"detail\": " + Json(difference.Detail) + "}";
    }
    // An empty list closes on the same line as "[]"; otherwise the bracket goes on a new line
    // below the last difference.
    json += comparison.Differences.empty() ? "]\n}\n" : "\n  ]\n}\n";
    return json;
}

}  // namespace tolvin::install
