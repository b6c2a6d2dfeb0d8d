// The changing half of Ext4Image: removals, folders, files, their labels and owners.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <set>
#include <vector>

#include "engine/image/ext4_image.h"
#include "engine/image/ext4_walk.h"
#include "engine/image/file_contexts.h"
#include "engine/os/stop_signal.h"

namespace tolvin::block {

using namespace ext4;

namespace {

// Frees an inode whose last link is gone: its blocks, its attribute block and itself.
errcode_t FreeInode(ext2_filsys fs, ext2_ino_t ino, struct ext2_inode_large& inode) {
    const bool folder = LINUX_S_ISDIR(inode.i_mode);
    inode.i_links_count = 0;
    inode.i_dtime = Now();
    errcode_t rc = ext2fs_write_inode_full(fs, ino, reinterpret_cast<struct ext2_inode*>(&inode),
                                           sizeof inode);
    if (rc) return rc;
    if (ext2fs_inode_has_valid_blocks2(fs, reinterpret_cast<struct ext2_inode*>(&inode)) ||
        (inode.i_flags & EXT4_INLINE_DATA_FL)) {
        rc = ext2fs_punch(fs, ino, reinterpret_cast<struct ext2_inode*>(&inode), nullptr, 0, ~0ULL);
        if (rc) return rc;
    }
    rc = ext2fs_free_ext_attr(fs, ino, &inode);
    if (rc) return rc;
    ext2fs_inode_alloc_stats2(fs, ino, -1, folder ? 1 : 0);
    return 0;
}

errcode_t WriteInode(ext2_filsys fs, ext2_ino_t ino, struct ext2_inode_large& inode) {
    return ext2fs_write_inode_full(fs, ino, reinterpret_cast<struct ext2_inode*>(&inode),
                                   sizeof inode);
}

// Unlinks one name; a folder must be empty by now.
errcode_t UnlinkOne(ext2_filsys fs, ext2_ino_t parent, const std::string& name, ext2_ino_t ino) {
    struct ext2_inode_large inode {};
    errcode_t rc = ReadInode(fs, ino, inode);
    if (rc) return rc;
    const bool folder = LINUX_S_ISDIR(inode.i_mode);
    rc = ext2fs_unlink(fs, parent, name.c_str(), ino, 0);
    if (rc) return rc;
    if (folder) {
        // The folder's ".." no longer counts against the parent.
        struct ext2_inode_large up {};
        rc = ReadInode(fs, parent, up);
        if (rc) return rc;
        if (up.i_links_count > 2) {
            --up.i_links_count;
            rc = WriteInode(fs, parent, up);
            if (rc) return rc;
        }
        return FreeInode(fs, ino, inode);
    }
    if (inode.i_links_count > 1) {
        --inode.i_links_count;
        return WriteInode(fs, ino, inode);
    }
    return FreeInode(fs, ino, inode);
}

// Unlinks name (inode ino) from parent; a folder loses everything below it first. Done with a
// list of its own instead of recursion, so an image may nest folders as deep as it likes; a
// folder met twice (a damaged image whose folders form a loop) is a fault, not a hang.
errcode_t RemoveEntry(ext2_filsys fs, ext2_ino_t parent, const std::string& name, ext2_ino_t ino) {
    struct Pending {
        ext2_ino_t Parent;
        std::string Name;
        ext2_ino_t Inode;
        bool Opened;
    };
    std::vector<Pending> pending{{parent, name, ino, false}};
    std::set<ext2_ino_t> opened;
    while (!pending.empty()) {
        Pending& top = pending.back();
        if (!top.Opened) {
            top.Opened = true;
            struct ext2_inode data {};
            if (errcode_t rc = ext2fs_read_inode(fs, top.Inode, &data)) return rc;
            if (LINUX_S_ISDIR(data.i_mode)) {
                if (!opened.insert(top.Inode).second) return EXT2_ET_DIR_CORRUPTED;
                std::vector<DirEntry> children;
                if (errcode_t rc = ListFolder(fs, top.Inode, children)) return rc;
                const ext2_ino_t folder = top.Inode;  // top moves when the list grows
                for (auto& child : children) {
                    pending.push_back({folder, std::move(child.Name), child.Inode, false});
                }
                continue;
            }
        }
        const Pending done = std::move(pending.back());
        pending.pop_back();
        if (errcode_t rc = UnlinkOne(fs, done.Parent, done.Name, done.Inode)) return rc;
    }
    return 0;
}

errcode_t SetLabel(ext2_filsys fs, ext2_ino_t ino, const std::string& label) {
    struct ext2_xattr_handle* handle = nullptr;
    errcode_t rc = ext2fs_xattrs_open(fs, ino, &handle);
    if (rc) return rc;
    rc = ext2fs_xattrs_read(handle);
    // Android stores the label with its terminating NUL.
    if (!rc) rc = ext2fs_xattr_set(handle, kLabelKey, label.c_str(), label.size() + 1);
    ext2fs_xattrs_close(&handle);
    return rc;
}

errcode_t SetOwnerAndMode(ext2_filsys fs, ext2_ino_t ino, std::uint16_t mode) {
    struct ext2_inode_large inode {};
    errcode_t rc = ReadInode(fs, ino, inode);
    if (rc) return rc;
    inode.i_mode = mode;
    inode.i_uid = 0;
    inode.i_gid = 0;
    ext2fs_set_i_uid_high(inode, 0);
    ext2fs_set_i_gid_high(inode, 0);
    return WriteInode(fs, ino, inode);
}

// Gives a new inode every time it has, creation included. Done last: libext2fs puts the
// host's clock in what it creates.
errcode_t StampTimes(ext2_filsys fs, ext2_ino_t ino, std::uint32_t seconds, std::uint32_t extra) {
    struct ext2_inode_large inode {};
    errcode_t rc = ReadInode(fs, ino, inode);
    if (rc) return rc;
    inode.i_atime = inode.i_mtime = inode.i_ctime = seconds;
    if (HasExtraTimes(fs, inode)) {
        inode.i_atime_extra = inode.i_mtime_extra = inode.i_ctime_extra = extra;
        inode.i_crtime = seconds;
        inode.i_crtime_extra = extra;
    }
    return WriteInode(fs, ino, inode);
}

std::string ParentOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == 0 || slash == std::string::npos ? "/" : path.substr(0, slash);
}

}  // namespace

ExtResult Ext4Image::Remove(const std::string& path) {
    const auto parts = SplitPath(path);
    if (parts.empty()) return {ExtStatus::BadName, {}};
    for (const auto& p : parts) {
        if (!ValidName(p)) return {ExtStatus::BadName, {}};
    }
    ext2_ino_t parent = 0;
    std::string linkAt;
    errcode_t error = 0;
    const Lookup lookup = ResolvePath(fs_, ParentOf(path), parent, &linkAt, &error);
    if (lookup != Lookup::Found) return LookupFailure(lookup, linkAt, error);
    ext2_ino_t ino = 0;
    const std::string& name = parts.back();
    if (ext2fs_lookup(fs_, parent, name.c_str(), static_cast<int>(name.size()), nullptr, &ino)) {
        return {ExtStatus::NotFound, {}};
    }
    if (errcode_t rc = RemoveEntry(fs_, parent, name, ino)) return Failure(rc);
    return {};
}

ExtResult Ext4Image::MakeFolders(const std::string& path, const FileContexts& contexts,
                                 StopSignal* stop) {
    ext2_ino_t current = EXT2_ROOT_INO;
    std::string soFar;
    for (const auto& part : SplitPath(path)) {
        if (!ValidName(part)) return {ExtStatus::BadName, {}};
        soFar += "/" + part;
        ext2_ino_t next = 0;
        if (ext2fs_lookup(fs_, current, part.c_str(), static_cast<int>(part.size()), nullptr,
                          &next) == 0) {
            struct ext2_inode inode {};
            if (errcode_t rc = ext2fs_read_inode(fs_, next, &inode)) return Failure(rc);
            if (LINUX_S_ISLNK(inode.i_mode)) return {ExtStatus::ThroughLink, soFar};
            if (!LINUX_S_ISDIR(inode.i_mode)) return {ExtStatus::AlreadyExists, {}};
            current = next;
            continue;
        }
        const LabelLookup label = contexts.LabelFor(DevicePath(soFar), FileKind::Folder, stop);
        if (!label.Ok()) return NoLabel(label);
        errcode_t rc = ext2fs_mkdir(fs_, current, 0, part.c_str());
        if (rc == EXT2_ET_DIR_NO_SPACE) {
            rc = ext2fs_expand_dir(fs_, current);
            if (!rc) rc = ext2fs_mkdir(fs_, current, 0, part.c_str());
        }
        if (rc == EXT2_ET_BLOCK_ALLOC_FAIL || rc == EXT2_ET_INODE_ALLOC_FAIL) {
            return {ExtStatus::NoRoom, ExtErrorText(rc)};
        }
        if (rc) return Failure(rc);
        if ((rc = ext2fs_lookup(fs_, current, part.c_str(), static_cast<int>(part.size()), nullptr,
                                &next))) {
            return Failure(rc);
        }
        if ((rc = SetOwnerAndMode(fs_, next, LINUX_S_IFDIR | 0755))) return Failure(rc);
        if ((rc = SetLabel(fs_, next, label.Label))) return Failure(rc);
        if ((rc = StampTimes(fs_, next, time_, timeExtra_))) return Failure(rc);
        current = next;
    }
    return {};
}

std::uint64_t Ext4Image::BlocksFor(std::uint64_t bytes) const {
    const std::uint64_t data = (bytes + fs_->blocksize - 1) / fs_->blocksize;
    // Four extents fit in the inode, enough for a small file in one piece.
    if (data <= 4) return data;
    // Four extents fit in the inode; beyond that an index block holds hundreds. Allocation
    // may split a file into many extents on a fragmented image, hence the spare.
    return data + data / 256 + 2;
}

ExtResult Ext4Image::AddFile(const std::string& folder, const std::string& name,
                             const std::string& hostPath, const FileContexts& contexts,
                             StopSignal* stop) {
    if (!ValidName(name)) return {ExtStatus::BadName, {}};
    ext2_ino_t parent = 0;
    if (!Resolve(fs_, folder, parent)) return {ExtStatus::NotFound, {}};
    const LabelLookup label =
        contexts.LabelFor(DevicePath(folder + "/" + name), FileKind::File, stop);
    if (!label.Ok()) return NoLabel(label);
    const int source = ::open(hostPath.c_str(), O_RDONLY | O_CLOEXEC);
    if (source < 0) return {ExtStatus::SourceUnreadable, {}};
    struct SourceCloser {
        int fd;
        ~SourceCloser() { ::close(fd); }
    } closer{source};

    ext2_ino_t old = 0;
    if (ext2fs_lookup(fs_, parent, name.c_str(), static_cast<int>(name.size()), nullptr, &old) ==
        0) {
        if (errcode_t rc = RemoveEntry(fs_, parent, name, old)) return Failure(rc);
    }
    ext2_ino_t ino = 0;
    errcode_t rc = ext2fs_new_inode(fs_, parent, LINUX_S_IFREG | 0644, nullptr, &ino);
    if (rc == EXT2_ET_INODE_ALLOC_FAIL) return {ExtStatus::NoRoom, ExtErrorText(rc)};
    if (rc) return Failure(rc);
    rc = ext2fs_link(fs_, parent, name.c_str(), ino, EXT2_FT_REG_FILE);
    if (rc == EXT2_ET_DIR_NO_SPACE) {
        rc = ext2fs_expand_dir(fs_, parent);
        if (!rc) rc = ext2fs_link(fs_, parent, name.c_str(), ino, EXT2_FT_REG_FILE);
    }
    if (rc) return Failure(rc);
    ext2fs_inode_alloc_stats2(fs_, ino, +1, 0);

    struct ext2_inode inode {};
    inode.i_mode = LINUX_S_IFREG | 0644;
    inode.i_atime = inode.i_ctime = inode.i_mtime = time_;
    inode.i_links_count = 1;
    if (ext2fs_has_feature_extents(fs_->super)) {
        ext2_extent_handle_t handle = nullptr;
        if ((rc = ext2fs_extent_open2(fs_, ino, &inode, &handle))) return Failure(rc);
        ext2fs_extent_free(handle);
    }
    if ((rc = ext2fs_write_new_inode(fs_, ino, &inode))) return Failure(rc);

    ext2_file_t file = nullptr;
    if ((rc = ext2fs_file_open(fs_, ino, EXT2_FILE_WRITE, &file))) return Failure(rc);
    std::vector<char> buffer(1024 * 1024);
    ExtResult result;
    for (;;) {
        // An application of a few GiB takes a while to copy.
        if (stop != nullptr && stop->StopRequested()) {
            result = {ExtStatus::Stopped, {}};
            break;
        }
        const ssize_t got = ::read(source, buffer.data(), buffer.size());
        if (got < 0) {
            result = {ExtStatus::SourceUnreadable, {}};
            break;
        }
        if (got == 0) break;
        unsigned int written = 0;
        rc = ext2fs_file_write(file, buffer.data(), static_cast<unsigned int>(got), &written);
        if (rc == 0 && written != static_cast<unsigned int>(got)) rc = EXT2_ET_SHORT_WRITE;
        if (rc) {
            result = rc == EXT2_ET_BLOCK_ALLOC_FAIL ? ExtResult{ExtStatus::NoRoom, ExtErrorText(rc)}
                                                    : Failure(rc);
            break;
        }
    }
    rc = ext2fs_file_close(file);
    if (!result.Ok()) return result;
    if (rc) return Failure(rc);
    // After the data: closing the file writes its inode back from the copy it holds.
    if ((rc = SetLabel(fs_, ino, label.Label))) return Failure(rc);
    if ((rc = StampTimes(fs_, ino, time_, timeExtra_))) return Failure(rc);
    return {};
}

ExtResult Ext4Image::ClearFreeBlocks(StopSignal* stop) {
    // What the channel holds back goes out first, so no cached write lands on a cleared block.
    if (errcode_t rc = io_channel_flush(fs_->io)) return Failure(rc);
    const blk64_t end = ext2fs_blocks_count(fs_->super);
    blk64_t at = fs_->super->s_first_data_block;
    // A piece at a time: ext2fs_zero_blocks2 counts in int.
    constexpr blk64_t kPiece = blk64_t{1} << 20;
    while (at < end) {
        if (stop != nullptr && stop->StopRequested()) return {ExtStatus::Stopped, {}};
        blk64_t first = 0;
        if (ext2fs_find_first_zero_block_bitmap2(fs_->block_map, at, end - 1, &first) != 0) break;
        blk64_t used = end;
        if (ext2fs_find_first_set_block_bitmap2(fs_->block_map, first, end - 1, &used) != 0) {
            used = end;
        }
        const blk64_t last = std::min(used, first + kPiece);
        // Tries a hole first, and writes zeros where the file cannot have one.
        if (errcode_t rc =
                ext2fs_zero_blocks2(fs_, first, static_cast<int>(last - first), nullptr, nullptr)) {
            return Failure(rc);
        }
        at = last;
    }
    return {};
}

}  // namespace tolvin::block
