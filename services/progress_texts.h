#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/image/block_steps.h"
#include "engine/rom/rom_layout.h"
#include "engine/rom/output_check.h"
#include "engine/rom/removal_rules.h"

namespace tolvin::texts {

// Every progress line a job shows, in one place. The window, the command line and the run log
// show these texts as they stand; services/event_lines.h picks one for each engine event.

inline constexpr std::string_view kStagingReady = "创建临时文件夹完成。";
inline constexpr std::string_view kOutputFolderReady = "创建新ROM保存文件夹完成。";
inline constexpr std::string_view kPackagesStaged = "预处理APK包完成。";
inline constexpr std::string_view kJobFinished = "处理已完成，新ROM包保存在NewRom文件夹中。";
inline constexpr std::string_view kJobFinishedNothingWritten = "处理已完成，没有生成新的ROM包。";
inline constexpr std::string_view kJobStopped = "处理已中止，未处理完的ROM包没有保存。";

std::string WorkFolderUnusable(std::string_view path);
std::string WorkFolderNotMade(std::string_view path);
std::string PackageNameTaken(std::string_view fileName);
std::string RomNotRegularFile(std::string_view romFileName);
std::string RomSavedAs(std::string_view romFileName, std::string_view outputName);
std::string JobSummary(int romsSucceeded, int romsFailed, int stepsFailed,
                       std::string_view outputFolder);
std::string PackageCopied(std::string_view fileName);
std::string PackageCopyFailed(std::string_view fileName);
std::string RomRejected(std::string_view romFileName);
std::string RomWithoutManifest(std::string_view romFileName);
std::string RomUnreadable(std::string_view romFileName, std::string_view reason);
std::string RomDamaged(std::string_view romFileName, std::string_view reason);
std::string RomSucceeded(std::string_view romFileName);
std::string RomFailed(std::string_view romFileName);
std::string RomCopyFailed(std::string_view romFileName);
std::string RomIsItsOwnOutput(std::string_view romFileName);
std::string RemovalsStarting(std::string_view romFileName);
std::string EntryRemoved(std::string_view entry);
std::string EntryNotRemoved(std::string_view entry, long exitCode);
// The failure line of an entry never given to the archiver, with why (a RemovalRefusal).
std::string EntryRefused(std::string_view entry, RemovalRefusal refusal);
std::string RomChanged(std::string_view romFileName);
std::string ArchiverNotStarted(std::string_view program);

// Removal lists, the native libraries of added applications, the check of a new package.
std::string ListEntryAbsent(std::string_view entry, std::string_view romFileName);
std::string LibrariesStaged(std::string_view packageName, std::string_view abi,
                            const std::vector<std::string>& libraries);
std::string LibrariesUnsuitable(std::string_view packageName, const std::vector<std::string>& abis);
std::string LibraryNameTaken(std::string_view library, std::string_view packageName);
std::string OutputNameInUse(std::string_view romFileName, std::string_view heldName,
                            std::string_view outputName);
std::string LibraryKeptFromRom(std::string_view romLibrary, std::string_view packageName);
std::string LibrariesNotExtracted(std::string_view packageName, long exitCode);
std::string OutputCheck(std::string_view outputName, const OutputCheckResult& check);
// Packages that carry their system partition as an image. files names the package's
// partition files; apps is the number of applications read from the image, -1 for none.
std::string BlockRomFound(std::string_view romFileName, block::RomLayout layout,
                          block::ImageFormat format, std::string_view files, int apps);
std::string BlockRomUnsupported(std::string_view romFileName, block::RomLayout layout,
                                block::ImageFormat format, std::string_view files, int apps);
// One step of changing an image. Nothing for the steps that are no line of their own.
std::optional<std::string> ImageStepDone(block::BlockStep step, std::string_view subject,
                                         std::string_view detail);
// What the additions to an image need against what it has free ("需要约3.2 MiB，只剩1.0 MiB").
std::string RoomShort(std::uint64_t needBytes, std::uint64_t freeBytes);
std::string ImageStepFailed(block::BlockStep step, block::BlockFailure problem,
                            std::string_view subject, std::string_view detail, long exitCode,
                            std::string_view archiverWords = {});
// The archiver's own words after a failure line: "（7-Zip：…）", a known cause said in a
// sentence of ours ("磁盘空间不足"); nothing when it said nothing.
std::string ArchiverSays(std::string_view words);
// Whether the archiver's words say the disk is full.
bool ArchiverFoundDiskFull(std::string_view words);
std::string ImageEntryAbsent(std::string_view entry);
std::string VerifiedBootWarning(std::string_view romFileName);
std::string PrivAppWarning(std::string_view fileName);

}  // namespace tolvin::texts
