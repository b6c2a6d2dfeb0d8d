#pragma once

#include <map>
#include <string>

#include "engine/image/block_steps.h"
#include "engine/image/erofs_image.h"
#include "engine/image/ext4_tree.h"

namespace tolvin {
class StopSignal;
}

namespace tolvin::block {

// An EROFS image's tree as a folder of the host's: its files with their bytes, and what the
// image says of each path (owner, mode, times, extended attributes, hard links, link targets).
struct ErofsTree {
    BlockFailure Failure = BlockFailure::None;
    std::string Detail;  // the reader's or fsck.erofs's words
    ErofsSettings Settings;
    std::map<std::string, ErofsNode> Nodes;  // by path in the image, "/" included
    bool Ok() const { return Failure == BlockFailure::None; }
};

// Reads the image's metadata with Tolvin's own reader and takes its files out into folder
// (made here; it must not exist) with fsck.erofs, which also proves every compressed cluster
// decodes. Whatever fsck.erofs gave them, the paths then get the image's own metadata (see
// ApplyErofsMetadata). Only root may give files other owners and `security.*` attributes.
ErofsTree TakeOutErofsTree(const std::string& image, const std::string& folder,
                           StopSignal* stop = nullptr);

// Gives each path of nodes below folder what nodes says of it: names of one hard-linked file
// become links to one inode, then owner, mode, extended attributes (those nodes does not name
// are removed) and times, deepest paths first so that a folder's time is set after its
// contents. Links are never followed. "" when every path took it, else what failed.
std::string ApplyErofsMetadata(const std::string& folder,
                               const std::map<std::string, ErofsNode>& nodes);

// What the tree under folder holds, as the image's nodes describe it and with the bytes of
// each file read from the folder: the form the install comparison judges.
std::map<std::string, TreeNode> TreeNodesOf(const std::string& folder,
                                            const std::map<std::string, ErofsNode>& nodes,
                                            StopSignal* stop = nullptr);

// An EROFS image's whole tree, for the install comparison; the files are taken out into
// folder (made here, and gone when this returns).
ImageTree ReadErofsTree(const std::string& image, const std::string& folder,
                        StopSignal* stop = nullptr);

}  // namespace tolvin::block
