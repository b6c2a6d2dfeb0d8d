#pragma once

// What the reading and the writing half of Ext4Image share: libext2fs's error words, folder
// listing, and the path walk that never follows a link.

#include <ext2fs/ext2_fs.h>
#include <ext2fs/ext2fs.h>

#include <cstdint>
#include <string>
#include <vector>

#include "engine/image/ext4_image.h"
#include "engine/image/file_contexts.h"

namespace tolvin::block::ext4 {

inline constexpr char kLabelKey[] = "security.selinux";

std::string ExtErrorText(errcode_t code);
ExtResult Failure(errcode_t code);

// Opens the file system at path with its bitmaps read; on failure fs stays null and the
// result is CannotOpen with libext2fs's text.
ExtResult OpenFileSystem(const std::string& path, bool writable, ext2_filsys& fs);
// The whole inode, the extra fields past the first 128 bytes included.
errcode_t ReadInode(ext2_filsys fs, ext2_ino_t ino, struct ext2_inode_large& inode);

struct DirEntry {
    std::string Name;
    ext2_ino_t Inode = 0;
    int FileType = 0;
};
errcode_t ListFolder(ext2_filsys fs, ext2_ino_t folder, std::vector<DirEntry>& entries);

std::vector<std::string> SplitPath(const std::string& path);
bool ValidName(const std::string& name);
bool EndsWithApk(const std::string& name);
// Why a path got no label, as a result; the pattern at fault goes with it.
ExtResult NoLabel(const LabelLookup& lookup);
std::uint32_t Now();
// Whether an inode as read has room for the extra time fields and the creation time.
bool HasExtraTimes(ext2_filsys fs, const struct ext2_inode_large& inode);

enum class Lookup { Found, Missing, ThroughLink, Failed };

// Walks path one name at a time and never follows a link on the way: a link in an image may
// point anywhere in it (/system/app -> /system/framework), and removals must stay where they
// were meant to go. linkAt receives the path up to the link.
Lookup ResolvePath(ext2_filsys fs, const std::string& path, ext2_ino_t& inode,
                   std::string* linkAt = nullptr, errcode_t* error = nullptr);
bool Resolve(ext2_filsys fs, const std::string& path, ext2_ino_t& inode);
ExtResult LookupFailure(Lookup lookup, const std::string& linkAt, errcode_t error);
std::uint64_t InodeSize(ext2_filsys fs, ext2_ino_t inode);

}  // namespace tolvin::block::ext4
