#pragma once

namespace tolvin::block {

// The steps of changing a block-based package, and what can stop each. Kept apart from the
// code that does them, since job events carry them to the lines a user reads.
enum class BlockStep {
    Extract,   // the partition files taken out of the package with the archiver
    ReadList,  // read and check the transfer list
    Unpack,    // .new.dat[.br] + list -> image, or a sparse image expanded
    OpenFileSystem,
    ListApps,      // the applications of an image read (libext2fs, the EROFS reader)
    Unshare,       // e2fsck -E unshare_blocks on images with shared blocks
    Remove,        // one per application removed
    Grow,          // resize2fs: the file system made larger for what is added
    Add,           // one per file added
    Check,         // e2fsck -fn
    WriteBack,     // image -> list + .new.dat[.br]
    HashTree,      // the dm-verity hash tree of a list's compute_hash_tree built again
    UpdateOpList,  // the partition's size in dynamic_partitions_op_list
    WritePackage,  // the new files written into a copy of the package with the archiver
    WriteSparse,   // image -> Android sparse image, checked by expanding it again
    TakeOutTree,   // a read-only file system's tree taken out into a folder, with its metadata
    MakeFileSystem,  // a new read-only file system written from the changed tree
    CheckTree,       // the new file system checked and every file compared with the plan
    TakeOutPartition,  // a logical partition's bytes taken out of a super image
    WriteSuper,        // a new super image written with a changed partition, read back
};

enum class BlockFailure {
    None,
    MissingFiles,  // no transfer list or no .new.dat[.br] in the folder
    BadTransferList,
    Incremental,  // patch commands, or a non-empty .patch.dat: needs the old partition
    NotExt4,      // the partition holds another file system (see Format)
    DataShort,
    DataDamaged,
    NoRoomToUnshare,
    NoRoom,
    NotFound,       // an application to remove is not there
    DefaultLabels,  // no failure: the image has no file contexts, so what is added gets the
                    // default label (Detail)
    ThroughLink,    // the path goes through a link in the image (Detail), never followed
    BadName,
    SourceUnreadable,  // a file to add cannot be read
    FileSystemError,   // libext2fs, e2fsck, erofs-utils or the EROFS reader failed; see Detail
    CheckFailed,       // e2fsck -fn found faults after the changes
    ImageTooLarge,     // data past the end of a fixed partition
    OutOfBounds,       // blocks past the partition's size or the largest image made
    DiskFull,          // no room left on the work folder's disk
    Io,
    ToolMissing,        // e2fsck, mkfs.erofs or fsck.erofs could not be started
    ArchiverFailed,     // 7-Zip did not end with 0; the exit code goes with it
    HashTreeAlgorithm,  // compute_hash_tree names a hash Tolvin does not know (Detail)
    HashTreeUncovered,  // blocks the hash tree covers are not all written by the new list, or
                        // the tree does not fit its blocks: what the device holds is not known
    BadPayload,         // payload.bin is no payload Tolvin reads: damaged, another version, or
                        // without the partition (Detail says which)
    BadFileContexts,    // a plat_file_contexts pattern that does not compile or runs into a
                        // limit when matched; Detail is the pattern
    // A valid image made with something Tolvin cannot write again as it was (Detail says
    // what: "LZMA compression", "16 KiB blocks").
    CannotReproduce,
    NeedsRoot,  // the owners and labels of a rebuilt tree can only be set by root
    DiffersFromPlan,  // a written file system read back is not what was planned (Detail)
    // An application to remove lies in a partition (Detail) the package carries in a form
    // Tolvin does not change: partitions besides system are changed only as transfer lists
    // or inside a super image.
    PartitionNotChanged,
    Stopped,
};

}  // namespace tolvin::block
