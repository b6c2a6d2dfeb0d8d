/*
 * Reads an EROFS image's settings and its tree of inodes straight from the file. Open checks the
 * superblock and fills the settings; ReadTree then walks from the root inode, turning folder
 * entries into paths and storing one node per path. Reads go through Reader::At, which refuses a
 * range outside the image, so a bad offset ends in an error result. ReadTree also adds to the
 * settings what only the inodes tell, namely whether data is compressed and with which index form.
 */
#include "engine/image/erofs_image.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <set>
#include <utility>

#include "engine/image/erofs_format.h"
#include "engine/image/little_endian.h"
#include "engine/os/stop_signal.h"

namespace tolvin::block {

namespace e = erofs;

namespace {

// Folders and link targets are read whole; nothing a system image holds comes near this.
constexpr std::uint64_t kMaxMetadataBytes = 64ull << 20;
// Bounds how far folders may nest, and with it how long a path can grow during the walk.
constexpr int kMaxDepth = 256;

// The result for a damaged or unreadable image. One that is valid but not supported is built in
// place with the second flag true.
ErofsReadResult Broken(std::string message) {
    return {false, false, std::move(message)};
}

// Attribute names are stored as a prefix number and the rest of the name: 6 and "selinux" make
// "security.selinux". Numbers 2 and 3 stand for whole names. An empty result means an unknown
// number, which readXattr refuses.
std::string PrefixOf(unsigned index) {
    switch (index) {
        case 1:
            return "user.";
        case 2:
            return "system.posix_acl_access";
        case 3:
            return "system.posix_acl_default";
        case 4:
            return "trusted.";
        case 5:
            return "lustre.";
        case 6:
            return "security.";
        default:
            return {};
    }
}

// Regular files, and type bits that match no case, come out as File.
ErofsKind KindOf(std::uint32_t mode) {
    switch (mode & S_IFMT) {
        case S_IFDIR:
            return ErofsKind::Folder;
        case S_IFLNK:
            return ErofsKind::Link;
        case S_IFCHR:
            return ErofsKind::CharDevice;
        case S_IFBLK:
            return ErofsKind::BlockDevice;
        case S_IFIFO:
            return ErofsKind::Fifo;
        case S_IFSOCK:
            return ErofsKind::Socket;
        default:
            return ErofsKind::File;
    }
}

// A '/' or a NUL inside a name would change which path it means once joined to its folder's. "."
// and ".." pass this check, so the caller drops them first.
bool ValidName(std::string_view name) {
    return !name.empty() && name.size() <= 255 && name.find('/') == std::string_view::npos &&
           name.find('\0') == std::string_view::npos;
}

}  // namespace

// Owns the descriptor and closes it however Open ends. Size is taken once at opening, and the
// range checks rely on it.
struct ErofsImage::Reader {
    int Fd = -1;
    std::uint64_t Size = 0;
    ~Reader() {
        if (Fd >= 0) ::close(Fd);
    }
    // size bytes at offset, or nothing when they are not all inside the image.
    std::optional<std::string> At(std::uint64_t offset, std::uint64_t size) const {
        // The order matters: offset is compared first so that Size - offset cannot wrap, and
        // offset + size is not formed, as it could wrap. The last test keeps a size read from the
        // image from asking for a huge allocation.
        if (offset > Size || size > Size - offset || size > kMaxMetadataBytes) return std::nullopt;
        std::string bytes(size, '\0');
        std::uint64_t done = 0;
        while (done < size) {
            const ssize_t got = ::pread(Fd, bytes.data() + done, size - done,
                                        static_cast<off_t>(offset + done));
            // Zero means the file has become shorter than Size; going on would loop without end.
            if (got <= 0) return std::nullopt;
            done += static_cast<std::uint64_t>(got);
        }
        return bytes;
    }
};

// Defined here because reader_'s deleter needs the complete Reader, which the header only
// declares.
ErofsImage::~ErofsImage() = default;

std::string ErofsSettings::UuidText() const {
    std::string text;
    char hex[3];
    for (std::size_t i = 0; i < Uuid.size(); ++i) {
        // The dashes go before bytes 4, 6, 8 and 10, giving groups of 8, 4, 4, 4 and 12 digits.
        if (i == 4 || i == 6 || i == 8 || i == 10) text += '-';
        std::snprintf(hex, sizeof hex, "%02x", Uuid[i]);
        text += hex;
    }
    return text;
}

// Returns null on failure and says why in error, which may be null; on success error is left as it
// was.
std::unique_ptr<ErofsImage> ErofsImage::Open(const std::string& path, ErofsReadResult* error) {
    auto fail = [error](ErofsReadResult result) -> std::unique_ptr<ErofsImage> {
        if (error) *error = std::move(result);
        return nullptr;
    };
    auto reader = std::make_unique<Reader>();
    // A symbolic link as the last part of the path is refused, and the check below lets through
    // regular files alone, whose st_size is the length of their data.
    reader->Fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    struct stat info {};
    if (reader->Fd < 0 || ::fstat(reader->Fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        return fail(Broken("cannot open the image"));
    }
    reader->Size = static_cast<std::uint64_t>(info.st_size);
    const auto head = reader->At(e::kSuperOffset, e::kSuperBytes);
    if (!head || Le32At(*head, 0) != e::kMagic) return fail(Broken("no EROFS superblock"));
    const std::string_view sb = *head;

    std::unique_ptr<ErofsImage> image(new ErofsImage());
    ErofsSettings& s = image->settings_;
    // The cast keeps a byte of 0x80 or more from turning negative where char is signed.
    s.BlockBits = static_cast<unsigned char>(sb[e::kSbBlockBits]);
    // 9 to 16 means blocks of 512 bytes to 64 KiB. The shifts by BlockBits elsewhere rely on this:
    // a 32-bit block number shifted by 16 at most still fits 64 bits.
    if (s.BlockBits < 9 || s.BlockBits > 16) return fail(Broken("a block size out of range"));
    s.FeatureCompat = Le32At(sb, e::kSbFeatureCompat);
    s.FeatureIncompat = Le32At(sb, e::kSbFeatureIncompat);
    if (s.FeatureIncompat & (e::kIncompat48Bit | e::kIncompatMetabox)) {
        return fail({false, true, "a layout newer than Tolvin reads (48-bit or metabox)"});
    }
    s.BuildTime = Le64At(sb, e::kSbBuildTime);
    s.BuildTimeNsec = Le32At(sb, e::kSbBuildTimeNsec);
    s.Blocks = Le32At(sb, e::kSbBlocks);
    s.Inodes = Le64At(sb, e::kSbInodes);
    for (std::size_t i = 0; i < s.Uuid.size(); ++i) {
        s.Uuid[i] = static_cast<std::uint8_t>(sb[e::kSbUuid + i]);
    }
    const std::string_view volume = sb.substr(e::kSbVolumeName, 16);
    // A name that fills the 16 bytes has no NUL; find then gives npos and substr takes the whole
    // field.
    s.VolumeName = std::string(volume.substr(0, volume.find('\0')));
    image->rootNid_ = Le16At(sb, e::kSbRootNid);
    image->metaBlock_ = Le32At(sb, e::kSbMetaBlock);
    image->xattrBlock_ = Le32At(sb, e::kSbXattrBlock);
    // A nonzero device count sets the feature bit too, so Unreproducible has one place to look.
    if (Le16At(sb, e::kSbExtraDevices) != 0) s.FeatureIncompat |= e::kIncompatDeviceTable;

    if (s.FeatureIncompat & e::kIncompatComprCfgs) {
        s.Algorithms = Le16At(sb, e::kSbComprAlgs);
        // One record per algorithm, each a 16-bit length and its bytes, 4-aligned, right
        // after the superblock and its extension slots.
        std::uint64_t at = e::kSuperOffset + e::kSuperBytes +
                           e::kExtSlotBytes * static_cast<unsigned char>(sb[e::kSbExtSlots]);
        // Records lie in order of algorithm number and an unused algorithm has none, so a clear
        // bit must not move the position. With no extension slots the first record is at 1024 +
        // 128 = 1152; if it holds 5 bytes, the next position is 1159, rounded up to 1160.
        for (unsigned algorithm = 0; algorithm < 16; ++algorithm) {
            if (!(s.Algorithms & (1u << algorithm))) continue;
            at = (at + 3) / 4 * 4;
            const auto length = reader->At(at, 2);
            if (!length) return fail(Broken("compression settings past the image's end"));
            const std::uint16_t bytes = Le16At(*length, 0);
            const auto config = reader->At(at + 2, bytes);
            if (!config) return fail(Broken("compression settings past the image's end"));
            if (algorithm == e::kAlgorithmLz4 && bytes >= 4) {
                // A stored 0 is taken as 1, so the largest cluster is at least one block.
                s.MaxPclusterBlocks = std::max<std::uint16_t>(1, Le16At(*config, 2));
            }
            at += 2 + bytes;
        }
    }
    image->reader_ = std::move(reader);
    return image;
}

// Works from the superblock's settings alone, so it can be called before ReadTree.
std::vector<std::string> ErofsImage::Unreproducible() const {
    const ErofsSettings& s = settings_;
    std::vector<std::string> words;
    if (s.BlockBits != 12) {
        // 14 block bits give 16384 / 1024, "16 KiB blocks".
        words.push_back(std::to_string((1u << s.BlockBits) / 1024) + " KiB blocks");
    }
    if (s.Algorithms & (1u << e::kAlgorithmLzma)) words.emplace_back("LZMA compression");
    if (s.Algorithms & (1u << e::kAlgorithmDeflate)) words.emplace_back("DEFLATE compression");
    if (s.Algorithms & (1u << e::kAlgorithmZstd)) words.emplace_back("Zstandard compression");
    // Bits 0 to 3 are the four algorithms named in the format header.
    if (s.Algorithms & ~0xFu) words.emplace_back("an unknown compression");
    if (s.FeatureIncompat & e::kIncompatFragments) words.emplace_back("fragments or deduplication");
    if (s.FeatureIncompat & e::kIncompatChunkedFile) words.emplace_back("chunked files");
    if (s.FeatureIncompat & e::kIncompatDeviceTable) words.emplace_back("extra devices");
    if (s.FeatureIncompat & e::kIncompatXattrPrefixes) words.emplace_back("long xattr prefixes");
    // Metabox is the highest feature bit the format header names: 0x100 shifted once, less 1, is
    // 0x1FF, a mask of it and the bits below.
    const std::uint32_t known = (e::kIncompatMetabox << 1) - 1;
    if (s.FeatureIncompat & ~known) words.emplace_back("an unknown feature");
    if (!s.VolumeName.empty()) words.emplace_back("a volume name");
    return words;
}

// Nodes are stored as the walk goes, so after a failure the map holds those read until then.
// Entries already in the map are not cleared.
ErofsReadResult ErofsImage::ReadTree(std::map<std::string, ErofsNode>& nodes, StopSignal* stop) {
    const Reader& r = *reader_;
    const unsigned bits = settings_.BlockBits;
    const std::uint64_t blockBytes = std::uint64_t{1} << bits;
    if (settings_.FeatureIncompat & e::kIncompatXattrPrefixes) {
        return {false, true, "long xattr prefixes"};
    }

    struct Inode {
        ErofsNode Node;
        std::uint64_t Offset = 0;     // of the inode
        std::uint64_t MetaBytes = 0;  // the inode and its inline xattrs
        std::uint64_t StartBlock = 0;
    };
    // Reads one attribute entry at a position and returns where the next begins, rounded up to 4
    // bytes. An entry at 12 with a 7-byte name and a 30-byte value ends at 12 + 4 + 7 + 30 = 53,
    // so the next is at 56. The rounded position may lie past end; the caller's loop tests for
    // that.
    auto readXattr = [&](std::string_view bytes, std::uint64_t at, std::uint64_t end,
                         ErofsXattr& xattr) -> std::optional<std::uint64_t> {
        if (at + e::kXattrEntryBytes > end) return std::nullopt;
        const unsigned nameBytes = static_cast<unsigned char>(bytes[at]);
        const unsigned index = static_cast<unsigned char>(bytes[at + 1]);
        const std::uint64_t valueBytes = Le16At(bytes, at + 2);
        const std::uint64_t next = at + e::kXattrEntryBytes + nameBytes + valueBytes;
        if (next > end || (index & e::kXattrLongPrefix)) return std::nullopt;
        const std::string prefix = PrefixOf(index);
        if (prefix.empty()) return std::nullopt;
        xattr.Name = prefix + std::string(bytes.substr(at + e::kXattrEntryBytes, nameBytes));
        xattr.Value = std::string(bytes.substr(at + e::kXattrEntryBytes + nameBytes, valueBytes));
        return (next + 3) / 4 * 4;
    };
    // Shared attributes are addressed in 4-byte units from the shared area's start: with area
    // block 5, 4096-byte blocks and id 3, the entry is at 20480 + 12 = 20492. The header is read
    // first, since only it tells how long the entry is.
    auto sharedXattr = [&](std::uint32_t id, ErofsXattr& xattr) {
        const std::uint64_t at = (xattrBlock_ << bits) + std::uint64_t{id} * 4;
        const auto head = r.At(at, e::kXattrEntryBytes);
        if (!head) return false;
        const std::uint64_t bytes = e::kXattrEntryBytes +
                                    static_cast<unsigned char>((*head)[0]) + Le16At(*head, 2);
        const auto entry = r.At(at, bytes);
        return entry && readXattr(*entry, 0, bytes, xattr).has_value();
    };
    // Fills one node from the inode numbered nid, with its attributes, and leaves in Inode what
    // readData needs to find the data. It also refuses the layouts readData does not handle for
    // folders and links.
    auto readInode = [&](std::uint64_t nid, Inode& inode) -> ErofsReadResult {
        const std::uint64_t offset = (metaBlock_ << bits) + nid * e::kInodeSlotBytes;
        // Without this the product could wrap back into the image: number 2^59 times 32 is 2^64,
        // which becomes 0.
        if (nid > r.Size / e::kInodeSlotBytes) return Broken("an inode number past the image's end");
        auto bytes = r.At(offset, e::kCompactInodeBytes);
        if (!bytes) return Broken("an inode past the image's end");
        const std::uint16_t format = Le16At(*bytes, 0);
        const bool extended = (format & 1) != 0;
        // The compact form is read first, as its first two bytes tell whether the inode is the
        // longer one.
        if (extended) {
            bytes = r.At(offset, e::kExtendedInodeBytes);
            if (!bytes) return Broken("an inode past the image's end");
        }
        const std::string_view b = *bytes;
        ErofsNode& n = inode.Node;
        n.Nid = nid;
        // Bit 0 is the form and the next three bits are the layout: a format of 5 is an extended
        // inode with layout 2, data with an inline tail.
        n.Layout = (format >> 1) & 7u;
        n.Mode = Le16At(b, 4);
        n.Kind = KindOf(n.Mode);
        if (extended) {
            n.Size = Le64At(b, 8);
            n.Uid = Le32At(b, 24);
            n.Gid = Le32At(b, 28);
            n.Mtime = Le64At(b, 32);
            n.MtimeNsec = Le32At(b, 40);
            n.Links = Le32At(b, 44);
        } else {
            n.Size = Le32At(b, 8);
            n.Uid = Le16At(b, 24);
            n.Gid = Le16At(b, 26);
            // A compact inode has 32 bits for its time, counted from the build time, and no
            // nanoseconds of its own.
            n.Mtime = settings_.BuildTime + Le32At(b, 12);
            n.MtimeNsec = settings_.BuildTimeNsec;
            // With this bit set the link count is 1 and the field at 6 is not used for it. On a
            // folder the bit does not mean that, so its count is always read.
            const bool one = n.Kind != ErofsKind::Folder && (format & e::kFormatNlinkOne);
            n.Links = one ? 1 : Le16At(b, 6);
        }
        // One field with two uses: a device's number, or the block where plain data starts.
        const std::uint32_t u = Le32At(b, 16);
        if (n.Kind == ErofsKind::CharDevice || n.Kind == ErofsKind::BlockDevice) n.Rdev = u;
        inode.StartBlock = u;
        inode.Offset = offset;
        const std::uint64_t inodeBytes = extended ? e::kExtendedInodeBytes : e::kCompactInodeBytes;
        const std::uint16_t xattrCount = Le16At(b, 2);
        // The count is in 4-byte units, the first standing for the 12-byte header: a count of 12
        // gives 12 + 4 * 11 = 56 bytes.
        const std::uint64_t xattrBytes =
            xattrCount == 0 ? 0 : e::kXattrHeaderBytes + 4ull * (xattrCount - 1u);
        inode.MetaBytes = inodeBytes + xattrBytes;
        if (n.Layout == e::kLayoutCompressedFull || n.Layout == e::kLayoutCompressedCompact) {
            if (n.Kind != ErofsKind::File) return {false, true, "a compressed folder or link"};
            settings_.Compressed = true;
            if (n.Layout == e::kLayoutCompressedFull) settings_.LegacyIndexes = true;
        } else if (n.Layout == e::kLayoutChunkBased) {
            // Only a file's data is laid out in chunks, and the tree reads no file's data:
            // a folder's names or a link's target would be.
            if (n.Kind != ErofsKind::File) return {false, true, "a chunked folder or link"};
        } else if (n.Layout != e::kLayoutFlatPlain && n.Layout != e::kLayoutFlatInline) {
            return Broken("an inode of an unknown layout");
        }
        if (xattrBytes == 0) return {};
        const auto body = r.At(offset + inodeBytes, xattrBytes);
        if (!body) return Broken("extended attributes past the image's end");
        const unsigned shared = static_cast<unsigned char>((*body)[4]);
        // The ids of the shared attributes follow the header, and the inline entries follow the
        // ids. This position is checked before the loop below reads the ids.
        std::uint64_t at = e::kXattrHeaderBytes + 4ull * shared;
        if (at > xattrBytes) return Broken("an inode's shared attribute list is too long");
        for (unsigned i = 0; i < shared; ++i) {
            ErofsXattr xattr;
            if (!sharedXattr(Le32At(*body, e::kXattrHeaderBytes + 4ull * i), xattr)) {
                return Broken("a shared extended attribute that cannot be read");
            }
            n.Xattrs.push_back(std::move(xattr));
        }
        // Fewer than 4 bytes left cannot hold an entry header, so they end the list.
        while (at + e::kXattrEntryBytes <= xattrBytes) {
            ErofsXattr xattr;
            const auto next = readXattr(*body, at, xattrBytes, xattr);
            if (!next) return Broken("an extended attribute that cannot be read");
            n.Xattrs.push_back(std::move(xattr));
            at = *next;
        }
        return {};
    };
    // A folder's or a link's bytes: whole blocks from its start block, the tail inline after
    // the inode when the layout says so.
    auto readData = [&](const Inode& inode) -> std::optional<std::string> {
        const ErofsNode& n = inode.Node;
        if (n.Size > kMaxMetadataBytes) return std::nullopt;
        if (n.Layout == e::kLayoutFlatPlain) return r.At(inode.StartBlock << bits, n.Size);
        // Rounding size - 1 down keeps the tail from being empty: with 4096-byte blocks, 5000
        // bytes split into 4096 and 904, and 8192 into 4096 and 4096. A size of 0 is set apart
        // because 0 - 1 would wrap.
        const std::uint64_t head = n.Size == 0 ? 0 : (n.Size - 1) / blockBytes * blockBytes;
        auto bytes = head == 0 ? std::optional<std::string>("") : r.At(inode.StartBlock << bits, head);
        // The inline tail starts right after the inode and its attributes, so MetaBytes must count
        // both.
        const auto tail = r.At(inode.Offset + inode.MetaBytes, n.Size - head);
        if (!bytes || !tail) return std::nullopt;
        return *bytes + *tail;
    };

    struct Pending {
        std::uint64_t Nid;
        std::string Path;
        int Depth;
    };
    // A list of its own in place of recursion, so the image's depth does not use up the call
    // stack. The newest entry is taken first; the order does not show in the result, as the map
    // sorts by path.
    std::vector<Pending> pending{{rootNid_, "/", 0}};
    std::set<std::uint64_t> foldersSeen;
    std::set<std::string> names;
    while (!pending.empty()) {
        // Asked once per inode, so a stop takes effect between two of them.
        if (stop && stop->StopRequested()) return Broken("stopped");
        Pending at = std::move(pending.back());
        pending.pop_back();
        Inode inode;
        if (ErofsReadResult read = readInode(at.Nid, inode); !read.Ok) {
            read.Message += " (" + at.Path + ")";
            return read;
        }
        ErofsNode& node = inode.Node;
        if (node.Kind == ErofsKind::Link) {
            const auto target = readData(inode);
            if (!target) return Broken("a link target that cannot be read (" + at.Path + ")");
            node.LinkTarget = *target;
        }
        if (node.Kind == ErofsKind::Folder) {
            // Folders that contain each other would keep the walk going without end. Only folders
            // are checked for this: a file's number may come back under another name as a hard
            // link.
            if (!foldersSeen.insert(at.Nid).second || at.Depth > kMaxDepth) {
                return Broken("a folder reached twice (" + at.Path + ")");
            }
            const auto data = readData(inode);
            if (!data) return Broken("a folder that cannot be read (" + at.Path + ")");
            const std::string_view all = *data;
            // Each block stands alone, with its entries first and their names after them, and name
            // offsets count from the block's start.
            for (std::uint64_t start = 0; start < all.size(); start += blockBytes) {
                const std::string_view block = all.substr(start, blockBytes);
                if (block.size() < e::kDirentBytes) return Broken("a damaged folder (" + at.Path + ")");
                // The first name begins where the entries end, so its offset also gives their
                // count: 36 means three entries of 12 bytes. A multiple of 12 within the block
                // keeps the entry reads below inside it.
                const std::uint64_t first = Le16At(block, 8);
                if (first % e::kDirentBytes != 0 || first == 0 || first > block.size()) {
                    return Broken("a damaged folder (" + at.Path + ")");
                }
                const std::uint64_t count = first / e::kDirentBytes;
                for (std::uint64_t i = 0; i < count; ++i) {
                    const std::uint64_t entry = i * e::kDirentBytes;
                    const std::uint64_t nameAt = Le16At(block, entry + 8);
                    // No name length is stored. A name runs to the start of the next, and the last
                    // one to the block's end, where NUL padding is cut off below.
                    const std::uint64_t nameEnd =
                        i + 1 < count ? Le16At(block, entry + e::kDirentBytes + 8) : block.size();
                    if (nameAt < first || nameEnd < nameAt || nameEnd > block.size()) {
                        return Broken("a damaged folder (" + at.Path + ")");
                    }
                    std::string_view name = block.substr(nameAt, nameEnd - nameAt);
                    if (i + 1 == count) name = name.substr(0, name.find('\0'));
                    // These lead back to this folder and its parent, which the check for folders
                    // reached twice would refuse.
                    if (name == "." || name == "..") continue;
                    if (!ValidName(name)) return Broken("a bad name in " + at.Path);
                    const std::string child =
                        (at.Path == "/" ? "" : at.Path) + "/" + std::string(name);
                    // A name given twice could make a link and a folder of one path: the tree
                    // is taken out onto the host's disk, where that would lead outside it.
                    if (!names.insert(child).second) {
                        return Broken("a name given twice (" + child + ")");
                    }
                    pending.push_back({Le64At(block, entry), child, at.Depth + 1});
                }
            }
        }
        // Done last, since the move empties the node that the steps above still read.
        nodes[at.Path] = std::move(node);
    }
    return {};
}

}  // namespace tolvin::block
