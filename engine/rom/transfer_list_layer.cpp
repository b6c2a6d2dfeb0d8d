#include <algorithm>
#include <fstream>
#include <sstream>

#include "engine/image/dynamic_groups.h"
#include "engine/image/ext4_image.h"
#include "engine/image/hash_tree.h"
#include "engine/image/partition_bound.h"
#include "engine/image/transfer_list.h"
#include "engine/os/file_ops.h"
#include "engine/os/path_rules.h"
#include "engine/os/stop_signal.h"
#include "engine/rom/image_apps.h"
#include "engine/rom/image_layers.h"

namespace tolvin::block {

namespace {

std::string WithSlash(const std::string& folder) {
    return folder.empty() || folder.back() == '/' ? folder : folder + "/";
}

std::optional<std::string> ReadText(const std::string& path, size_t maxBytes = 64 * 1024 * 1024) {
    if (!IsRegularFile(path) || GetFileSizeOrZero(path) > maxBytes) return std::nullopt;
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

bool AppendText(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::app);
    out << text;
    return static_cast<bool>(out.flush());
}

// Builds the hash tree of a list's compute_hash_tree over the changed image, writes it into the
// tree's blocks and puts its root into the command.
StepOutcome PutHashTree(const std::string& image, HashTreeCommand& command, StopSignal* stop) {
    StepOutcome step{BlockStep::HashTree, BlockFailure::None, {}, {}};
    if (!KnownHashTreeAlgorithm(command.Algorithm)) {
        step.Failure = BlockFailure::HashTreeAlgorithm;
        step.Detail = command.Algorithm;
        return step;
    }
    const auto tree =
        BuildHashTree(image, command.SourceRanges, command.Algorithm, command.Salt, stop);
    if (!tree) {
        step.Failure = stop != nullptr && stop->StopRequested() ? BlockFailure::Stopped
                                                                : BlockFailure::Io;
        return step;
    }
    switch (WriteHashTree(image, command.TreeRanges, *tree)) {
        case TreeWrite::Ok:
            break;
        case TreeWrite::Uncovered:
            step.Failure = BlockFailure::HashTreeUncovered;
            return step;
        case TreeWrite::Io:
            step.Failure = BlockFailure::Io;
            return step;
    }
    command.RootHash = tree->RootHash;
    return step;
}

class ListLayer final : public ImageLayer {
public:
    ListLayer(const LayerContext& context, TransferListSource source)
        : context_(context), source_(std::move(source)) {}
    ~ListLayer() override {
        if (!image_.empty()) RemoveFile(image_);
    }

    std::vector<HeldImage> TakeOut(const std::vector<std::string>& /*partitions*/) override {
        if (!ReadList() || !Unpack()) return {};
        const ImageFormat format = DetectImageFileFormat(image_);
        sourceBytes_ = FileSystemBytes(format);
        return {{source_.Partition, image_, format, LimitBlocks() * kBlockSize}};
    }

    bool WriteBack(const std::vector<HeldImage>& changed) override;

    std::vector<std::string> Files() const override { return written_; }

private:
    // Reads the list, refusing incremental updates.
    bool ReadList();
    bool Unpack();
    // How far the image may grow for what is added. A logical partition may take what the
    // other partitions of its group leave; a fixed one is at least as long as the source list
    // reaches, and as long as the user says when that is more.
    std::uint64_t LimitBlocks() const;
    RangeSet BlocksToWrite(const HeldImage& changed) const;
    bool FinishList(const WriteBackResult& written, const std::string& listPath);
    bool WriteCompanions(const WriteBackResult& written);

    // How much of the image the file system takes; the list may reach further.
    std::uint64_t FileSystemBytes(ImageFormat format) const {
        if (format == ImageFormat::Ext4) {
            if (const auto opened = Ext4Image::Open(image_, false)) {
                return opened->Blocks() * opened->BlockBytes();
            }
        }
        return GetFileSizeOrZero(image_);
    }

    bool Dynamic() const { return opList_ && ResizeBytes(*opList_, source_.Partition); }

    const LayerContext context_;
    const TransferListSource source_;
    BlockFiles files_;
    TransferList list_;
    std::optional<std::string> opList_;
    std::string image_;
    std::uint64_t sourceBytes_ = 0;
    std::optional<HashTreeCommand> hashTree_;
    std::vector<std::string> written_;
};

bool ListLayer::ReadList() {
    files_ = FindBlockFiles(source_.InputFolder, source_.Partition);
    StepOutcome read{BlockStep::ReadList, BlockFailure::None, source_.Partition, {}};
    const auto listText =
        files_.TransferList.empty() ? std::nullopt : ReadText(files_.TransferList);
    if (!listText || files_.NewData.empty()) {
        read.Failure = BlockFailure::MissingFiles;
        return context_.Tell(read);
    }
    auto parsed = ParseTransferList(*listText);
    if (!parsed.Ok()) {
        read.Failure = parsed.Error == TransferListError::Incremental
                           ? BlockFailure::Incremental
                           : BlockFailure::BadTransferList;
        read.Detail =
            parsed.Command.empty() ? "line " + std::to_string(parsed.Line) : parsed.Command;
        return context_.Tell(read);
    }
    if (!files_.PatchData.empty() && GetFileSizeOrZero(files_.PatchData) > 0) {
        read.Failure = BlockFailure::Incremental;
        read.Detail = FileNamePart(files_.PatchData);
        return context_.Tell(read);
    }
    read.Detail = "version " + std::to_string(parsed.List.Version);
    list_ = std::move(parsed.List);
    if (!files_.OpList.empty()) opList_ = ReadText(files_.OpList);
    return context_.Tell(read);
}

bool ListLayer::Unpack() {
    StepOutcome unpack{BlockStep::Unpack, BlockFailure::None, source_.Partition, {}};
    const std::string image = WithSlash(context_.WorkFolder) + source_.Partition + ".img";
    auto data = OpenDataSource(files_.NewData);
    if (!data) {
        unpack.Failure = BlockFailure::Io;
        return context_.Tell(unpack);
    }
    const auto resizeBytes = opList_ ? ResizeBytes(*opList_, source_.Partition) : std::nullopt;
    // Unpacking and writing back move every block; the changes themselves are quick.
    const auto result = UnpackImage(list_, *data, image, BoundFor(resizeBytes, context_.WorkFolder),
                                    context_.Stop, Stretch(source_.OnPercent, 0, 40));
    image_ = image;
    unpack.Failure = FailureFor(result.Status);
    return context_.Tell(unpack);
}

std::uint64_t ListLayer::LimitBlocks() const {
    std::uint64_t limitBlocks = list_.EndBlock();
    if (Dynamic()) {
        const auto room = GroupRoomBytes(*opList_, source_.Partition);
        const auto resizeBytes = ResizeBytes(*opList_, source_.Partition);
        limitBlocks =
            (room ? *room : std::max(*resizeBytes, source_.PartitionBytes)) / kBlockSize;
    } else {
        limitBlocks = std::max(limitBlocks, source_.PartitionBytes / kBlockSize);
    }
    return std::min(limitBlocks, kMaxImageBlocks);
}

// A block the file system uses must read as it does here whatever the source list wrote: one
// libext2fs zeroed by punching a hole, or one the source left to erasing, would hold the
// flash's leftovers on the device and the file system would be damaged there.
RangeSet ListLayer::BlocksToWrite(const HeldImage& changed) const {
    const std::uint64_t bytes = GetFileSizeOrZero(changed.Path);
    // Written afresh, the whole of an EROFS image is the file system's.
    if (changed.Format == ImageFormat::Erofs) {
        return RangeSet({{0, (bytes + kBlockSize - 1) / kBlockSize}});
    }
    RangeSet blocks;
    // The device's blocks past the file system's old end hold whatever they held; the new
    // tables must read as zeros.
    const std::uint64_t grown = FileSystemBytes(changed.Format);
    if (grown > sourceBytes_) {
        blocks = RangeSet({{sourceBytes_ / kBlockSize, (grown + kBlockSize - 1) / kBlockSize}});
    }
    if (const auto used = UsedBlocks(changed.Path, changed.Format)) blocks = blocks.Union(*used);
    return blocks;
}

bool ListLayer::WriteBack(const std::vector<HeldImage>& changed) {
    if (changed.size() != 1 || changed.front().Path != image_) return false;
    // The tree goes into the image as the device will hold it; the list's command gets its root.
    hashTree_ = list_.HashTree;
    if (hashTree_) {
        StepOutcome step = PutHashTree(image_, *hashTree_, context_.Stop);
        step.Item = source_.Partition;
        if (!step.Ok()) return context_.Tell(step);
    }
    if (source_.OnPercent) source_.OnPercent(50);

    const std::string out = WithSlash(source_.OutputFolder);
    WriteBackRequest back;
    back.ImagePath = image_;
    back.Source = &list_;
    // A fixed partition ends where the source list's blocks end or the user's size; a logical
    // one is sized by the op list, which is rewritten below to the image's new length.
    back.LimitBlocks = Dynamic() ? 0 : LimitBlocks();
    back.ZeroHoles = BlocksToWrite(changed.front());
    back.ListPath = out + FileNamePart(files_.TransferList);
    back.DataPath = out + FileNamePart(files_.NewData);
    back.Stop = context_.Stop;
    back.OnPercent = Stretch(source_.OnPercent, 50, 100);
    const WriteBackResult written = WriteBackImage(back);
    if (!context_.Tell({BlockStep::WriteBack, FailureFor(written.Status), source_.Partition, {}})) {
        return false;
    }
    written_ = {back.ListPath, back.DataPath};
    if (!FinishList(written, back.ListPath) || !WriteCompanions(written)) return false;
    return !source_.AfterWriteBack || source_.AfterWriteBack(source_.Partition, image_, written);
}

bool ListLayer::FinishList(const WriteBackResult& written, const std::string& listPath) {
    if (!hashTree_) return true;
    StepOutcome tree{BlockStep::HashTree, BlockFailure::None, source_.Partition, {}};
    // Recovery hashes what the device holds: every covered block must be written by the new
    // list, or the root could not be known.
    const RangeSet covered = written.NewBlocks.Union(written.ZeroBlocks);
    if (!hashTree_->SourceRanges.Subtract(covered).Empty()) {
        tree.Failure = BlockFailure::HashTreeUncovered;
    } else if (!AppendText(listPath, hashTree_->ToLine() + "\n")) {
        tree.Failure = BlockFailure::Io;
    }
    return context_.Tell(tree);
}

bool ListLayer::WriteCompanions(const WriteBackResult& written) {
    const std::string out = WithSlash(source_.OutputFolder);
    if (!files_.PatchData.empty()) {
        // A full update carries an empty patch file; recovery scripts expect it.
        const std::string patch = out + FileNamePart(files_.PatchData);
        if (!WriteWholeFile(patch, "")) {
            return context_.Tell({BlockStep::WriteBack, BlockFailure::Io, FileNamePart(patch), {}});
        }
        written_.push_back(patch);
    }
    if (!Dynamic()) return true;
    StepOutcome ops{BlockStep::UpdateOpList, BlockFailure::None, source_.Partition, {}};
    const std::string path = out + FileNamePart(files_.OpList);
    // A partition beside it written back first has resized itself in the new list already.
    const auto current = IsRegularFile(path) ? ReadText(path) : opList_;
    const auto bytes = CheckedMul(written.ImageBlocks, kBlockSize);
    const auto room = current ? GroupRoomBytes(*current, source_.Partition) : std::nullopt;
    const auto updated =
        bytes && current ? WithResizeBytes(*current, source_.Partition, *bytes) : std::nullopt;
    if (bytes && room && *bytes > *room) {
        // Partitions of one group that grew together no longer fit it.
        ops.Failure = BlockFailure::NoRoom;
        ops.Detail = "the group's other partitions leave " + std::to_string(*room) + " bytes";
    } else if (!updated || !ReplaceWholeFile(path, *updated)) {
        ops.Failure = BlockFailure::Io;
    } else {
        written_.push_back(path);
    }
    return context_.Tell(ops);
}

}  // namespace

std::unique_ptr<ImageLayer> TransferListLayer(const LayerContext& context,
                                              TransferListSource source) {
    return std::make_unique<ListLayer>(context, std::move(source));
}

BlockFiles FindBlockFiles(const std::string& folder, const std::string& partition) {
    const std::string base = WithSlash(folder) + partition;
    BlockFiles files;
    if (IsRegularFile(base + ".transfer.list")) files.TransferList = base + ".transfer.list";
    if (IsRegularFile(base + ".new.dat.br")) {
        files.NewData = base + ".new.dat.br";
    } else if (IsRegularFile(base + ".new.dat")) {
        files.NewData = base + ".new.dat";
    }
    if (IsRegularFile(base + ".patch.dat")) files.PatchData = base + ".patch.dat";
    if (IsRegularFile(WithSlash(folder) + "dynamic_partitions_op_list")) {
        files.OpList = WithSlash(folder) + "dynamic_partitions_op_list";
    }
    return files;
}

BlockScanResult ScanBlockImage(const BlockScanRequest& request) {
    BlockScanResult result;
    const StepRecorder record(result.Steps, request.OnStep);
    const LayerContext context{request.WorkFolder, request.Stop, record};
    TransferListSource source;
    source.InputFolder = request.InputFolder;
    source.Partition = request.Partition;
    const auto layer = TransferListLayer(context, std::move(source));
    const std::vector<HeldImage> held = layer->TakeOut({});
    if (held.empty()) return result;
    result.Format = held.front().Format;
    ImageApps listed = ListImageApps(held.front().Path, held.front().Format, request.Stop);
    record({BlockStep::ListApps, listed.Failure, request.Partition, listed.Detail});
    result.Root = std::move(listed.Root);
    result.Apps = std::move(listed.Apps);
    result.Succeeded = listed.Ok();
    return result;
}

BlockRebuildResult RebuildBlockImage(const BlockRebuildRequest& request) {
    BlockRebuildResult result;
    const StepRecorder record(result.Steps, request.OnStep);
    const LayerContext context{request.WorkFolder, request.Stop, record};
    TransferListSource source;
    source.InputFolder = request.InputFolder;
    source.OutputFolder = request.OutputFolder;
    source.Partition = request.Partition;
    source.PartitionBytes = request.PartitionBytes;
    source.OnPercent = request.OnPercent;
    if (request.AfterWriteBack) {
        source.AfterWriteBack = [&request](const std::string&, const std::string& image,
                                           const WriteBackResult& written) {
            return request.AfterWriteBack(image, written);
        };
    }
    const auto layer = TransferListLayer(context, std::move(source));
    const std::vector<HeldImage> held = layer->TakeOut({});
    if (held.empty()) return result;
    const HeldImage& image = held.front();
    result.Format = image.Format;
    if (!ChangeableFormat(image.Format)) {
        record({BlockStep::OpenFileSystem, BlockFailure::NotExt4, request.Partition, {}});
        return result;
    }
    Ext4Changes changes = request.Changes;
    changes.MaxImageBytes = image.MaxBytes.value_or(0);
    if (request.BeforeChange) request.BeforeChange(image.Path);
    if (!ModifyFileSystem(image.Path, image.Format, changes, WithSlash(request.WorkFolder),
                          request.Stop, result.Steps, request.OnStep) ||
        !layer->WriteBack(held)) {
        return result;
    }
    result.Written = layer->Files();
    result.Succeeded = true;
    return result;
}

}  // namespace tolvin::block
