// An ext4 image's whole tree as two installs are compared: every path from the root down,
// never through a link, with what each inode holds.
#include "engine/image/ext4_tree.h"

#include <linux/capability.h>
#include <zlib.h>

#include <algorithm>
#include <memory>
#include <set>
#include <vector>

#include "engine/image/ext4_walk.h"
#include "engine/os/stop_signal.h"

namespace tolvin::block {

using namespace ext4;

namespace {

constexpr char kCapabilityKey[] = "security.capability";
// Large reads keep a 1 GiB image's files from costing a call per block.
constexpr unsigned int kChunkBytes = 1U << 20;

struct CloseFileSystem {
    void operator()(struct_ext2_filsys* fs) const { ext2fs_close_free(&fs); }
};

struct CloseFile {
    void operator()(struct ext2_file* file) const { ext2fs_file_close(file); }
};

struct CloseAttributes {
    void operator()(struct ext2_xattr_handle* handle) const { ext2fs_xattrs_close(&handle); }
};

std::uint32_t Le32(const std::string& bytes, std::size_t at) {
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < 4; ++i) {
        value |= std::uint32_t{static_cast<unsigned char>(bytes[at + i])} << (8 * i);
    }
    return value;
}

// An attribute's value; "" without it.
errcode_t GetAttribute(struct ext2_xattr_handle* handle, const char* key, std::string& value) {
    value.clear();
    void* data = nullptr;
    std::size_t length = 0;
    const errcode_t rc = ext2fs_xattr_get(handle, key, &data, &length);
    if (rc == EXT2_ET_EA_KEY_NOT_FOUND) return 0;
    if (rc) return rc;
    value.assign(static_cast<const char*>(data), length);
    ext2fs_free_mem(&data);
    return 0;
}

class TreeReader {
public:
    TreeReader(ext2_filsys fs, StopSignal* stop) : fs_(fs), stop_(stop), buffer_(kChunkBytes) {}

    ExtResult Read(std::map<std::string, TreeNode>& nodes) {
        struct Pending {
            std::string Path;
            ext2_ino_t Inode = 0;
        };
        // A list of its own rather than recursion: an image may nest folders as deep as it likes.
        std::vector<Pending> pending{{"/", EXT2_ROOT_INO}};
        // Folders cannot have a second name; one reached twice is a damaged image's loop.
        std::set<ext2_ino_t> folders;
        std::vector<DirEntry> entries;
        while (!pending.empty()) {
            if (Stopped()) return {ExtStatus::Stopped, {}};
            const Pending at = std::move(pending.back());
            pending.pop_back();
            struct ext2_inode_large inode {};
            if (errcode_t rc = ReadInode(fs_, at.Inode, inode)) return Failure(rc);
            TreeNode node;
            if (ExtResult read = ReadNode(at.Inode, inode, node); !read.Ok()) return read;
            if (node.Kind == TreeNodeKind::Folder) {
                if (!folders.insert(at.Inode).second) return Failure(EXT2_ET_FILESYSTEM_CORRUPTED);
                if (errcode_t rc = ListFolder(fs_, at.Inode, entries)) return Failure(rc);
                const std::string prefix = at.Path == "/" ? at.Path : at.Path + "/";
                for (const DirEntry& entry : entries) {
                    pending.push_back({prefix + entry.Name, entry.Inode});
                }
            }
            nodes.emplace(at.Path, std::move(node));
        }
        return {};
    }

private:
    bool Stopped() const { return stop_ != nullptr && stop_->StopRequested(); }

    ExtResult ReadNode(ext2_ino_t ino, struct ext2_inode_large& inode, TreeNode& node) {
        auto* small = reinterpret_cast<struct ext2_inode*>(&inode);
        const std::uint16_t mode = inode.i_mode;
        node.Uid = inode_uid(inode);
        node.Gid = inode_gid(inode);
        node.Mode = mode & 07777U;
        if (errcode_t rc = ReadAttributes(ino, node)) return Failure(rc);
        if (LINUX_S_ISDIR(mode)) {
            node.Kind = TreeNodeKind::Folder;
        } else if (LINUX_S_ISREG(mode)) {
            node.Kind = TreeNodeKind::File;
            node.Size = EXT2_I_SIZE(small);
            uLong crc = crc32(0L, Z_NULL, 0);
            const ExtResult read = ReadBytes(ino, inode, [&crc](const char* bytes, unsigned int n) {
                crc = crc32(crc, reinterpret_cast<const Bytef*>(bytes), n);
            });
            if (!read.Ok()) return read;
            node.Crc32 = static_cast<std::uint32_t>(crc);
        } else if (LINUX_S_ISLNK(mode)) {
            node.Kind = TreeNodeKind::Link;
            node.Size = EXT2_I_SIZE(small);
            // No link is longer than a block: a larger size is a damaged inode, not a target.
            if (node.Size > fs_->blocksize) return Failure(EXT2_ET_INODE_CORRUPTED);
            if ((inode.i_flags & EXT4_INLINE_DATA_FL) == 0 && ext2fs_is_fast_symlink(small)) {
                node.LinkTarget.assign(reinterpret_cast<const char*>(inode.i_block), node.Size);
            } else {
                // Inline-data links and those in a block of their own read as a file does.
                const ExtResult read =
                    ReadBytes(ino, inode, [&node](const char* bytes, unsigned int n) {
                        node.LinkTarget.append(bytes, n);
                    });
                if (!read.Ok()) return read;
            }
        } else {
            node.Kind = TreeNodeKind::Other;
        }
        return {};
    }

    errcode_t ReadAttributes(ext2_ino_t ino, TreeNode& node) {
        struct ext2_xattr_handle* opened = nullptr;
        errcode_t rc = ext2fs_xattrs_open(fs_, ino, &opened);
        if (rc == EXT2_ET_MISSING_EA_FEATURE) return 0;  // no file carries an attribute
        if (rc) return rc;
        const std::unique_ptr<struct ext2_xattr_handle, CloseAttributes> handle(opened);
        // Not from the inode as read here: the attributes kept in the inode lie past
        // ext2_inode_large, up to the file system's inode size, which only this reading covers.
        if ((rc = ext2fs_xattrs_read(opened))) return rc;
        std::string value;
        if ((rc = GetAttribute(opened, kLabelKey, value))) return rc;
        // Android stores the label with its terminating NUL.
        if (!value.empty() && value.back() == '\0') value.pop_back();
        node.Label = std::move(value);
        if ((rc = GetAttribute(opened, kCapabilityKey, value))) return rc;
        node.Capabilities = PermittedCapabilities(value);
        return 0;
    }

    // Hands a file's bytes to take a chunk at a time; holes and unwritten extents read as
    // zeros, inline data as what the inode holds.
    template <typename Take>
    ExtResult ReadBytes(ext2_ino_t ino, struct ext2_inode_large& inode, Take take) {
        auto* small = reinterpret_cast<struct ext2_inode*>(&inode);
        ext2_file_t opened = nullptr;
        if (errcode_t rc = ext2fs_file_open2(fs_, ino, small, 0, &opened)) return Failure(rc);
        const std::unique_ptr<struct ext2_file, CloseFile> file(opened);
        // Inline data reads as the whole 60 bytes of i_block even for a shorter file.
        std::uint64_t left = EXT2_I_SIZE(small);
        while (left > 0) {
            if (Stopped()) return {ExtStatus::Stopped, {}};
            unsigned int got = 0;
            if (errcode_t rc = ext2fs_file_read(opened, buffer_.data(), kChunkBytes, &got)) {
                return Failure(rc);
            }
            if (got == 0) break;
            const auto taken = static_cast<unsigned int>(std::min<std::uint64_t>(got, left));
            take(buffer_.data(), taken);
            left -= taken;
        }
        return {};
    }

    ext2_filsys fs_;
    StopSignal* stop_;
    std::vector<char> buffer_;
};

}  // namespace

// vfs_cap_data: the revision word, then a permitted and an inheritable word for each 32-bit
// half.
std::uint64_t PermittedCapabilities(const std::string& value) {
    if (value.size() < XATTR_CAPS_SZ_1) return 0;
    const std::uint32_t revision = Le32(value, 0) & VFS_CAP_REVISION_MASK;
    if (revision == VFS_CAP_REVISION_1) return Le32(value, 4);
    if ((revision != VFS_CAP_REVISION_2 && revision != VFS_CAP_REVISION_3) ||
        value.size() < XATTR_CAPS_SZ_2) {
        return 0;
    }
    return Le32(value, 4) | std::uint64_t{Le32(value, 12)} << 32;
}


ImageTree ReadExt4Tree(const std::string& imagePath, StopSignal* stop) {
    ImageTree tree;
    ext2_filsys opened = nullptr;
    tree.Result = OpenFileSystem(imagePath, false, opened);
    if (!tree.Ok()) return tree;
    const std::unique_ptr<struct_ext2_filsys, CloseFileSystem> fs(opened);
    tree.Result = TreeReader(opened, stop).Read(tree.Nodes);
    // Part of a tree would compare as files missing from it.
    if (!tree.Ok()) tree.Nodes.clear();
    return tree;
}

}  // namespace tolvin::block
