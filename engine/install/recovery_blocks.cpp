// The block functions of the emulated recovery: partitions written whole from a transfer list
// into image files, their hashes, and the logical partitions of a dynamic-partition package.

#include <algorithm>
#include <sstream>

#include "engine/image/block_image.h"
#include "engine/image/byte_stream.h"
#include "engine/image/hash_tree.h"
#include "engine/image/partition_bound.h"
#include "engine/image/range_hash.h"
#include "engine/image/transfer_list.h"
#include "engine/install/image_files.h"
#include "engine/install/package_files.h"
#include "engine/install/recovery_state.h"
#include "engine/os/file_ops.h"
#include "engine/os/path_rules.h"

namespace tolvin::install {

namespace {

using edify::Evaluator;
using edify::Expr;
using edify::Outcome;

// The entry a call's argument takes out, when it is package_extract_file("<entry>").
std::string ExtractedEntry(const Expr& argument) {
    // The test runs on the unevaluated expression, since evaluation leaves only the entry's
    // content and loses its name. A path built by another call or passed with a second argument
    // gives an empty string, not an error.
    if (argument.What != Expr::Kind::Call || argument.Text != "package_extract_file" ||
        argument.Parts.size() != 1 || argument.Parts[0].What != Expr::Kind::Text) {
        return {};
    }
    return argument.Parts[0].Text;
}

std::string ListProblem(const block::TransferListParse& parse) {
    using block::TransferListError;
    const std::string at = " (line " + std::to_string(parse.Line) + ")";
    switch (parse.Error) {
        case TransferListError::Incremental:
            return "an incremental update (" + parse.Command +
                   "): it needs the phone's own partition" + at;
        case TransferListError::UnsupportedVersion:
            return "a transfer list of an unknown version" + at;
        case TransferListError::UnknownCommand:
            return "an unknown transfer command (" + parse.Command + ")" + at;
        // Errors without a case of their own still get a message that names the line.
        default:
            return "the transfer list cannot be read" + at;
    }
}

// Ok gives an empty text, and WriteBlockImage asks for a message only after it has ruled Ok out.
std::string ImageProblem(block::ImageStatus status) {
    using block::ImageStatus;
    switch (status) {
        case ImageStatus::Ok:
            return {};
        case ImageStatus::Stopped:
            return "stopped";
        case ImageStatus::DataShort:
            return "the new data ends before the list's blocks are filled";
        case ImageStatus::DataDamaged:
            return "the new data is damaged";
        case ImageStatus::OutOfBounds:
        case ImageStatus::ImageTooLarge:
            return "blocks past the partition's end";
        case ImageStatus::DiskFull:
            return "no room on this computer's disk for the partition";
        default:
            return "the partition's image cannot be written";
    }
}

Outcome WriteBlockImage(RecoveryState& state, const Expr& call,
                        const std::vector<std::string>& values, const std::string& partition,
                        const block::TransferListParse& parse, const std::string& listEntry);

// Writes a partition as recovery's block_image_update does; "" with why when it cannot.
Outcome UpdateBlockImage(RecoveryState& state, const Expr& call,
                         const std::vector<std::string>& values) {
    // The name has to come from the expression in Parts[1], because values[1] already holds the
    // text of the list.
    const std::string listEntry = ExtractedEntry(call.Parts[1]);
    const auto partition = state.PartitionOf(values[0], listEntry);
    // The name becomes part of the image's file name in WriteBlockImage, so it is tested here,
    // before any path is built from it.
    if (!partition || !UsablePartitionName(*partition)) {
        return state.Refuse(call, "the device names no partition", values[0]);
    }
    // Parsing comes before both shortcuts below, so an incremental or unreadable list is refused
    // even for a partition that is already known.
    const block::TransferListParse parse = block::ParseTransferList(values[1]);
    if (!parse.Ok()) return state.Refuse(call, ListProblem(parse), listEntry);
    // A known partition counts as written: the script gets its "t", but no data is taken out and
    // nothing is added to Run.Images.
    if (state.Request.KnownPartitions.count(*partition) != 0) {
        state.Run.KnownPartitions.insert(*partition);
        return Outcome::Of("t");
    }
    // A partition whose list and data are the same in the package compared with is the same
    // partition in both installs: known by its data, never decoded.
    const ArchiveEntry* listed = state.Package.FindFile(listEntry);
    // An entry that is not found does not refuse the call here. It only rules out the shortcut and
    // leaves the decision to WriteBlockImage.
    const ArchiveEntry* data = state.Package.FindFile(values[2]);
    if (listed && data && state.Request.KnownByEntry && state.Request.KnownByEntry(*listed) &&
        state.Request.KnownByEntry(*data)) {
        // The partition is entered in the file tree as one file made from its data entry, and no
        // image is made of it.
        state.Run.Files[WholePartitionPath(*partition)] = FileOfEntry(*data);
        return Outcome::Of("t");
    }
    return WriteBlockImage(state, call, values, *partition, parse, listEntry);
}

// The partition's image written from its list and data.
Outcome WriteBlockImage(RecoveryState& state, const Expr& call,
                        const std::vector<std::string>& values, const std::string& partition,
                        const block::TransferListParse& parse, const std::string& listEntry) {
    // The data is taken out of the package first and then read through a source; RemoveExtracted
    // below ends its stay on disk.
    const auto data = state.Package.Extract(values[2]);
    if (!data) return state.Refuse(call, "the new data cannot be taken out", values[2]);
    auto source = block::OpenDataSource(*data);
    if (!source) return state.Refuse(call, "the new data cannot be read", values[2]);
    const std::string image = state.Request.ImageFolder + partition + ".img";
    // The size is known only if update_dynamic_partitions ran earlier in the script and named this
    // partition. Otherwise it stays empty, and BoundFor has to find a bound without it.
    std::optional<std::uint64_t> size;
    if (const auto logical = state.Run.LogicalSizes.find(partition);
        logical != state.Run.LogicalSizes.end()) {
        size = logical->second;
    }
    const block::PartitionBound bound = block::BoundFor(size, state.Request.ImageFolder);
    const block::UnpackResult unpacked =
        block::UnpackImage(parse.List, *source, image, bound, state.Request.Stop);
    // The source goes first, so that nothing still reads the extracted data when it is removed.
    // Both steps come before the status is looked at, so a failed or stopped unpacking cleans up
    // as well.
    source.reset();
    state.Package.RemoveExtracted();
    if (unpacked.Status != block::ImageStatus::Ok) {
        return state.Refuse(call, ImageProblem(unpacked.Status), values[2]);
    }
    // Only an image that was unpacked to the end is entered here. range_sha1 and the file
    // functions find the partition's contents through this map.
    state.Run.Images[partition] = image;
    // The tree is computed from the blocks of the finished image, so this has to follow the
    // unpacking. A list without a hash tree command skips it.
    if (const auto& command = parse.List.HashTree) {
        const auto tree = block::BuildHashTree(image, command->SourceRanges, command->Algorithm,
                                               command->Salt, state.Request.Stop);
        if (!tree) return state.Refuse(call, "the hash tree cannot be built", image);
        // Hex digits may come in either case, so "AB12" and "ab12" have to count as the same root.
        // The comparison comes before the write, so a tree with the wrong root never reaches the
        // image.
        if (LowerAscii(tree->RootHash) != LowerAscii(command->RootHash)) {
            return state.Refuse(call,
                                "the hash tree's root is " + tree->RootHash + ", the list says " +
                                    command->RootHash,
                                listEntry);
        }
        // The tree goes into its own ranges of the same image file, so that a later range_sha1
        // over those blocks reads the tree too.
        if (block::WriteHashTree(image, command->TreeRanges, *tree) != block::TreeWrite::Ok) {
            return state.Refuse(call, "the hash tree cannot be written", image);
        }
    }
    return Outcome::Of("t");
}

// The state while one op list is worked through. It lives apart from Run, so a list refused
// halfway leaves the sizes of an earlier call as they were.
struct LogicalPlan {
    std::map<std::string, std::uint64_t> Groups;  // group -> its most bytes (0: any)
    std::map<std::string, std::pair<std::string, std::uint64_t>> Partitions;  // group, bytes
};

// One line of a dynamic_partitions_op_list; why not, when it cannot be carried out.
std::optional<std::string> ApplyOperation(LogicalPlan& plan, const std::vector<std::string>& words) {
    const auto number = [](const std::string& text) { return ParseNumber(text); };
    const std::string& op = words[0];
    const std::size_t count = words.size();
    // The word count, and for sizes a readable number, are part of each match. A known operation
    // in the wrong form therefore falls through to the last branch: "resize system" has two words
    // and is reported as unknown.
    if (op == "remove_all_groups" && count == 1) {
        plan = {};
    } else if ((op == "add_group" || op == "resize_group") && count == 3 && number(words[2])) {
        // Adding and resizing are the same assignment, so adding a group that exists just replaces
        // its limit.
        plan.Groups[words[1]] = *number(words[2]);
    } else if (op == "remove_group" && count == 2) {
        plan.Groups.erase(words[1]);
    } else if ((op == "add" || op == "move") && count == 3) {
        // The order of lines counts: the group must have been added by an earlier line than the
        // partition that goes into it.
        if (plan.Groups.count(words[2]) == 0) return "no group " + words[2];
        // A new partition starts at 0 bytes until a resize line gives it a size, while a moved one
        // keeps the size it has.
        plan.Partitions[words[1]].first = words[2];
    } else if (op == "resize" && count == 3 && number(words[2])) {
        plan.Partitions[words[1]].second = *number(words[2]);
    } else if (op == "remove" && count == 2) {
        plan.Partitions.erase(words[1]);
    } else {
        return "unknown operation \"" + op + "\"";
    }
    return std::nullopt;
}

// Reads the whole list into a plan, checks the groups' limits, and only then replaces the logical
// sizes that WriteBlockImage uses as bounds.
Outcome UpdateDynamicPartitions(RecoveryState& state, const Expr& call, const std::string& ops) {
    LogicalPlan plan;
    std::istringstream lines(ops);
    std::string line;
    int number = 0;
    while (std::getline(lines, line)) {
        // Blank and comment lines are counted too, so the number in a message is the line's place
        // in the list itself.
        ++number;
        // Everything from the first '#' on is dropped, so a remark may follow an operation.
        // Splitting at white space below also takes off a carriage return at the line's end.
        if (const auto hash = line.find('#'); hash != std::string::npos) line.erase(hash);
        std::istringstream in(line);
        std::vector<std::string> words;
        for (std::string word; in >> word;) words.push_back(word);
        if (words.empty()) continue;
        if (auto problem = ApplyOperation(plan, words)) {
            return state.Refuse(call, *problem + " (op list line " + std::to_string(number) + ")");
        }
    }
    // Sizes are summed per group after the last line, so a limit may be passed for a while in
    // between. With a limit of 100, partitions of 60 and 40 fit, and 60 and 50 are refused.
    std::map<std::string, std::uint64_t> used;
    for (const auto& [name, placed] : plan.Partitions) used[placed.first] += placed.second;
    for (const auto& [group, bytes] : used) {
        const std::uint64_t most = plan.Groups[group];
        if (most != 0 && bytes > most) {
            return state.Refuse(call, "the partitions of group " + group + " take " +
                                          std::to_string(bytes) + " bytes, it holds " +
                                          std::to_string(most));
        }
    }
    // The old sizes go as a whole, so a partition that this list no longer names has no logical
    // size afterwards.
    state.Run.LogicalSizes.clear();
    for (const auto& [name, placed] : plan.Partitions) {
        state.Run.LogicalSizes[name] = placed.second;
    }
    return Outcome::Of("t");
}

}  // namespace

// The functions keep a reference to state, so it must outlive the map. Each one evaluates its
// arguments before it counts them, and hands a failed evaluation back unchanged.
void AddBlockFunctions(RecoveryState& state, std::map<std::string, edify::Function>& functions) {
    functions["block_image_update"] = [&state](const Expr& call, Evaluator& evaluator) {
        std::vector<std::string> values;
        if (Outcome told = evaluator.EvaluateArguments(call, values); !told.Ok) return told;
        if (values.size() != 4) return WrongArguments(call);
        return UpdateBlockImage(state, call, values);
    };
    // Hashes the image file as it stands at the time of the call, so the answer depends on which
    // writes the script has already done.
    functions["range_sha1"] = [&state](const Expr& call, Evaluator& evaluator) {
        std::vector<std::string> values;
        if (Outcome told = evaluator.EvaluateArguments(call, values); !told.Ok) return told;
        if (values.size() != 2) return WrongArguments(call);
        const auto partition = state.PartitionOf(values[0]);
        // A device that names no partition is mapped to end() as well, so both cases are answered
        // by the one test below.
        const auto image = partition ? state.Run.Images.find(*partition) : state.Run.Images.end();
        if (image == state.Run.Images.end()) {
            // A partition this install does not write holds what the phone has on it.
            state.DeviceAsked.push_back("the blocks of " + values[0]);
            return Outcome::Of("");
        }
        const auto ranges = block::RangeSet::Parse(values[1]);
        if (!ranges) return FunctionFailed(call, "the ranges cannot be read", values[0]);
        const auto hash = block::RangeSha1(image->second, *ranges, state.Request.Stop);
        if (!hash) return FunctionFailed(call, "the blocks cannot be read", values[0]);
        // Counts only hashes that were really computed; the empty answer above does not raise it.
        ++state.Run.RangeChecks;
        return Outcome::Of(*hash);
    };
    functions["update_dynamic_partitions"] = [&state](const Expr& call, Evaluator& evaluator) {
        std::vector<std::string> values;
        if (Outcome told = evaluator.EvaluateArguments(call, values); !told.Ok) return told;
        if (values.size() != 1) return WrongArguments(call);
        return UpdateDynamicPartitions(state, call, values[0]);
    };
    // Nothing is mapped: the answer is only the path, so "system" gives
    // "/dev/block/mapper/system". No check is made that an op list named the partition.
    functions["map_partition"] = [](const Expr& call, Evaluator& evaluator) {
        std::vector<std::string> values;
        if (Outcome told = evaluator.EvaluateArguments(call, values); !told.Ok) return told;
        if (values.size() != 1) return WrongArguments(call);
        return Outcome::Of("/dev/block/mapper/" + values[0]);
    };
}

}  // namespace tolvin::install
