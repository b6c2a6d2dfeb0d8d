// One logical partition of a super image, taken out as a plain image file.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "engine/image/super_copy.h"
#include "engine/image/super_image.h"
#include "engine/os/fd_io.h"

namespace tolvin::block {

// Every check on the metadata comes before a file is touched, and a run that fails after creating
// the output removes it again, so outPath never keeps a partial image.
SuperResult ExtractLogicalPartition(const std::string& superPath, const LpMetadata& metadata,
                                    const std::string& partitionName, const std::string& outPath,
                                    StopSignal* stop, const PercentHandler& onPercent) {
    SuperResult result;
    const LpPartition* partition = metadata.Find(partitionName);
    if (!partition) {
        result.Status = ImageStatus::DataDamaged;
        result.Refusal = SuperRefusal::UnknownPartition;
        result.Reason = "the super image holds no partition " + partitionName;
        return result;
    }
    // Only device 0 is the file at superPath; sectors on another device cannot be read from it.
    // Zero extents have no place on a device and pass.
    for (const LpExtent& extent : partition->Extents) {
        if (extent.Type == LpExtent::Kind::Linear && extent.Device != 0) {
            result.Status = ImageStatus::DataDamaged;
            result.Refusal = SuperRefusal::OtherDevice;
            result.Reason = partitionName + " lies partly outside the super image";
            return result;
        }
    }
    // Opened before the old output is unlinked, so a super image that cannot be opened does not
    // cost the caller an existing file.
    UniqueFd super(::open(superPath.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    if (super.Get() < 0) {
        result.Status = ImageStatus::CannotOpen;
        result.Reason = "cannot open " + superPath;
        return result;
    }
    ::unlink(outPath.c_str());
    // With the old name gone, O_EXCL makes sure this is a newly created file and not something
    // that appeared there in between.
    UniqueFd out(
        ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (out.Get() < 0) {
        result.Status = ImageStatus::CannotOpen;
        result.Reason = "cannot create " + outPath;
        return result;
    }
    const std::uint64_t bytes = partition->Bytes();
    // Sets the full length first, so a size the file system refuses shows up before any copying.
    if (::ftruncate(out.Get(), static_cast<off_t>(bytes)) != 0) {
        result.Status = WriteFailure(errno);
    } else {
        PercentCounter percent(onPercent, bytes);
        const MappedPiece whole{0, bytes, out.Get(), 0};
        result.Status = CopyMapped(PartitionPieces(*partition, super.Get()), {whole}, stop,
                                   [&](std::uint64_t done) { percent.Reach(done); });
    }
    // Closing can report a late write error, so it counts as part of the write; it is skipped
    // after a failure to keep the first status.
    if (result.Ok() && !out.Close()) result.Status = WriteFailure(errno);
    if (!result.Ok()) {
        ::unlink(outPath.c_str());
        if (result.Reason.empty()) result.Reason = "cannot write " + outPath;
    }
    return result;
}

}  // namespace tolvin::block
