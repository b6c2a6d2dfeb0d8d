#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/image/range_set.h"

struct struct_ext2_filsys;

namespace tolvin {
class StopSignal;
}

namespace tolvin::block {

class FileContexts;

// An application as a system image holds it: a folder of its own under app/ or priv-app/
// (holding one or more .apk), or, on old images, an .apk lying directly there.
struct AppEntry {
    std::string Group;  // "app" or "priv-app"
    std::string Name;   // the folder's name, or the .apk's file name
    std::string Path;   // inside the image: "/system/app/Foo" or "/app/Foo"
    bool IsFolder = true;
    std::vector<std::string> Apks;  // the .apk files in the folder, by name
    std::uint64_t Bytes = 0;        // the size of its files
};

// An image is system-as-root (its partition's files below /system) when its /system holds any
// of these, whatever the file system.
inline constexpr std::array<const char*, 4> kSystemAsRootMarkers{"app", "priv-app", "build.prop",
                                                                 "etc"};

enum class ExtStatus {
    Ok,
    CannotOpen,  // not an ext2/3/4 file system, or not readable
    NotFound,
    AlreadyExists,
    NoRoom,  // too few free blocks or inodes
    BadName,
    SourceUnreadable,
    ThroughLink,      // the path goes through a link, which is never followed; the message names it
    Failed,           // libext2fs reported an error; see the message
    BadFileContexts,  // no label: the message is the file contexts' pattern at fault
    Stopped,
};

struct ExtResult {
    ExtStatus Status = ExtStatus::Ok;
    std::string Message;  // libext2fs's own text for Failed, the pattern for BadFileContexts
    bool Ok() const { return Status == ExtStatus::Ok; }
};

// An ext4 image opened with libext2fs. Every change is made in place; Close writes the
// bitmaps and the super block. Owners, modes and labels of what is added are Android's:
// 0:0, folders 0755, files 0644, `security.selinux` from the image's own file contexts; its
// times are those of the image's build.prop (else of its app folder, else of its root).
class Ext4Image {
public:
    ~Ext4Image();
    Ext4Image(const Ext4Image&) = delete;
    Ext4Image& operator=(const Ext4Image&) = delete;

    static std::unique_ptr<Ext4Image> Open(const std::string& path, bool writable,
                                           ExtResult* error = nullptr);

    bool HasSharedBlocks() const;
    // The blocks e2fsck must copy to give every file its own: each block counted once for
    // every file beyond the first that uses it. Nothing when the image cannot be read through.
    std::optional<std::uint64_t> SharedBlockCopies(StopSignal* stop = nullptr) const;
    // For use once e2fsck has unshared every block: it leaves the flag set when it found
    // nothing shared.
    void ClearSharedBlocksFlag();
    // "/system" when the image is system-as-root (its apps under /system/app), "" otherwise.
    const std::string& Root() const { return root_; }
    std::uint64_t FreeBytes() const;
    std::uint64_t FreeInodes() const;
    std::uint32_t BlockBytes() const;
    // How the file system is laid out, for working out how far it must grow: its length in
    // blocks, its free blocks, the size of a block group in blocks and in inodes, and the
    // blocks a new group takes for its own tables (bitmaps, inode table, and at most a backup
    // of the super block and the group descriptors).
    std::uint64_t Blocks() const;
    std::uint64_t FreeBlocks() const;
    // The blocks the file system uses, as its block bitmap marks them, in 4096-byte blocks;
    // nothing for another block size.
    std::optional<RangeSet> UsedBlocks() const;
    std::uint64_t BlocksPerGroup() const;
    std::uint64_t InodesPerGroup() const;
    std::uint64_t GroupOverheadBlocks() const;

    // The applications in app/ and priv-app/. A folder that cannot be read, or one reached
    // through a link, is a failure: an image that could not be read is not one without
    // applications.
    ExtResult ListApps(std::vector<AppEntry>& apps) const;
    // A small file's content (up to maxBytes), for reading the file contexts.
    std::optional<std::string> ReadSmallFile(const std::string& path,
                                             size_t maxBytes = 16 * 1024 * 1024) const;
    // The image's plat_file_contexts, read where Android keeps it.
    std::optional<std::string> ReadFileContexts() const;
    bool Exists(const std::string& path) const;

    // Removes a file or a whole folder below the root ("/system/app/Foo"); links are
    // removed, never followed.
    ExtResult Remove(const std::string& path);
    // Creates folder (and the missing folders above it) with the labels for their paths. Each
    // label is looked up before its folder is made; a folder without one is not made.
    ExtResult MakeFolders(const std::string& path, const FileContexts& contexts,
                          StopSignal* stop = nullptr);
    // Copies a host file into folder under name, replacing a file of that name. The label is
    // looked up first: without one the image is left as it was.
    ExtResult AddFile(const std::string& folder, const std::string& name,
                      const std::string& hostPath, const FileContexts& contexts,
                      StopSignal* stop = nullptr);
    // The blocks a file of that size needs, its extent tree included.
    std::uint64_t BlocksFor(std::uint64_t bytes) const;

    // Makes every free block read as zeros (a hole where the file allows): a removed file's
    // bytes would otherwise stay in its old blocks and go out again with the image.
    ExtResult ClearFreeBlocks(StopSignal* stop = nullptr);

    ExtResult Close();

    // The path Android labels: the image's own path for system-as-root images, else the
    // path below the mount point /system.
    std::string DevicePath(const std::string& imagePath) const;

private:
    explicit Ext4Image(struct_ext2_filsys* fs);
    struct_ext2_filsys* fs_;
    std::string root_;
    // The time the image's own files carry (seconds, and the inode's extra nanoseconds and
    // epoch bits), which what is added gets too.
    std::uint32_t time_ = 0;
    std::uint32_t timeExtra_ = 0;
};

}  // namespace tolvin::block
