/*
 * Opens an ext file system image through libext2fs and answers questions about its layout, blocks,
 * applications and small files. Open settles two things other methods build on: the prefix under
 * which the system's files lie and the time stamp for whatever is added. The object owns the
 * libext2fs handle from Open until Close or destruction, and the methods use it without a check,
 * so none may be called after Close.
 */
#include "engine/image/ext4_image.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <set>
#include <vector>

#include "engine/image/ext4_walk.h"
#include "engine/image/file_contexts.h"
#include "engine/os/stop_signal.h"

namespace tolvin::block {

using namespace ext4;

Ext4Image::Ext4Image(struct_ext2_filsys* fs) : fs_(fs) {}

// Covers an image that was never closed explicitly. An error while writing back is lost here, so
// after changes call Close, which reports it.
Ext4Image::~Ext4Image() {
    if (fs_) {
        ext2_filsys fs = fs_;
        ext2fs_close_free(&fs);
    }
}

// Returns null on failure and fills error only then; on success error is left untouched.
std::unique_ptr<Ext4Image> Ext4Image::Open(const std::string& path, bool writable,
                                           ExtResult* error) {
    ext2_filsys fs = nullptr;
    const ExtResult opened = OpenFileSystem(path, writable, fs);
    if (!opened.Ok()) {
        if (error) *error = opened;
        return nullptr;
    }
    std::unique_ptr<Ext4Image> image(new Ext4Image(fs));
    ext2_ino_t system = 0;
    if (ext2fs_lookup(fs, EXT2_ROOT_INO, "system", 6, nullptr, &system) == 0) {
        ext2_ino_t found = 0;
        // One marker is enough. An image with /system/app gets the root /system, while one with
        // app at its top and no marker below /system keeps the empty root.
        for (const char* marker : kSystemAsRootMarkers) {
            if (ext2fs_lookup(fs, system, marker, static_cast<int>(std::strlen(marker)), nullptr,
                              &found) == 0) {
                image->root_ = "/system";
                break;
            }
        }
    }
    // Android builds stamp every file with one fixed time (2009-01-01, or 0), never the
    // build host's clock; what is added should not stand out, nor differ from run to run.
    image->time_ = Now();
    const std::string& root = image->root_;
    // The first path that resolves and can be read wins. With an empty root these are /build.prop,
    // /app and /; the clock's time set above remains only when all three fail.
    for (const std::string& reference : {root + "/build.prop", root + "/app", root + "/"}) {
        ext2_ino_t found = 0;
        struct ext2_inode_large inode {};
        if (!Resolve(fs, reference, found) ||
            ext2fs_read_inode_full(fs, found, reinterpret_cast<struct ext2_inode*>(&inode),
                                   sizeof inode) != 0) {
            continue;
        }
        image->time_ = inode.i_mtime;
        // Small inodes have no room for the extra field, so it is read only where the inode has
        // it.
        image->timeExtra_ = HasExtraTimes(fs, inode) ? inode.i_mtime_extra : 0;
        break;
    }
    return image;
}

bool Ext4Image::HasSharedBlocks() const {
    return ext2fs_has_feature_shared_blocks(fs_->super) != 0;
}

namespace {

struct SharedCount {
    ext2fs_block_bitmap Seen = nullptr;
    std::uint64_t Copies = 0;
};

// Called for each data block of each file, with Seen shared across the whole scan. A block used by
// three files is marked on the first visit and counted on the next two, giving 2 copies. Returning
// 0 lets the iteration go on.
int CountSharedBlock(ext2_filsys, blk64_t* block, e2_blkcnt_t, blk64_t, int, void* data) {
    auto* count = static_cast<SharedCount*>(data);
    if (ext2fs_test_block_bitmap2(count->Seen, *block)) {
        ++count->Copies;
    } else {
        ext2fs_mark_block_bitmap2(count->Seen, *block);
    }
    return 0;
}

}  // namespace

std::optional<std::uint64_t> Ext4Image::SharedBlockCopies(StopSignal* stop) const {
    SharedCount count;
    if (ext2fs_allocate_block_bitmap(fs_, "seen", &count.Seen) != 0) return std::nullopt;
    ext2_inode_scan scan = nullptr;
    bool ok = ext2fs_open_inode_scan(fs_, 0, &scan) == 0;
    while (ok) {
        ext2_ino_t ino = 0;
        struct ext2_inode inode {};
        if (ext2fs_get_next_inode(scan, &ino, &inode) != 0 ||
            (stop != nullptr && stop->StopRequested())) {
            ok = false;
            break;
        }
        // Inode number 0 is how the scan reports its end.
        if (ino == 0) break;
        // Passes over inodes that are not in use and those whose block field holds no block
        // numbers, such as short links that keep their target there.
        if (inode.i_links_count == 0 || !ext2fs_test_inode_bitmap2(fs_->inode_map, ino) ||
            !ext2fs_inode_has_valid_blocks2(fs_, &inode)) {
            continue;
        }
        // DATA_ONLY leaves out the blocks that hold a file's own block map, so only content blocks
        // are compared.
        ok = ext2fs_block_iterate3(fs_, ino, BLOCK_FLAG_READ_ONLY | BLOCK_FLAG_DATA_ONLY, nullptr,
                                   CountSharedBlock, &count) == 0;
    }
    // Every way out of the loop comes through here, so the scan and the bitmap are released after
    // a stop or an error too.
    if (scan != nullptr) ext2fs_close_inode_scan(scan);
    ext2fs_free_block_bitmap(count.Seen);
    if (!ok) return std::nullopt;
    return count.Copies;
}

// Changes the super block in memory; without the dirty mark, closing would not know it has to be
// written.
void Ext4Image::ClearSharedBlocksFlag() {
    ext2fs_clear_feature_shared_blocks(fs_->super);
    ext2fs_mark_super_dirty(fs_);
}

std::uint64_t Ext4Image::FreeBytes() const {
    return ext2fs_free_blocks_count(fs_->super) * fs_->blocksize;
}

std::uint64_t Ext4Image::FreeInodes() const {
    return fs_->super->s_free_inodes_count;
}

std::uint32_t Ext4Image::BlockBytes() const {
    return fs_->blocksize;
}

std::uint64_t Ext4Image::Blocks() const {
    return ext2fs_blocks_count(fs_->super);
}

std::uint64_t Ext4Image::FreeBlocks() const {
    return ext2fs_free_blocks_count(fs_->super);
}

std::optional<RangeSet> Ext4Image::UsedBlocks() const {
    if (BlockBytes() != 4096) return std::nullopt;  // the transfer list's block
    RangeSet used;
    const blk64_t end = ext2fs_blocks_count(fs_->super);
    blk64_t at = fs_->super->s_first_data_block;
    // Blocks before the first data block lie outside the bitmap and are taken as used.
    if (at > 0) used.Append(0, at);
    while (at < end) {
        blk64_t first = 0;
        // The search bounds are inclusive, hence end - 1, while the ranges appended exclude their
        // end. With 100 blocks and bits 0-9 and 50-59 set, the loop appends 0 to 10, then 50 to
        // 60, and this search then finds nothing more.
        if (ext2fs_find_first_set_block_bitmap2(fs_->block_map, at, end - 1, &first) != 0) break;
        blk64_t free = end;
        // No free block after first means the used run reaches the end of the file system.
        if (ext2fs_find_first_zero_block_bitmap2(fs_->block_map, first, end - 1, &free) != 0) {
            free = end;
        }
        used.Append(first, free);
        at = free;
    }
    return used;
}

std::uint64_t Ext4Image::BlocksPerGroup() const {
    return fs_->super->s_blocks_per_group;
}

std::uint64_t Ext4Image::InodesPerGroup() const {
    return fs_->super->s_inodes_per_group;
}

// Two bitmaps, the inode table, one super block, the descriptors and the blocks reserved for more
// of them. With a table of 512 blocks, 1 descriptor block and 255 reserved, that is 2 + 512 + 1 +
// 1 + 255 = 771.
std::uint64_t Ext4Image::GroupOverheadBlocks() const {
    return 2 + std::uint64_t{fs_->inode_blocks_per_group} + 1 + fs_->desc_blocks +
           fs_->super->s_reserved_gdt_blocks;
}

// imagePath must start with a slash. With an empty root /app/Foo becomes /system/app/Foo;
// otherwise the path already has the device's form.
std::string Ext4Image::DevicePath(const std::string& imagePath) const {
    return root_.empty() ? "/system" + imagePath : imagePath;
}

bool Ext4Image::Exists(const std::string& path) const {
    ext2_ino_t inode = 0;
    return Resolve(fs_, path, inode);
}

// apps is emptied first, but a failure midway leaves the entries found so far, so use the list
// only when the result is Ok.
ExtResult Ext4Image::ListApps(std::vector<AppEntry>& apps) const {
    apps.clear();
    for (const char* group : {"app", "priv-app"}) {
        const std::string groupPath = root_ + "/" + group;
        ext2_ino_t folder = 0;
        std::string linkAt;
        errcode_t error = 0;
        const Lookup lookup = ResolvePath(fs_, groupPath, folder, &linkAt, &error);
        // An image may lack either group folder; only other lookup failures end the listing.
        if (lookup == Lookup::Missing) continue;
        if (lookup != Lookup::Found) return LookupFailure(lookup, linkAt, error);
        // A folder that cannot be read is a damaged image, not one without applications.
        std::vector<DirEntry> entries;
        if (errcode_t rc = ListFolder(fs_, folder, entries)) return Failure(rc);
        for (const auto& entry : entries) {
            AppEntry app;
            app.Group = group;
            app.Name = entry.Name;
            app.Path = groupPath + "/" + entry.Name;
            if (entry.FileType == EXT2_FT_DIR) {
                std::vector<DirEntry> files;
                if (errcode_t rc = ListFolder(fs_, entry.Inode, files)) return Failure(rc);
                for (const auto& file : files) {
                    // Only regular files directly in the folder count towards Bytes; nested
                    // folders are not entered.
                    if (file.FileType == EXT2_FT_REG_FILE) {
                        app.Bytes += InodeSize(fs_, file.Inode);
                        if (EndsWithApk(file.Name)) app.Apks.push_back(file.Name);
                    }
                }
                // A folder without an .apk of its own is not listed as an application.
                if (app.Apks.empty()) continue;
            } else if (entry.FileType == EXT2_FT_REG_FILE && EndsWithApk(entry.Name)) {
                app.IsFolder = false;
                app.Apks.push_back(entry.Name);
                app.Bytes = InodeSize(fs_, entry.Inode);
            } else {
                continue;
            }
            apps.push_back(std::move(app));
        }
    }
    return {};
}

std::optional<std::string> Ext4Image::ReadSmallFile(const std::string& path,
                                                    size_t maxBytes) const {
    ext2_ino_t inode = 0;
    if (!Resolve(fs_, path, inode)) return std::nullopt;
    ext2_file_t file = nullptr;
    if (ext2fs_file_open(fs_, inode, 0, &file) != 0) return std::nullopt;
    std::string content;
    char buffer[65536];
    bool ok = true;
    for (;;) {
        unsigned int got = 0;
        if (ext2fs_file_read(file, buffer, sizeof buffer, &got) != 0) {
            ok = false;
            break;
        }
        if (got == 0) break;
        content.append(buffer, got);
        // Too long a file gives nothing rather than a cut-off text. The test follows the append,
        // so content can briefly exceed the limit by up to one buffer; a file of exactly maxBytes
        // is accepted.
        if (content.size() > maxBytes) {
            ok = false;
            break;
        }
    }
    ext2fs_file_close(file);
    if (!ok) return std::nullopt;
    return content;
}

std::optional<std::string> Ext4Image::ReadFileContexts() const {
    return ReadSmallFile(root_ + "/etc/selinux/plat_file_contexts");
}

// Call it at most once. fs_ is cleared before closing so that the destructor does not close the
// handle again, even when this close fails.
ExtResult Ext4Image::Close() {
    ext2_filsys fs = fs_;
    fs_ = nullptr;
    if (errcode_t rc = ext2fs_close_free(&fs)) return Failure(rc);
    return {};
}

}  // namespace tolvin::block
