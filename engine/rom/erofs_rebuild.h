#pragma once

#include <string>
#include <vector>

#include "engine/image/erofs_image.h"
#include "engine/rom/block_rebuild.h"

namespace tolvin {
class StopSignal;
}

namespace tolvin::block {

// Applies the changes to an EROFS image, which cannot be changed in place: its tree is taken
// out below workFolder with every file's metadata, changed there, written as a new image with
// the source's settings (block size, compression and cluster size, UUID, build time, inline
// tails, index form) and checked: fsck.erofs, the superblock's features against the source's,
// and every path's bytes and metadata against the plan. Only then does it take imagePath's
// place. The new image may be at most changes.MaxImageBytes long, or the source's length when
// that is more; a source that ends with a verified-boot footer keeps its length, and the new
// file system leaves room for a hash tree, vbmeta and footer at its end (the old footer goes:
// it no longer matches, and verified boot must be off for the device to take the image). Sources Tolvin cannot write again as they were are refused before anything
// is taken out. The steps are those of ModifyExt4Image, with the tree's own in place of
// e2fsck.
bool ModifyErofsImage(const std::string& imagePath, const Ext4Changes& changes,
                      const std::string& workFolder, StopSignal* stop,
                      std::vector<StepOutcome>& steps, const StepHandler& onStep = {});

// The mkfs.erofs arguments that write folder into image as the source's settings say.
std::vector<std::string> MakeErofsArguments(const ErofsSettings& source, const std::string& image,
                                            const std::string& folder);

}  // namespace tolvin::block
