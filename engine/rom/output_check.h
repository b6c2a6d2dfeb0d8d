#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/archive/listing_parser.h"
#include "engine/rom/rebuild_plan.h"

namespace tolvin {

class StopSignal;
struct Workspace;

// A check of a rebuilt package as recovery will read it: from its listing, its size and the
// zip's end bytes. Recovery runs META-INF/com/google/android/update-binary, reads only stored
// and deflated entries, knows no zip64, and with signature checks on accepts a package only
// when signapk's whole-file signature matches every byte before it.

inline constexpr std::string_view kUpdateBinaryEntry = "META-INF/com/google/android/update-binary";
// Sizes from here on need zip64, which recovery cannot read.
inline constexpr std::uint64_t kZip32Limit = 0xFFFFFFFFull;

// What the rebuild was to do to the package.
struct OutputExpectations {
    std::vector<StagedFile> Staged;  // the files added, as rebuild_plan.h's StagedFiles gives them
    // Entries taken out: neither they nor anything below them (a removed folder) may remain.
    std::vector<std::string> Removed;
};

struct OutputCheckResult {
    bool Listed = false;  // the listing ran to its end; nothing else was checked otherwise
    bool HasUpdateBinary = false;
    std::size_t StagedCount = 0;
    std::vector<std::string> StagedMissing;  // absent, a folder, or of another size
    std::size_t RemovedCount = 0;
    std::vector<std::string> RemovedPresent;
    std::vector<std::pair<std::string, std::string>> UnsupportedMethods;  // entry, method
    std::vector<std::string> OversizedEntries;
    bool PackageOversized = false;
    bool SourceSigned = false;          // the chosen package carried a whole-file signature
    bool SignatureInvalidated = false;  // ... and the new package's bytes differ from it

    // The rebuild did not do what it was to do, or its result could not be read back.
    bool RebuildIncomplete() const {
        return !Listed || !StagedMissing.empty() || !RemovedPresent.empty();
    }
    // Recovery will not install the package as it is: mostly the chosen package's own state
    // (an old format, a method it cannot read), or a package grown past what zip32 holds.
    bool RecoveryProblems() const {
        return Listed && (!HasUpdateBinary || !UnsupportedMethods.empty() ||
                          !OversizedEntries.empty() || PackageOversized);
    }
    // Nothing to say but that everything holds.
    bool Clean() const {
        return !RebuildIncomplete() && !RecoveryProblems() && !SignatureInvalidated;
    }
};

// The part of the check that reads the listing and the package's size. Pure.
OutputCheckResult EvaluateOutputListing(const std::vector<ArchiveEntry>& entries,
                                        std::uint64_t packageSize,
                                        const OutputExpectations& expected);

// Whether a zip ends with signapk's whole-file signature footer. tail: the file's last bytes
// (at most 65,535 + 22 of them are needed), fileSize: the whole file's size. The footer is the
// last 6 bytes of the zip comment: signature start (2 bytes), 0xFF 0xFF, comment size (2
// bytes), and the end record that comment belongs to must sit where the comment size says.
bool HasWholeFileSignature(std::string_view tail, std::uint64_t fileSize);

// Reads the end of path for HasWholeFileSignature.
bool CarriesWholeFileSignature(const std::string& path);

// The whole check of package, rebuilt from source: listing, size, and the source's signature.
// listed: the package's entries when the rebuild has listed it already; else it is listed here.
OutputCheckResult CheckOutputPackage(const Workspace& workspace, const std::string& package,
                                     const std::string& source, const OutputExpectations& expected,
                                     StopSignal* stop = nullptr,
                                     const std::vector<ArchiveEntry>* listed = nullptr);

}  // namespace tolvin
