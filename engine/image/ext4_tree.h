#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "engine/image/ext4_image.h"

namespace tolvin {
class StopSignal;
}

namespace tolvin::block {

// Everything an installed file is judged by when two installs are compared: what it is, its
// bytes (as size and CRC-32), who owns it, its mode, capabilities, SELinux label and, for a
// link, where it points.
enum class TreeNodeKind { File, Folder, Link, Other };

struct TreeNode {
    TreeNodeKind Kind = TreeNodeKind::File;
    std::uint64_t Size = 0;    // files and links; 0 for folders
    std::uint32_t Crc32 = 0;   // of a file's bytes (zlib's crc32); 0 for anything else
    std::uint32_t Uid = 0;
    std::uint32_t Gid = 0;
    std::uint32_t Mode = 0;    // permission bits with setuid, setgid and sticky (mode & 07777)
    // The permitted set of `security.capability` (both 32-bit halves); 0 without the attribute.
    std::uint64_t Capabilities = 0;
    std::string Label;         // `security.selinux` without its trailing NUL; "" without one
    std::string LinkTarget;    // links only

    friend bool operator==(const TreeNode&, const TreeNode&) = default;
};

struct ImageTree {
    ExtResult Result;
    // Every path of the file system, "/" itself included, as the image holds it ("/app/Foo",
    // or "/system/app/Foo" for a system-as-root image), never through a link.
    std::map<std::string, TreeNode> Nodes;
    bool Ok() const { return Result.Ok(); }
};

// The permitted set a `security.capability` value grants: revision 1 has the low half only;
// a revision the kernel does not know, or a value too short, grants nothing.
std::uint64_t PermittedCapabilities(const std::string& value);

// Reads an ext4 image's whole tree, the bytes of every file included (for their CRC-32).
// Read only; a folder that cannot be read, or a stop, fails the whole reading.
ImageTree ReadExt4Tree(const std::string& imagePath, StopSignal* stop = nullptr);

}  // namespace tolvin::block
