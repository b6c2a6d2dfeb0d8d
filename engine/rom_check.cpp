/*
 * Judges a package in one pass over its listing, noting a manifest as entries arrive; the note
 * counts only once the run proves complete.
 */
#include "engine/rom_check.h"

#include "engine/archive_listing.h"
#include "engine/listing_rules.h"

namespace tolvin {

RomCheck CheckRomPackage(const Workspace& workspace, const std::string& romPath, StopSignal* stop,
                         RomContents* contents) {
    bool manifest = false;
    const auto listing = ListArchive(
        workspace, romPath,
        [&manifest, contents](const ArchiveEntry& entry) {
            if (!entry.IsFolder && IsManifestEntry(entry.Path)) manifest = true;
            // Filled before the outcome is known, so after Stopped or ListingFailed it may hold
            // only some entries.
            if (contents) contents->Add(entry);
        },
        stop);
    // Asked first, so a stop is never told as ListingFailed.
    if (listing.Run.Stopped) return RomCheck::Stopped;
    if (!listing.Complete()) return RomCheck::ListingFailed;
    return manifest ? RomCheck::Supported : RomCheck::NotSupported;
}

}  // namespace tolvin
