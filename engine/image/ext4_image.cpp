#include "engine/image/ext4_image.h"

#include <ext2fs/ext2_fs.h>
#include <ext2fs/ext2fs.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <ctime>
#include <mutex>
#include <set>
#include <vector>

#include "engine/image/file_contexts.h"
#include "engine/os/stop_signal.h"

namespace tolvin::block {

namespace {

constexpr char kLabelKey[] = "security.selinux";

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

struct DirEntry {
    std::string Name;
    ext2_ino_t Inode = 0;
    int FileType = 0;
};

int CollectEntry(ext2_ino_t, int, struct ext2_dir_entry* dirent, int, int, char*, void* data) {
    auto* entries = static_cast<std::vector<DirEntry>*>(data);
    const int length = ext2fs_dirent_name_len(dirent);
    std::string name(dirent->name, static_cast<size_t>(length));
    if (name != "." && name != "..") {
        entries->push_back({std::move(name), dirent->inode, ext2fs_dirent_file_type(dirent)});
    }
    return 0;
}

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

// Why a path got no label, as a result; the pattern at fault goes with it.
ExtResult NoLabel(const LabelLookup& lookup) {
    if (lookup.Error == LabelError::Stopped) return {ExtStatus::Stopped, {}};
    return {ExtStatus::BadFileContexts, lookup.Pattern};
}

std::uint32_t Now() {
    return static_cast<std::uint32_t>(std::time(nullptr));
}

}  // namespace

Ext4Image::Ext4Image(struct_ext2_filsys* fs) : fs_(fs) {}

Ext4Image::~Ext4Image() {
    if (fs_) {
        ext2_filsys fs = fs_;
        ext2fs_close_free(&fs);
    }
}

std::unique_ptr<Ext4Image> Ext4Image::Open(const std::string& path, bool writable,
                                           ExtResult* error) {
    ext2_filsys fs = nullptr;
    int flags = EXT2_FLAG_64BITS | EXT2_FLAG_THREADS;
    if (writable) flags |= EXT2_FLAG_RW;
    errcode_t rc = ext2fs_open(path.c_str(), flags, 0, 0, unix_io_manager, &fs);
    if (rc == 0) rc = ext2fs_read_bitmaps(fs);
    if (rc != 0) {
        if (fs) ext2fs_close_free(&fs);
        if (error) *error = {ExtStatus::CannotOpen, ExtErrorText(rc)};
        return nullptr;
    }
    std::unique_ptr<Ext4Image> image(new Ext4Image(fs));
    ext2_ino_t system = 0;
    if (ext2fs_lookup(fs, EXT2_ROOT_INO, "system", 6, nullptr, &system) == 0) {
        ext2_ino_t found = 0;
        for (const char* marker : {"app", "priv-app", "build.prop", "etc"}) {
            if (ext2fs_lookup(fs, system, marker, static_cast<int>(std::strlen(marker)), nullptr,
                              &found) == 0) {
                image->root_ = "/system";
                break;
            }
        }
    }
    return image;
}

bool Ext4Image::HasSharedBlocks() const {
    return ext2fs_has_feature_shared_blocks(fs_->super) != 0;
}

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

std::string Ext4Image::DevicePath(const std::string& imagePath) const {
    return root_.empty() ? "/system" + imagePath : imagePath;
}

namespace {

enum class Lookup { Found, Missing, ThroughLink, Failed };

// Walks path one name at a time and never follows a link on the way: a link in an image may
// point anywhere in it (/system/app -> /system/framework), and removals must stay where they
// were meant to go. linkAt receives the path up to the link.
Lookup ResolvePath(ext2_filsys fs, const std::string& path, ext2_ino_t& inode,
                   std::string* linkAt = nullptr, errcode_t* error = nullptr) {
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

std::uint64_t InodeSize(ext2_filsys fs, ext2_ino_t inode) {
    struct ext2_inode data {};
    if (ext2fs_read_inode(fs, inode, &data) != 0) return 0;
    return EXT2_I_SIZE(&data);
}

}  // namespace

bool Ext4Image::Exists(const std::string& path) const {
    ext2_ino_t inode = 0;
    return Resolve(fs_, path, inode);
}

ExtResult Ext4Image::ListApps(std::vector<AppEntry>& apps) const {
    apps.clear();
    for (const char* group : {"app", "priv-app"}) {
        const std::string groupPath = root_ + "/" + group;
        ext2_ino_t folder = 0;
        std::string linkAt;
        errcode_t error = 0;
        const Lookup lookup = ResolvePath(fs_, groupPath, folder, &linkAt, &error);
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
                    if (file.FileType == EXT2_FT_REG_FILE) {
                        app.Bytes += InodeSize(fs_, file.Inode);
                        if (EndsWithApk(file.Name)) app.Apks.push_back(file.Name);
                    }
                }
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

errcode_t ReadInode(ext2_filsys fs, ext2_ino_t ino, struct ext2_inode_large& inode) {
    std::memset(&inode, 0, sizeof inode);
    return ext2fs_read_inode_full(fs, ino, reinterpret_cast<struct ext2_inode*>(&inode),
                                  sizeof inode);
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
    inode.i_atime = inode.i_mtime = inode.i_ctime = Now();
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
    inode.i_atime = inode.i_ctime = inode.i_mtime = Now();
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
    return {};
}

ExtResult Ext4Image::Close() {
    ext2_filsys fs = fs_;
    fs_ = nullptr;
    if (errcode_t rc = ext2fs_close_free(&fs)) return Failure(rc);
    return {};
}

const char* ExtStatusName(ExtStatus status) {
    switch (status) {
        case ExtStatus::Ok:
            return "ok";
        case ExtStatus::CannotOpen:
            return "cannot-open";
        case ExtStatus::NotFound:
            return "not-found";
        case ExtStatus::AlreadyExists:
            return "already-exists";
        case ExtStatus::NoRoom:
            return "no-room";
        case ExtStatus::BadName:
            return "bad-name";
        case ExtStatus::SourceUnreadable:
            return "source-unreadable";
        case ExtStatus::ThroughLink:
            return "through-link";
        case ExtStatus::Failed:
            return "failed";
        case ExtStatus::BadFileContexts:
            return "bad-file-contexts";
        case ExtStatus::Stopped:
            return "stopped";
    }
    return "?";
}

}  // namespace tolvin::block
