#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tolvin {
class StopSignal;
}

namespace tolvin::block {

// What an EROFS image was made with, read from its superblock: what a new image of the same
// tree must be written with to be the same kind of file system.
struct ErofsSettings {
    unsigned BlockBits = 12;
    std::uint32_t FeatureCompat = 0;
    std::uint32_t FeatureIncompat = 0;
    std::uint16_t Algorithms = 0;          // bit n: algorithm n is used (LZ4 is 0)
    std::uint16_t MaxPclusterBlocks = 1;   // the largest compressed cluster, in blocks
    std::array<std::uint8_t, 16> Uuid{};
    std::string VolumeName;
    std::uint64_t BuildTime = 0;  // seconds; compact inodes' times count from it
    std::uint32_t BuildTimeNsec = 0;
    std::uint64_t Blocks = 0;
    std::uint64_t Inodes = 0;
    bool Compressed = false;         // some file's data is compressed
    bool LegacyIndexes = false;      // some compressed file uses the full (old) index form
    std::string UuidText() const;    // "xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx"
    std::uint64_t Bytes() const { return Blocks << BlockBits; }
};

struct ErofsXattr {
    std::string Name;  // in full: "security.selinux"
    std::string Value;
    friend bool operator==(const ErofsXattr&, const ErofsXattr&) = default;
};

enum class ErofsKind { File, Folder, Link, CharDevice, BlockDevice, Fifo, Socket };

// One inode as the image holds it, by the path it was reached at.
struct ErofsNode {
    ErofsKind Kind = ErofsKind::File;
    std::uint64_t Nid = 0;       // equal for the names of one hard-linked file
    std::uint32_t Mode = 0;      // st_mode: the type bits and 07777
    std::uint32_t Uid = 0;
    std::uint32_t Gid = 0;
    std::uint64_t Size = 0;
    std::uint64_t Mtime = 0;
    std::uint32_t MtimeNsec = 0;
    std::uint32_t Links = 1;
    std::uint32_t Rdev = 0;      // devices only
    unsigned Layout = 0;         // how its data lies (erofs::kLayout*)
    std::vector<ErofsXattr> Xattrs;  // in the order the image lists them
    std::string LinkTarget;      // links only
};

struct ErofsReadResult {
    bool Ok = true;
    bool Unsupported = false;  // a valid image made with something Tolvin cannot reproduce
    std::string Message;       // what is wrong or what is not supported
};

// An EROFS image read with nothing but its own bytes: the superblock, every inode, folder,
// link target and extended attribute. File data is never decompressed here. Every offset and
// count from the image is checked against the image before it is used; a damaged image gives a
// message, never a crash or a read outside it.
class ErofsImage {
public:
    ~ErofsImage();
    ErofsImage(const ErofsImage&) = delete;
    ErofsImage& operator=(const ErofsImage&) = delete;

    static std::unique_ptr<ErofsImage> Open(const std::string& path, ErofsReadResult* error);

    const ErofsSettings& Settings() const { return settings_; }
    // The features a writer without them cannot reproduce, as words a line can carry
    // ("LZMA compression", "16 KiB blocks"); empty when every one can be.
    std::vector<std::string> Unreproducible() const;

    // Every path below the root ("/" itself included) with its inode. Settings' Compressed
    // and LegacyIndexes are known once this has run.
    ErofsReadResult ReadTree(std::map<std::string, ErofsNode>& nodes, StopSignal* stop = nullptr);

private:
    ErofsImage() = default;
    struct Reader;
    std::unique_ptr<Reader> reader_;
    ErofsSettings settings_;
    std::uint64_t rootNid_ = 0;
    std::uint64_t metaBlock_ = 0;
    std::uint64_t xattrBlock_ = 0;
};

}  // namespace tolvin::block
