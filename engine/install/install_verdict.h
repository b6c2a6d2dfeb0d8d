#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "engine/install/install_compare.h"
#include "engine/install/recovery.h"

namespace tolvin::install {

// What the proof of one rebuilt package found: both installs, their comparison, the checks
// of the images the new one wrote, and what it all comes to.
struct InstallVerdict {
    enum class Result {
        AsExpected,   // both installed, and the new one left what the job meant it to
        Fails,        // the new package's install fails, or leaves what the job did not make
        NotEmulated,  // the package cannot be installed here: the reason is in the runs
    };
    Result What = Result::AsExpected;
    std::string Source;  // the chosen package's file name
    std::string Output;  // the new package's file name
    // The runs, their trees dropped once compared.
    InstallRun SourceRun;
    InstallRun NewRun;
    InstallComparison Comparison;
    // Each ext4 image the new install wrote, and e2fsck's words when it is not clean.
    std::map<std::string, std::string> FileSystemProblems;
    std::vector<std::string> ImagesChecked;
    double Seconds = 0;
    // Where the time went: each part of the proof and its seconds, in order.
    std::vector<std::pair<std::string, double>> Phases;
};

// Works out Result from the runs, the comparison and the file system checks. A source that
// cannot be installed here leaves nothing to compare with: the new package is held to install,
// and nothing more is known.
void Decide(InstallVerdict& verdict);

// The report beside the new package, for a person: plain text, one fact a line.
std::string ReportText(const InstallVerdict& verdict);
// The same as JSON, for programs.
std::string ReportJson(const InstallVerdict& verdict);

// What the verdict comes to in a few words, for its line: where the install fails, or the
// first difference and how many there are, or why it was not emulated.
std::string VerdictSummary(const InstallVerdict& verdict);

// The reason a package is not emulated, in words.
std::string NotEmulatedWords(const InstallRun& run);
// A note in words.
std::string NoteWords(const InstallNote& note);
// A difference in words.
std::string DifferenceWords(const Difference& difference);

}  // namespace tolvin::install
