#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "engine/archive/listing_parser.h"
#include "engine/os/process_runner.h"
#include "engine/os/workspace.h"

namespace tolvin {

class StopSignal;

// Reading archives beyond the streamed listing: the whole listing kept, one small entry's
// content, entries extracted into a folder. Every run names the archive and its entries
// literally (-spd) after "--".

// Lists archive into memory: every entry, or nothing when the listing did not run to its end.
std::optional<std::vector<ArchiveEntry>> ListAllEntries(const Workspace& workspace,
                                                        const std::string& archive,
                                                        StopSignal* stop = nullptr);

// The content of one entry of archive when it is at most limit bytes; nothing when it cannot
// be had or is larger.
std::optional<std::string> ReadSmallEntry(const Workspace& workspace, const std::string& archive,
                                          const std::string& entry, std::size_t limit,
                                          StopSignal* stop = nullptr);

// The archiver's arguments for extracting entries of archive into folder, without their
// paths, answering yes to any question.
std::vector<std::string> ExtractArguments(const std::string& archive, const std::string& folder,
                                          const std::vector<std::string>& entries);

// Extracts entries of archive into folder (which must exist), without their paths.
RunResult ExtractEntries(const Workspace& workspace, const std::string& archive,
                         const std::string& folder, const std::vector<std::string>& entries,
                         StopSignal* stop = nullptr);

}  // namespace tolvin
