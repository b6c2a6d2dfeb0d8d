#include "engine/rom/install_proof.h"

#include <fcntl.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <memory>

#include "engine/archive/archive_reading.h"
#include "engine/image/byte_stream.h"
#include "engine/image/erofs_tree.h"
#include "engine/image/ext4_grow.h"
#include "engine/image/ext4_image.h"
#include "engine/image/ext4_tree.h"
#include "engine/image/file_contexts.h"
#include "engine/image/partition_bound.h"
#include "engine/image/sparse_image.h"
#include "engine/image/transfer_list.h"
#include "engine/install/image_files.h"
#include "engine/install/package_files.h"
#include "engine/os/fd_io.h"
#include "engine/os/file_ops.h"
#include "engine/os/path_rules.h"
#include "engine/os/process_runner.h"
#include "engine/rom/block_rebuild.h"
#include "engine/rom/image_layers.h"
#include "engine/rom/job_events.h"
#include "engine/rom/rom_layout.h"

namespace tolvin {

namespace {

// A partition's tree, whichever file system of those Tolvin reads it holds. An EROFS image's
// files are taken out beside it to be read, and removed again.
block::ImageTree ReadPartitionTree(const std::string& image, StopSignal* stop) {
    if (block::DetectImageFileFormat(image) == block::ImageFormat::Erofs) {
        return block::ReadErofsTree(image, image + ".tree", stop);
    }
    return block::ReadExt4Tree(image, stop);
}

using install::InstallRun;
using install::InstallState;
using install::InstallVerdict;

constexpr std::size_t kMaxListBytes = 64 * 1024 * 1024;
constexpr std::size_t kMaxContextsBytes = 16 * 1024 * 1024;
// e2fsck's words on a file system it finds at fault: enough to say what, not a flood.
constexpr std::size_t kMaxFsckWords = 2048;

// The disk room one install takes: its partitions' written blocks (holes take none) and the
// largest data file taken out to write them. A file-based install takes next to nothing.
std::uint64_t RoomForInstall(install::PackageFiles& package) {
    std::uint64_t blocks = 0;
    std::uint64_t largestData = 0;
    for (const ArchiveEntry& entry : package.Entries()) {
        if (entry.IsFolder) continue;
        if (block::EndsWith(entry.Path, ".transfer.list")) {
            const auto text = package.Read(entry.Path, kMaxListBytes);
            if (!text) continue;
            const auto parsed = block::ParseTransferList(*text);
            if (parsed.Ok()) blocks += parsed.List.Blocks(block::TransferCommandKind::New).BlockCount();
        } else if (entry.Path.find(".new.dat") != std::string::npos) {
            largestData = std::max(largestData, entry.Size.value_or(0));
        } else if (block::EndsWith(entry.Path, ".img")) {
            // A partition written whole is taken out whole.
            blocks += (entry.Size.value_or(0) + block::kBlockSize - 1) / block::kBlockSize;
        }
    }
    return blocks * block::kBlockSize + largestData;
}

std::optional<std::uint32_t> FileCrc(const std::string& path) {
    const block::UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    if (file.Get() < 0) return std::nullopt;
    std::vector<char> buffer(1 << 20);
    uLong crc = crc32(0, nullptr, 0);
    while (true) {
        const ssize_t got = ::read(file.Get(), buffer.data(), buffer.size());
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return std::nullopt;
        if (got == 0) break;
        crc = crc32(crc, reinterpret_cast<const Bytef*>(buffer.data()), static_cast<uInt>(got));
    }
    return static_cast<std::uint32_t>(crc);
}

// fsck.erofs's verdict on an EROFS image, which checks its metadata and every compressed
// cluster: nothing when clean, its words otherwise.
std::optional<std::string> ErofsProblem(const std::string& image, StopSignal* stop) {
    const RunResult result = RunAndWait(RunRequest{
        .Program = block::SystemProgram("fsck.erofs"), .Arguments = {image}, .Stop = stop});
    if (result.Succeeded()) return std::nullopt;
    if (!result.Started) return std::string("fsck.erofs could not be started");
    return "fsck.erofs exit " + std::to_string(result.ExitCode) + ": " +
           result.ErrorTail.substr(0, kMaxFsckWords);
}

// e2fsck -fn's verdict on an image (fsck.erofs's on an EROFS one): nothing when clean, its
// words otherwise.
std::optional<std::string> FileSystemProblem(const std::string& image, StopSignal* stop) {
    if (block::DetectImageFileFormat(image) == block::ImageFormat::Erofs) {
        return ErofsProblem(image, stop);
    }
    std::string words;
    RunRequest run;
    run.Program = block::FindE2fsck();
    run.Arguments = {"-fn", "--", image};
    run.Stop = stop;
    run.OnStdout = [&words](std::string_view bytes) {
        if (words.size() < kMaxFsckWords) words.append(bytes.substr(0, kMaxFsckWords - words.size()));
    };
    const RunResult result = RunAndWait(run);
    if (result.Succeeded()) return std::nullopt;
    if (!result.Started) return std::string("e2fsck could not be started");
    // The lines that say what is wrong, not the passes it ran through.
    std::string said;
    std::size_t at = 0;
    while (at < words.size()) {
        std::size_t end = words.find('\n', at);
        if (end == std::string::npos) end = words.size();
        const std::string line = words.substr(at, end - at);
        at = end + 1;
        if (line.empty() || line.rfind("Pass ", 0) == 0 || line.find(": ") == 0) continue;
        said += (said.empty() ? "" : "; ") + line;
    }
    return "e2fsck exit " + std::to_string(result.ExitCode) + (said.empty() ? "" : ": " + said);
}

struct InstallTarget {
    std::string Package;
    std::vector<ArchiveEntry> Entries;
    std::string Folder;  // scratch room of its own
    bool CheckFileSystems = false;
    // Partitions whose tree is read already, as this package writes them.
    const std::map<std::string, block::ImageTree>* Known = nullptr;
    // The other package's entries by name: a partition written whole from an entry the same
    // in both is the same in both installs, known without taking it out.
    const std::map<std::string, const ArchiveEntry*>* Other = nullptr;
};

// One package installed; its images read into its files and removed again. labels receives
// the new system's file contexts when asked for.
InstallRun InstallOne(const RomWork& work, const InstallTarget& target,
                      std::map<std::string, std::string>* problems,
                      std::vector<std::string>* checked,
                      std::optional<block::FileContexts>* labels, double* checkSeconds) {
    install::PackageFiles package(work.Space, target.Package, target.Entries, target.Folder,
                                  work.Stop);
    install::RecoveryRequest request{&package, target.Folder, work.Stop, {}, {}};
    if (target.Other) {
        request.KnownByEntry = [other = target.Other](const ArchiveEntry& entry) {
            const auto found = other->find(entry.Path);
            return found != other->end() && found->second->Size == entry.Size &&
                   !entry.Crc.empty() && found->second->Crc == entry.Crc;
        };
    }
    if (target.Known) {
        for (const auto& [partition, tree] : *target.Known) request.KnownPartitions.insert(partition);
    }
    InstallRun run = install::EmulateInstall(request);
    package.RemoveExtracted();
    if (run.State == InstallState::Installed && target.Known) {
        for (const auto& partition : run.KnownPartitions) {
            install::AddImageFiles(run.Files,
                                   install::FilesOfImage(partition, target.Known->at(partition)));
        }
    }
    if (run.State == InstallState::Installed && labels) {
        for (const char* name : {"file_contexts", "system/etc/selinux/plat_file_contexts"}) {
            const auto text = package.Read(name, kMaxContextsBytes);
            // The compiled form (file_contexts.bin, or a binary file under the old name) is
            // not read; only the text form says its patterns.
            if (text && !text->empty() && text->find('\0') == std::string::npos) {
                *labels = block::FileContexts::Parse(*text, work.Stop);
                break;
            }
        }
    }
    // One partition's image read into the run's files; false when the run cannot go on.
    const auto readPartition = [&](const std::string& partition, const std::string& image,
                                   const std::string& written) {
        if (target.CheckFileSystems && problems && checked) {
            checked->push_back(partition);
            const auto begun = std::chrono::steady_clock::now();
            if (auto problem = FileSystemProblem(image, work.Stop)) (*problems)[partition] = *problem;
            if (checkSeconds) {
                *checkSeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() -
                                                               begun)
                                     .count();
            }
        }
        if (labels && partition == "system") {
            if (const auto opened = block::Ext4Image::Open(image, false)) {
                if (const auto text = opened->ReadFileContexts()) {
                    *labels = block::FileContexts::Parse(*text, work.Stop);
                }
            }
        }
        const block::ImageTree tree = ReadPartitionTree(image, work.Stop);
        if (!tree.Ok()) {
            if (work.Stopped()) return false;
            // A boot image and the like: compared by its bytes, as the entry holds them.
            const auto raw = run.RawWrites.find(written);
            const ArchiveEntry* entry =
                raw == run.RawWrites.end() ? nullptr : package.FindFile(raw->second);
            if (entry) {
                run.Files[install::WholePartitionPath(written)] = install::FileOfEntry(*entry);
                return true;
            }
            run.State = InstallState::NotEmulated;
            run.NotEmulated = install::NotEmulatedReason::OtherFileSystem;
            run.NotEmulatedDetail = partition;
            return false;
        }
        install::AddImageFiles(run.Files, install::FilesOfImage(partition, tree));
        return true;
    };
    for (const auto& [written, image] : run.Images) {
        if (run.State != InstallState::Installed) break;
        // A sparse image written whole is read as fastboot would flash it: expanded.
        if (block::DetectImageFileFormat(image) == block::ImageFormat::Sparse) {
            const std::string expanded = image + ".expanded";
            if (block::ExpandSparseImage(image, expanded, work.Stop,
                                         block::BoundFor(std::nullopt, target.Folder)) ==
                block::ImageStatus::Ok) {
                RenameReplacing(expanded, image);
            }
        }
        // A super image written whole: the device sees the partitions in it that hold
        // applications, each where it mounts it.
        std::vector<std::pair<std::string, std::string>> partitions{{written, image}};
        std::unique_ptr<block::ImageLayer> super;
        if (block::DetectImageFileFormat(image) == block::ImageFormat::Super) {
            super = block::SuperLayer({FolderPart(image), work.Stop, {}}, image);
            const auto held = super->TakeOut(block::kAppPartitions);
            if (!held.empty()) partitions.clear();
            for (const auto& inside : held) {
                partitions.emplace_back(block::DevicePartition(inside.Partition), inside.Path);
            }
        }
        bool goOn = true;
        for (const auto& [partition, path] : partitions) {
            goOn = goOn && readPartition(partition, path, written);
        }
        if (!goOn) break;
    }
    for (const auto& [partition, image] : run.Images) RemoveFile(image);
    return run;
}

install::ExpectedChanges Expectations(const RebuildChanges& changes,
                                      const std::optional<block::FileContexts>& labels) {
    install::ExpectedChanges expected;
    for (const auto& [entry, staged] : changes.AddedEntries) {
        expected.AddedEntries.insert(entry);
        if (const auto crc = FileCrc(staged)) expected.AddedCrc[entry] = *crc;
    }
    expected.RemovedEntries.insert(changes.RemovedEntries.begin(), changes.RemovedEntries.end());
    expected.AddedPaths.insert(changes.AddedPaths.begin(), changes.AddedPaths.end());
    expected.RemovedPaths.insert(changes.RemovedPaths.begin(), changes.RemovedPaths.end());
    expected.Labels = labels ? &*labels : nullptr;
    return expected;
}

}  // namespace

InstallProof::InstallProof(const RomWork& work, const RebuildChanges& changes)
    : work_(work), changes_(changes) {}

bool InstallProof::Check(const std::string& newPackage, const std::vector<ArchiveEntry>* listing) {
    const auto started = std::chrono::steady_clock::now();
    auto lap = started;
    std::vector<std::pair<std::string, double>> phases;
    const auto phaseEnded = [&](const char* name) {
        const auto now = std::chrono::steady_clock::now();
        phases.emplace_back(name, std::chrono::duration<double>(now - lap).count());
        lap = now;
    };
    verdict_.reset();
    const std::string scratch = MakeUniqueFolder(work_.WorkFolder, "proof");
    if (scratch.empty()) {
        work_.Sink.Report({JobEventKind::WorkFolderNotMade, work_.WorkFolder});
        return false;
    }
    const auto done = [&](bool keep) {
        RemoveTree(scratch);
        return keep;
    };
    // The source as its opening listed it: the same listing the rebuild was planned from.
    std::vector<ArchiveEntry> sourceEntries = work_.Rom.Contents().Entries();
    std::optional<std::vector<ArchiveEntry>> newEntries;
    if (listing) {
        newEntries = *listing;
    } else {
        newEntries = ListAllEntries(work_.Space, newPackage, work_.Stop);
    }
    if (work_.Stopped()) return done(false);
    if (!newEntries) {
        // A package that cannot be listed is one recovery cannot read either.
        work_.Sink.Report({.Kind = JobEventKind::InstallFailed,
                           .Subject = work_.Rom.Name(),
                           .Detail = "the new package cannot be listed"});
        return done(false);
    }
    phaseEnded("listing");
    if (sourceReadSeconds_ > 0) {
        phases.insert(phases.begin(), {"source image read during the rebuild", sourceReadSeconds_});
    }
    InstallVerdict verdict;
    verdict.Source = work_.Rom.Name();
    verdict.Output = work_.OutputName;
    {
        install::PackageFiles sizing(work_.Space, work_.Rom.Path(), sourceEntries, scratch,
                                     work_.Stop);
        const std::uint64_t need = RoomForInstall(sizing);
        const std::uint64_t free = block::FreeBytes(scratch);
        if (need > free) {
            work_.Sink.Report({.Kind = JobEventKind::InstallNoRoom,
                               .Subject = work_.Rom.Name(),
                               .NeedBytes = need,
                               .FreeBytes = free});
            return done(true);
        }
    }
    const std::string sourceFolder = scratch + "source/";
    const std::string newFolder = scratch + "new/";
    if (!MakeFolder(sourceFolder) || !MakeFolder(newFolder)) {
        work_.Sink.Report({JobEventKind::WorkFolderNotMade, scratch});
        return done(false);
    }
    // One install at a time, the first one's images gone before the second's are made.
    // Each package's entries by name, for the partitions written whole from an entry the
    // other package holds the same.
    const auto byName = [](const std::vector<ArchiveEntry>& entries) {
        std::map<std::string, const ArchiveEntry*> named;
        for (const auto& entry : entries) {
            if (!entry.IsFolder) named.emplace(entry.Path, &entry);
        }
        return named;
    };
    const auto sourceByName = byName(sourceEntries);
    const auto newByName = byName(*newEntries);
    verdict.SourceRun = InstallOne(work_, {work_.Rom.Path(), sourceEntries, sourceFolder, false,
                                           &sourceTrees_, &newByName},
                                   nullptr, nullptr, nullptr, nullptr);
    phaseEnded("source install");
    if (work_.Stopped()) return done(false);
    std::optional<block::FileContexts> labels;
    double checkSeconds = 0;
    verdict.NewRun = InstallOne(work_, {newPackage, *newEntries, newFolder, true, nullptr,
                                        &sourceByName},
                                &verdict.FileSystemProblems, &verdict.ImagesChecked, &labels,
                                &checkSeconds);
    phaseEnded("new install");
    phases.back().second -= checkSeconds;
    phases.emplace_back("file system check", checkSeconds);
    if (work_.Stopped()) return done(false);
    if (verdict.SourceRun.State == InstallState::Installed &&
        verdict.NewRun.State == InstallState::Installed) {
        verdict.Comparison = install::CompareInstalls(verdict.SourceRun.Files, verdict.NewRun.Files,
                                                      Expectations(changes_, labels));
    }
    verdict.SourceRun.Files.clear();
    verdict.NewRun.Files.clear();
    phaseEnded("comparison");
    verdict.Phases = std::move(phases);
    install::Decide(verdict);
    verdict.Seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count() +
        sourceReadSeconds_;

    JobEvent event{.Kind = JobEventKind::InstallProven, .Subject = work_.Rom.Name()};
    event.Output = work_.OutputName;
    event.Seconds = verdict.Seconds;
    switch (verdict.What) {
        case InstallVerdict::Result::AsExpected:
            event.Added = verdict.Comparison.Added;
            event.Removed = verdict.Comparison.Removed;
            event.Untouched = verdict.Comparison.Untouched;
            event.Notes = static_cast<int>(verdict.NewRun.Notes.size());
            break;
        case InstallVerdict::Result::Fails:
            event.Kind = JobEventKind::InstallFailed;
            event.Detail = install::VerdictSummary(verdict);
            break;
        case InstallVerdict::Result::NotEmulated:
            event.Kind = JobEventKind::InstallNotEmulated;
            event.Detail = install::VerdictSummary(verdict);
            break;
    }
    work_.Sink.Report(event);
    const bool keep = verdict.What != InstallVerdict::Result::Fails;
    verdict_ = std::move(verdict);
    return done(keep);
}

void InstallProof::ReadSourceImage(const std::string& partition, const std::string& imagePath) {
    // A tree that cannot be read leaves the partition to the source's own install.
    const auto started = std::chrono::steady_clock::now();
    block::ImageTree tree = ReadPartitionTree(imagePath, work_.Stop);
    if (tree.Ok()) sourceTrees_[partition] = std::move(tree);
    sourceReadSeconds_ +=
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
}

void InstallProof::WriteReports() const {
    const std::string output = work_.OutputPath();
    RemoveReports(output);
    if (!verdict_) return;
    ReplaceWholeFile(ReportTextPath(output), install::ReportText(*verdict_));
    if (work_.Inputs.ReportJson) ReplaceWholeFile(ReportJsonPath(output), install::ReportJson(*verdict_));
}

void RemoveReports(const std::string& outputPath) {
    // Only files: a link or folder of that name is not the program's to delete.
    RemoveOwnWorkFile(ReportTextPath(outputPath));
    RemoveOwnWorkFile(ReportJsonPath(outputPath));
}

std::string ReportTextPath(const std::string& outputPath) {
    return outputPath + ".report.txt";
}

std::string ReportJsonPath(const std::string& outputPath) {
    return outputPath + ".report.json";
}

}  // namespace tolvin
