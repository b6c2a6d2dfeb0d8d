#pragma once

#include <cerrno>

#include "engine/image/block_steps.h"

namespace tolvin::block {

// How making or reading back a partition image ended.
enum class ImageStatus {
    Ok,
    Stopped,
    CannotOpen,  // a file could not be opened or created
    ReadFailed,
    WriteFailed,
    DataShort,      // the .new.dat ended before the list's `new` blocks were filled
    DataDamaged,    // the compressed .new.dat is not valid brotli
    ImageTooLarge,  // the image holds data past the last block the partition may hold
    // Blocks past the partition's bound (see PartitionBound), or more blocks written than the
    // list's header says it writes: the package is damaged or made to hurt.
    OutOfBounds,
    DiskFull,  // the work folder's disk has no room left, or refuses a file this large
};

// A write that failed for want of room is the user's to mend by freeing space, unlike a
// failing disk; an EFBIG from a file-size limit or the file system reads the same to them.
inline ImageStatus WriteFailure(int error) {
    return error == ENOSPC || error == EDQUOT || error == EFBIG ? ImageStatus::DiskFull
                                                                : ImageStatus::WriteFailed;
}

inline BlockFailure FailureFor(ImageStatus status) {
    switch (status) {
        case ImageStatus::Ok:
            return BlockFailure::None;
        case ImageStatus::Stopped:
            return BlockFailure::Stopped;
        case ImageStatus::DataShort:
            return BlockFailure::DataShort;
        case ImageStatus::DataDamaged:
            return BlockFailure::DataDamaged;
        case ImageStatus::ImageTooLarge:
            return BlockFailure::ImageTooLarge;
        case ImageStatus::OutOfBounds:
            return BlockFailure::OutOfBounds;
        case ImageStatus::DiskFull:
            return BlockFailure::DiskFull;
        case ImageStatus::CannotOpen:
        case ImageStatus::ReadFailed:
        case ImageStatus::WriteFailed:
            return BlockFailure::Io;
    }
    return BlockFailure::Io;
}

}  // namespace tolvin::block
