// A super image written anew with some logical partitions replaced.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <set>

#include "engine/image/lp_format.h"
#include "engine/image/super_copy.h"
#include "engine/image/super_image.h"
#include "engine/image/super_layout.h"
#include "engine/os/fd_io.h"

namespace tolvin::block {

namespace {

// The descriptor stays open from OpenInputs to the copy in Write, so Bytes, taken from that
// descriptor, and the data come from one file even if its path is renamed in between.
struct Replacement {
    std::unique_ptr<UniqueFd> File;
    std::uint64_t Bytes = 0;
};

// Compares device and inode, so a hard link or another spelling of the path still counts as the
// same file. A path that cannot be read with stat, such as an output that does not exist yet,
// counts as different.
bool SameFile(const struct stat& a, const std::string& path) {
    struct stat b {};
    return ::stat(path.c_str(), &b) == 0 && a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Lack of room becomes ImageTooLarge; any other refusal, an unknown partition included, becomes
// DataDamaged. Lay calls this only after ruling out None.
ImageStatus StatusFor(SuperRefusal refusal) {
    switch (refusal) {
        case SuperRefusal::GroupFull:
        case SuperRefusal::DeviceFull:
        case SuperRefusal::MetadataFull:
            return ImageStatus::ImageTooLarge;
        default:
            return ImageStatus::DataDamaged;
    }
}

// Geometry twice, then the same metadata in every primary and every backup slot; the rest of
// each slot stays zeros.
ImageStatus WriteMetadata(int fd, const LpMetadata& metadata) {
    // Both texts are serialized once, so the copies written below are the same byte for byte.
    const std::string geometry = SerializeLpGeometry(metadata.Geometry);
    const std::string copy = SerializeLpMetadata(metadata);
    // The || stops at the first failed write, so no later write can change errno before
    // WriteFailure reads it.
    if (!WriteAllAt(fd, geometry.data(), geometry.size(), lp::kPrimaryGeometryOffset) ||
        !WriteAllAt(fd, geometry.data(), geometry.size(), lp::kBackupGeometryOffset)) {
        return WriteFailure(errno);
    }
    // With a SlotCount of 2 this makes four writes: primary 0, backup 0, primary 1, backup 1.
    for (std::uint32_t slot = 0; slot < metadata.Geometry.SlotCount; ++slot) {
        if (!WriteAllAt(fd, copy.data(), copy.size(),
                        LpPrimaryMetadataOffset(metadata.Geometry, slot)) ||
            !WriteAllAt(fd, copy.data(), copy.size(),
                        LpBackupMetadataOffset(metadata.Geometry, slot))) {
            return WriteFailure(errno);
        }
    }
    return ImageStatus::Ok;
}

// Serves one request: the steps hand over through the members, and Run moves the result out at its
// end. A step that fails records why in result_ and returns false.
class Repack {
public:
    explicit Repack(const SuperRepackRequest& request) : request_(request) {}

    SuperRepackResult Run() {
        // Each step needs what the one before it left behind. ReadBack returns nothing and reports
        // through result_, which is why the next test looks there and not at this chain.
        if (OpenInputs() && Lay() && Write()) ReadBack();
        if (!result_.Ok()) {
            // Only a file this run created is removed. When OpenInputs or Lay fails, whatever
            // already stood at Output is left as it was.
            if (created_) ::unlink(request_.Output.c_str());
            result_.Metadata = {};
        }
        // A member is not moved on return by itself, hence the explicit move.
        return std::move(result_);
    }

private:
    // Returns false every time, so that a step can record its failure and stop in one statement.
    bool Fail(ImageStatus status, std::string reason, SuperRefusal refusal = SuperRefusal::None) {
        result_.Status = status;
        result_.Refusal = refusal;
        result_.Reason = std::move(reason);
        return false;
    }

    // Opens every input before the output is touched, so a bad path costs the caller no existing
    // file.
    bool OpenInputs() {
        source_ = std::make_unique<UniqueFd>(
            ::open(request_.Source.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
        struct stat info {};
        if (source_->Get() < 0 || ::fstat(source_->Get(), &info) != 0) {
            return Fail(ImageStatus::CannotOpen, "cannot open " + request_.Source);
        }
        // The output is removed before it is written: it must be none of the inputs.
        if (SameFile(info, request_.Output)) {
            return Fail(ImageStatus::CannotOpen, request_.Output + " is the source image");
        }
        for (const auto& [name, path] : request_.Replacements) {
            Replacement replacement;
            replacement.File =
                std::make_unique<UniqueFd>(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
            struct stat file {};
            // The layout relies on st_size, which gives the length of the data only for a regular
            // file.
            if (replacement.File->Get() < 0 || ::fstat(replacement.File->Get(), &file) != 0 ||
                !S_ISREG(file.st_mode)) {
                return Fail(ImageStatus::CannotOpen, "cannot open " + path);
            }
            if (SameFile(file, request_.Output)) {
                return Fail(ImageStatus::CannotOpen, request_.Output + " is a replacement");
            }
            replacement.Bytes = static_cast<std::uint64_t>(file.st_size);
            replacements_.emplace(name, std::move(replacement));
        }
        return true;
    }

    bool Lay() {
        std::map<std::string, std::uint64_t> bytes;
        std::set<std::string> rewritten;
        for (const auto& [name, replacement] : replacements_) {
            // Each replaced partition goes into both collections: bytes says how much room it
            // needs, rewritten that its extents must be able to take new data.
            bytes[name] = replacement.Bytes;
            rewritten.insert(name);
        }
        SuperLayout layout = LayOutSuper(request_.Metadata, bytes, rewritten);
        if (layout.Refusal != SuperRefusal::None) {
            // For an unknown partition the layout's reason is just the name, so the sentence is
            // built here; other reasons pass through whole.
            const std::string reason = layout.Refusal == SuperRefusal::UnknownPartition
                                           ? "the super image holds no partition " + layout.Reason
                                           : layout.Reason;
            return Fail(StatusFor(layout.Refusal), reason, layout.Refusal);
        }
        result_.Metadata = std::move(layout.Metadata);
        for (const auto& entry : replacements_) {
            // Sizes come from the new extents, not from the files. Find is dereferenced unchecked,
            // which relies on LayOutSuper having refused a name without a partition.
            result_.NewSizes[entry.first] = result_.Metadata.Find(entry.first)->Bytes();
        }
        return true;
    }

    bool Write() {
        ::unlink(request_.Output.c_str());
        // O_EXCL after the unlink means the data goes into a new file or nowhere: if something
        // appears at the path in between, the open fails.
        UniqueFd out(::open(request_.Output.c_str(),
                            O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
        if (out.Get() < 0) return Fail(ImageStatus::CannotOpen, "cannot create " + request_.Output);
        // Set as soon as the file exists, so that Run removes it after any later failure.
        created_ = true;
        const LpMetadata& metadata = result_.Metadata;
        // Extending a new file fills it with zeros, which is what leaves the rest of the metadata
        // slots and the unused stretches zero without writing them.
        if (::ftruncate(out.Get(), static_cast<off_t>(metadata.BlockDevices.front().Size)) != 0) {
            return Fail(WriteFailure(errno), "cannot size " + request_.Output);
        }
        if (const ImageStatus status = WriteMetadata(out.Get(), metadata);
            status != ImageStatus::Ok) {
            return Fail(status, "cannot write the metadata of " + request_.Output);
        }
        std::uint64_t total = 0;
        for (const LpPartition& partition : metadata.Partitions) total += partition.Bytes();
        PercentCounter percent(request_.OnPercent, total);
        // Bytes of the partitions already finished. With partitions of 100 and 300 bytes, 50 bytes
        // into the second reports 150 of 400.
        std::uint64_t before = 0;
        for (const LpPartition& partition : metadata.Partitions) {
            std::vector<MappedPiece> from;
            const auto replaced = replacements_.find(partition.Name);
            if (replaced != replacements_.end()) {
                from.push_back({0, replaced->second.Bytes, replaced->second.File->Get(), 0});
            } else {
                // The old extents must come from the request's metadata: result_.Metadata already
                // says where the data goes, not where it lies in the source.
                from = PartitionPieces(*request_.Metadata.Find(partition.Name), source_->Get());
            }
            const ImageStatus status =
                CopyMapped(from, PartitionPieces(partition, out.Get()), request_.Stop,
                           [&](std::uint64_t done) { percent.Reach(before + done); });
            if (status != ImageStatus::Ok) {
                return Fail(status, "cannot copy " + partition.Name + " into " + request_.Output);
            }
            before += partition.Bytes();
        }
        // Closed by hand because a write error may surface only here and a destructor could not
        // report it; ReadBack also opens the path afresh afterwards.
        if (!out.Close()) return Fail(WriteFailure(errno), "cannot write " + request_.Output);
        return true;
    }

    // What was written must read back as sound, every copy alike, and as what was meant.
    void ReadBack() {
        const LpReadResult read = ReadLpMetadata(request_.Output);
        // Comparing the serialized form covers whatever the format stores, without a field by
        // field comparison.
        if (!read.AllCopiesAgree() ||
            SerializeLpMetadata(read.Metadata) != SerializeLpMetadata(result_.Metadata)) {
            Fail(ImageStatus::DataDamaged, request_.Output + " does not read back: " + read.Detail,
                 SuperRefusal::NotReadBack);
        }
    }

    // A reference, so the request must outlive this object.
    const SuperRepackRequest& request_;
    SuperRepackResult result_;
    std::unique_ptr<UniqueFd> source_;
    std::map<std::string, Replacement> replacements_;
    bool created_ = false;
};

}  // namespace

SuperRepackResult RepackSuper(const SuperRepackRequest& request) {
    return Repack(request).Run();
}

}  // namespace tolvin::block
