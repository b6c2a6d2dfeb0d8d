#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "engine/archive/apk_manifest.h"
#include "engine/image/block_steps.h"
#include "engine/rom/output_check.h"
#include "engine/rom/removal_rules.h"
#include "engine/rom/rom_layout.h"

namespace tolvin {

// What happened during a job or a scan. The engine reports facts only; the sentences a user
// reads are made from them at the edge (services/event_lines.h), so the window, the command
// line and the run log say the same thing, and other languages or a progress bar need no
// engine change.
enum class JobEventKind {
    // A job's steps, each shown as one line.
    WorkFolderUnusable,  // Subject: a work folder that is a link or not a folder; job ends
    WorkFolderNotMade,   // Subject: a work folder that could not be created; job ends
    JobRefused,          // a work folder could not be used: the job ends before any ROM, with
                         // no stop line and no summary, as nothing was done
    StagingReady,        // the work folder exists
    OutputFolderReady,   // NewRom exists
    PackageCopied,       // Subject: file name of a chosen package
    PackageNameLowered,  // Subject: the chosen file name; Detail: the name it is staged as
    PackageCopyFailed,   // Subject: file name of a chosen package
    ApplicationRead,     // Subject: staged file name; Detail: its package name; Items: its
                         // version name and code, those it states
    ManifestUnreadable,  // Subject: staged file name; Manifest: why; added as chosen all the same
    PackageNameTaken,    // Subject: file name shared with an earlier chosen package; skipped
    PackagesStaged,      // every chosen package was handled
    BatchPlanned,        // Count: ROMs; AtOnce: how many are worked on at a time; RomBytes:
                         // each ROM's size; a line only when more than one goes at a time
    RomStarted,          // Subject: ROM file name; Index of Count; not a line of its own
    RomEnded,            // Subject: ROM file name; its last event, whatever became of it;
                         // CutShort when the job's stop ended it half-way; no line
    RomStopped,          // Subject: ROM file name; stopped alone, the others went on; an earlier
                         // output of it is kept
    RomProgress,         // Subject: ROM file name; Percent: done (7-Zip's own while it
                         // writes; a block-based ROM's only grows); no line
    RomNotRegularFile,   // Subject: ROM file name; a folder, FIFO, device or missing file
    RomRejected,         // Subject: ROM file name; no archive the archiver can open
    RomWithoutManifest,  // Subject: ROM file name; an archive without META-INF/MANIFEST.MF
    RomUnreadable,       // Subject: ROM file name; Reason: the system's words for why
    RomDamaged,          // Subject: ROM file name; Reason: the archiver's words for what
    RomIsItsOwnOutput,   // Subject: ROM file name; chosen from NewRom itself
    RomCopyFailed,       // Subject: ROM file name
    RemovalsStarting,    // Subject: ROM file name
    EntryRemoved,        // Subject: archive entry
    EntryNotRemoved,     // Subject: archive entry; ExitCode: the archiver's (-1: not started)
    EntryRefused,        // Subject: removal entry; Refusal: why; never run
    RomChanged,          // Subject: ROM file name; the file changed after its check
    ArchiverNotStarted,  // Subject: the archiver's path
    OutputNameInUse,     // Subject: ROM file name; Detail: the name another running job is
                         // writing in NewRom; Output: the name this ROM gets instead
    RomSucceeded,        // Subject: ROM file name; Output: the file written in NewRom
    RomFailed,           // Subject: ROM file name
    // Removal lists, native libraries of added applications, the check of a new package.
    ListEntryAbsent,         // Subject: list entry; Detail: ROM file name; not a failure
    LibrariesStaged,         // Subject: package file name; Detail: its package name, if read;
                             // Placed: each ABI taken and where its libraries went
    LibrariesLeftInPackage,  // Subject: package file name; Detail: its package name; the
                             // package keeps its libraries stored for loading in place
    LibrariesUnsuitable,     // Subject: package file name; Items: the ABIs it has; none fits
    LibraryNameTaken,        // Subject: the staged path (system/lib/libx.so), taken by a chosen
                             // library or another package's; Detail: package file name; left out
    LibraryKeptFromRom,      // Subject: the ROM's library (system/lib/libc.so); Detail: package
                             // file name; the application's is left out
    LibrariesNotExtracted,   // Subject: package file name; ExitCode: the archiver's
    OutputCheckPassed,       // Subject: file in NewRom; Check: everything holds
    OutputCheckWarned,       // Subject: file in NewRom; Check: recovery problems, a void signature
    OutputCheckFailed,       // Subject: file in NewRom; Check: the rebuild left something undone
    JobFinished,             // the job ran to its end; Succeeded: ROMs written
    JobStopped,              // the job was stopped before its end
    JobSummary,              // Succeeded, Failed, StepsFailed; Subject: full path of NewRom
    JobWarnings,             // Count: warnings the job gave; each is reported again after it
    // Packages that carry their system partition as an image instead of a system/ folder.
    // Layout and Format say what it is; Detail names the partition files in the package.
    BlockRomFound,              // Subject: ROM file name; Tolvin changes the image's applications
    BlockRomUnsupported,        // Subject: ROM file name; Apps: applications read (-1: not read);
                                // rebuilding it is not supported, no output is written
    ImageStepDone,              // Subject: what the step was about; Step; Detail
    ImageStepFailed,            // Subject, Step, Problem, Detail; ExitCode for the archiver's steps
    ImageEntryAbsent,           // Subject: a removal entry the image does not hold; nothing to do
    ImageGrown,                 // Subject: the image file; BeforeBytes, AfterBytes: its file
                                // system's size before and after it grew for what is added
    VerifiedBootWarning,        // Subject: ROM file name whose partitions were changed;
                                // Detail: which ("system, product"); none named: system
    PrivAppWarning,             // Subject: file name of a package put in priv-app whose privileged
                                // permissions no file grants
    PrivappPermissionsWritten,  // Subject: package file name; Detail: its package name;
                                // Output: the file written; Items: the permissions it grants
    FrameworkUnreadable,        // Subject: ROM file name; its framework-res.apk could not be
                                // read, so no privileged permissions are known
    // Subject: ROM file name; Detail: the device whose range_sha1 check in the updater-script
    // now names the blocks and hash of the changed partition
    RangeCheckRewritten,
    // Subject: ROM file name; Detail: the device (empty when the call names none as text) of a
    // range_sha1 check of the changed partition that cannot be made true again; no output
    RangeCheckUnknowable,
    // Subject: ROM file name; its updater-script is too large or cannot be taken out, so its
    // checks of the changed partition cannot be read; no output
    UpdaterScriptUnreadable,
    // Subject: ROM file name; Detail: the label files added to its image get, as the image has
    // no plat_file_contexts to say theirs
    DefaultLabelsUsed,
    // The proof of install: the new package and its source installed in an emulated recovery
    // and compared. Seconds: how long it took.
    InstallProven,       // Subject: ROM file name; Output; Added, Removed, Untouched; Notes
    InstallFailed,       // Subject: ROM file name; Detail: what fails and where; no output
    InstallNotEmulated,  // Subject: ROM file name; Detail: why it cannot be run here
    InstallNoRoom,       // Subject: ROM file name; NeedBytes, FreeBytes; not proven
    // Ends and scan results.
    JobDone,  // last event of a job; Succeeded/Failed count its ROMs
    // Subject: an application found in the ROM, as a removal names it: the archive entry of a
    // file-based package ("system/app/Foo.apk"), or for a block-based one the application's
    // path on the device ("/system/app/Foo", "/system/priv-app/Foo", "/system/app/Old.apk").
    ScanItem,
    ScanDone,  // last event of a scan; stays the last kind, the kinds are counted up to it
};

// LibrariesStaged: one ABI of an application's libraries and the folder they went to, as the
// ROM's tree names it ("system/app/Net/lib/arm64/").
struct PlacedAbi {
    std::string Abi;
    std::string Folder;
    std::vector<std::string> Names;
};

struct JobEvent {
    JobEventKind Kind;
    std::string Subject{};  // a file name, an archive entry or a program path, as UTF-8 bytes
    long ExitCode = 0;
    int Index = 0;         // RomStarted: 1-based position of the ROM in the job
    int Count = 0;         // RomStarted, BatchPlanned: number of ROMs in the job; JobWarnings:
                           // warnings
    int Percent = 0;       // RomProgress: how much of the ROM is done, 0 to 100
    int Succeeded = 0;     // JobDone, JobSummary: ROMs rebuilt
    int Failed = 0;        // JobDone, JobSummary: ROMs rejected, refused or failed
    int StepsFailed = 0;   // JobDone, JobSummary: package copies and removals that failed
    std::string Output{};  // RomSucceeded: output file name when it differs from Subject
    std::vector<std::string> Items{};          // see the kinds
    std::optional<OutputCheckResult> Check{};  // OutputCheck*: what was found
    // Block-based packages.
    block::RomLayout Layout = block::RomLayout::Unknown;
    block::ImageFormat Format = block::ImageFormat::Unknown;  // of the system partition
    block::BlockStep Step = block::BlockStep::Extract;
    block::BlockFailure Problem = block::BlockFailure::None;
    // A tool's word, the partition files of a package, or what the kinds above say.
    std::string Detail{};
    RemovalRefusal Refusal = RemovalRefusal::None;  // EntryRefused: why the entry was refused
    // Why something failed in the words of whoever said it: a failed archiver run's stderr
    // (EntryNotRemoved, ImageStepFailed), the system's or the archiver's words on a ROM that
    // cannot be read (RomUnreadable, RomDamaged).
    std::string Reason{};
    // ImageStepFailed for want of room: bytes the additions need and bytes the image has free;
    // the size the partition lets the image grow to (0: none known) and what that still lacks.
    std::uint64_t NeedBytes = 0;
    std::uint64_t FreeBytes = 0;
    std::uint64_t LimitBytes = 0;
    std::uint64_t MissingBytes = 0;
    std::uint64_t BeforeBytes = 0;    // ImageGrown
    std::uint64_t AfterBytes = 0;     // ImageGrown
    int Apps = -1;                    // BlockRomUnsupported: applications read from its image
    std::vector<PlacedAbi> Placed{};  // LibrariesStaged
    ManifestProblem Manifest = ManifestProblem::Damaged;  // ManifestUnreadable
    // The ROM of the batch the event belongs to, 1-based as RomStarted's Index; 0 for the job's
    // own events. ROMs worked on side by side interleave their events; this sorts them out.
    int Rom = 0;
    int AtOnce = 0;        // BatchPlanned
    bool CutShort = false;  // RomEnded
    std::vector<std::uint64_t> RomBytes{};  // BatchPlanned
    // Install*: what the comparison counted and how long the proof took.
    int Added = 0;
    int Removed = 0;
    int Untouched = 0;
    int Notes = 0;
    double Seconds = 0;
};

// The warnings a user must read before using a new package; a job says them again after its
// summary, so they are not lost among the lines.
bool IsRecalledAtEnd(JobEventKind kind);

// How the engine reports to whoever drives it (the window, the command line, a test).
// Report returns only when the receiver has handled the event, so events keep their order
// and the event needs to live only for the call.
class JobEventSink {
public:
    virtual ~JobEventSink() = default;
    virtual void Report(const JobEvent& event) = 0;
};

}  // namespace tolvin
