#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "engine/image/byte_stream.h"
#include "engine/image/image_status.h"
#include "engine/image/partition_bound.h"
#include "engine/image/transfer_list.h"
#include "engine/os/progress.h"

namespace tolvin {
class StopSignal;
}

namespace tolvin::block {

struct UnpackResult {
    ImageStatus Status = ImageStatus::Ok;
    std::uint64_t ImageBlocks = 0;
};

// Builds the partition image a full transfer list describes: the image is bound.MinBlocks or
// the list's highest block long, whichever is more; `new` blocks come from data in order,
// `zero` and `erase` blocks read as zeros. The image is created afresh (never through a link)
// as a sparse file: only blocks with data take room, so zeros, erased blocks and all-zero data
// stay holes. A list that breaks the bound (CheckListBounds) is refused before anything is
// written; whatever fails, no image is left behind. stop may be null; onPercent hears how many
// of the blocks to write are written.
UnpackResult UnpackImage(const TransferList& list, ByteSource& data, const std::string& imagePath,
                         const PartitionBound& bound, StopSignal* stop,
                         const PercentHandler& onPercent = {});

struct WriteBackResult {
    ImageStatus Status = ImageStatus::Ok;
    RangeSet NewBlocks;
    RangeSet ZeroBlocks;
    RangeSet EraseBlocks;
    std::uint64_t ImageBlocks = 0;  // the blocks the new list covers
};

struct WriteBackRequest {
    std::string ImagePath;
    const TransferList* Source = nullptr;  // the list the image was unpacked from
    // The image may hold data only below this block (0: the image's own length). Never past
    // kMaxImageBlocks either way.
    std::uint64_t LimitBlocks = 0;
    std::string ListPath;  // the new transfer list, written in the source's version
    std::string DataPath;  // the new .new.dat; brotli when its name ends in ".br"
    StopSignal* Stop = nullptr;
    PercentHandler OnPercent{};  // how far through the image the one pass has come
    // Blocks whose holes must read as zeros on the device although the source never wrote
    // them: the part a grown file system added, whose tables it expects zeroed, and every
    // block the file system uses.
    RangeSet ZeroHoles{};
};

// Turns an image back into a full update: blocks with data become `new`, zero blocks that
// hold data in the file or that the source wrote become `zero`, the source's erased blocks
// that are not written stay erased. Holes the source never wrote stay untouched, but for
// ZeroHoles, which become `zero` too. The image
// is read in one pass, the data streamed out as it is read.
WriteBackResult WriteBackImage(const WriteBackRequest& request);

// The size in bytes that a dynamic_partitions_op_list gives the partition with its
// "resize <partition> <bytes>" line, if it has one.
std::optional<std::uint64_t> ResizeBytes(std::string_view opList, std::string_view partition);
// The op list with that line's size replaced; nullopt when there is no such line.
std::optional<std::string> WithResizeBytes(std::string_view opList, std::string_view partition,
                                           std::uint64_t bytes);

}  // namespace tolvin::block
