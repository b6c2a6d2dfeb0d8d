/*
 * Opens ext4 images through libext2fs, reads their inodes and folders, and turns slash-separated
 * paths into inode numbers. Library errors travel as raw errcode_t values until Failure gives them
 * text in an ExtResult. A whole-tree reading opens the image, then alternates ReadInode and
 * ListFolder; a single path goes through ResolvePath, whose outcome LookupFailure turns into a
 * result. The caller owns the opened handle and must close it after the last call that uses it.
 */
#include "engine/image/ext4_walk.h"

#include <cstddef>
#include <cstring>
#include <ctime>
#include <mutex>

namespace tolvin::block::ext4 {

namespace {

// Called by ext2fs_dir_iterate2 for each entry; returning 0 keeps the iteration going. "." and
// ".." are dropped because a walk that queued them would reach the same folder twice, which
// TreeReader takes for a damaged image.
int CollectEntry(ext2_ino_t, int, struct ext2_dir_entry* dirent, int, int, char*, void* data) {
    auto* entries = static_cast<std::vector<DirEntry>*>(data);
    const int length = ext2fs_dirent_name_len(dirent);
    std::string name(dirent->name, static_cast<size_t>(length));
    if (name != "." && name != "..") {
        entries->push_back({std::move(name), dirent->inode, ext2fs_dirent_file_type(dirent)});
    }
    return 0;
}

}  // namespace

// libext2fs's messages come from a com_err table that must be loaded once; without it every
// error reads "Unknown code ext2 NN".
std::string ExtErrorText(errcode_t code) {
    static std::once_flag loaded;
    std::call_once(loaded, [] { initialize_ext2_error_table(); });
    return error_message(code);
}

ExtResult Failure(errcode_t code) {
    return {ExtStatus::Failed, ExtErrorText(code)};
}

ExtResult OpenFileSystem(const std::string& path, bool writable, ext2_filsys& fs) {
    fs = nullptr;
    int flags = EXT2_FLAG_64BITS | EXT2_FLAG_THREADS;
    if (writable) flags |= EXT2_FLAG_RW;
    errcode_t rc = ext2fs_open(path.c_str(), flags, 0, 0, unix_io_manager, &fs);
    if (rc == 0) rc = ext2fs_read_bitmaps(fs);
    if (rc != 0) {
        // When only the bitmaps failed to load, the file system is already open and has to be
        // released here.
        if (fs) ext2fs_close_free(&fs);
        fs = nullptr;
        return {ExtStatus::CannotOpen, ExtErrorText(rc)};
    }
    return {};
}

errcode_t ReadInode(ext2_filsys fs, ext2_ino_t ino, struct ext2_inode_large& inode) {
    // Inodes of 128 bytes fill only the front of the struct; zeroing makes the extra fields read
    // as 0.
    std::memset(&inode, 0, sizeof inode);
    return ext2fs_read_inode_full(fs, ino, reinterpret_cast<struct ext2_inode*>(&inode),
                                  sizeof inode);
}

// Clears entries first, so one vector can serve many folders; after an error it may hold part of
// the listing.
errcode_t ListFolder(ext2_filsys fs, ext2_ino_t folder, std::vector<DirEntry>& entries) {
    entries.clear();
    return ext2fs_dir_iterate2(fs, folder, 0, nullptr, CollectEntry, &entries);
}

std::vector<std::string> SplitPath(const std::string& path) {
    std::vector<std::string> parts;
    size_t start = 0;
    while (start <= path.size()) {
        size_t end = path.find('/', start);
        if (end == std::string::npos) end = path.size();
        if (end > start) parts.push_back(path.substr(start, end - start));
        // Steps past the slash, or past the end to finish the loop. Empty parts are dropped:
        // "/system//app/" gives "system" and "app", and "/" gives nothing.
        start = end + 1;
    }
    return parts;
}

bool ValidName(const std::string& name) {
    return !name.empty() && name != "." && name != ".." && name.size() <= EXT2_NAME_LEN &&
           name.find('/') == std::string::npos && name.find('\0') == std::string::npos;
}

bool EndsWithApk(const std::string& name) {
    return name.size() > 4 && name.compare(name.size() - 4, 4, ".apk") == 0;
}

ExtResult NoLabel(const LabelLookup& lookup) {
    if (lookup.Error == LabelError::Stopped) return {ExtStatus::Stopped, {}};
    return {ExtStatus::BadFileContexts, lookup.Pattern};
}

std::uint32_t Now() {
    return static_cast<std::uint32_t>(std::time(nullptr));
}

bool HasExtraTimes(ext2_filsys fs, const struct ext2_inode_large& inode) {
    // The bytes needed past the first 128: i_crtime_extra ends at byte 152, so i_extra_isize must
    // be at least 24. Inodes of just 128 bytes have no i_extra_isize, hence the size test first.
    constexpr std::size_t kNeeded = offsetof(struct ext2_inode_large, i_crtime_extra) +
                                    sizeof inode.i_crtime_extra - EXT2_GOOD_OLD_INODE_SIZE;
    return EXT2_INODE_SIZE(fs->super) > EXT2_GOOD_OLD_INODE_SIZE && inode.i_extra_isize >= kNeeded;
}

// A link as the last name also gives ThroughLink. "" and "/" have no parts and give the root;
// inode is written only on Found.
Lookup ResolvePath(ext2_filsys fs, const std::string& path, ext2_ino_t& inode, std::string* linkAt,
                   errcode_t* error) {
    ext2_ino_t current = EXT2_ROOT_INO;
    std::string soFar;
    const auto parts = SplitPath(path);
    for (size_t i = 0; i < parts.size(); ++i) {
        const std::string& part = parts[i];
        soFar += "/" + part;
        ext2_ino_t next = 0;
        const errcode_t rc =
            ext2fs_lookup(fs, current, part.c_str(), static_cast<int>(part.size()), nullptr, &next);
        if (rc == EXT2_ET_FILE_NOT_FOUND) return Lookup::Missing;
        if (rc) {
            if (error) *error = rc;
            return Lookup::Failed;
        }
        struct ext2_inode data {};
        if (const errcode_t read = ext2fs_read_inode(fs, next, &data)) {
            if (error) *error = read;
            return Lookup::Failed;
        }
        if (LINUX_S_ISLNK(data.i_mode)) {
            if (linkAt) *linkAt = soFar;
            return Lookup::ThroughLink;
        }
        // A file in the middle of a path means nothing can exist below it, so this is Missing
        // rather than a library error from the next lookup.
        if (i + 1 < parts.size() && !LINUX_S_ISDIR(data.i_mode)) return Lookup::Missing;
        current = next;
    }
    inode = current;
    return Lookup::Found;
}

bool Resolve(ext2_filsys fs, const std::string& path, ext2_ino_t& inode) {
    return ResolvePath(fs, path, inode) == Lookup::Found;
}

ExtResult LookupFailure(Lookup lookup, const std::string& linkAt, errcode_t error) {
    switch (lookup) {
        case Lookup::Found:
            return {};
        case Lookup::Missing:
            return {ExtStatus::NotFound, {}};
        case Lookup::ThroughLink:
            return {ExtStatus::ThroughLink, linkAt};
        case Lookup::Failed:
            return Failure(error);
    }
    return Failure(error);
}

// Returns 0 for an unreadable inode as well as for an empty file.
std::uint64_t InodeSize(ext2_filsys fs, ext2_ino_t inode) {
    struct ext2_inode data {};
    if (ext2fs_read_inode(fs, inode, &data) != 0) return 0;
    return EXT2_I_SIZE(&data);
}

}  // namespace tolvin::block::ext4
