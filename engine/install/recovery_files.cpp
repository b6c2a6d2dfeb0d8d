// The file functions of the emulated recovery: what a file-based package's script does to the
// partitions it mounts, kept as a tree of paths with their metadata.

#include <charconv>

#include "engine/archive/listing_parser.h"
#include "engine/image/ext4_image.h"
#include "engine/install/device_names.h"
#include "engine/install/image_files.h"
#include "engine/install/package_files.h"
#include "engine/install/recovery_state.h"

namespace tolvin::install {

namespace {

using edify::Evaluator;
using edify::Expr;
using edify::Outcome;

// Whatever the script reads through package_extract_file as a value: a transfer list, an op
// list, a small script of its own.
constexpr std::size_t kMaxValueBytes = 64 * 1024 * 1024;
// The limit for file_getprop, whether the file comes from the package or from inside a partition's
// image. The text is held in memory whole while it is searched.
constexpr std::size_t kMaxPropertyFileBytes = 4 * 1024 * 1024;

// Recovery makes folders 0755 and files 0644, owned by root, until the script says otherwise.
block::TreeNode NewFolder() {
    // Only the kind and the mode are set here; the other fields keep the defaults of TreeNode
    // until ApplyMetadata changes them.
    block::TreeNode node;
    node.Kind = block::TreeNodeKind::Folder;
    node.Mode = 0755;
    return node;
}

// Enters the folders above a path, but neither the root nor the path itself: the search starts
// behind the first slash, so "/system/app/a.apk" gives "/system" and "/system/app".
void MakeParents(InstalledFiles& files, const std::string& path) {
    std::size_t slash = path.find('/', 1);
    while (slash != std::string::npos) {
        // try_emplace leaves an existing entry alone. A plain assignment would undo the owner and
        // mode that the script has already given a parent folder.
        files.try_emplace(path.substr(0, slash), InstalledFile{NewFolder(), {}});
        slash = path.find('/', slash + 1);
    }
}

// Replaces whatever stood at the path, its metadata included, but leaves entries below it in
// place. A caller that needs those gone calls RemoveAtOrBelow first, as symlink does.
void Put(InstalledFiles& files, const std::string& path, InstalledFile file) {
    MakeParents(files, path);
    files[path] = std::move(file);
}

// The paths at or below path, the first one included.
std::vector<std::string> PathsAtOrBelow(const InstalledFiles& files, const std::string& path) {
    std::vector<std::string> found;
    // The paths are sorted, so all that begin with the text of path stand together from
    // lower_bound on. Not all of them lie below it: "/a-b" sorts between "/a" and "/a/c". Such a
    // neighbour is skipped, and the walk ends only at a path that no longer begins with the text.
    for (auto it = files.lower_bound(path); it != files.end(); ++it) {
        if (IsAtOrBelow(it->first, path)) {
            found.push_back(it->first);
        } else if (it->first.compare(0, path.size(), path) != 0) {
            break;
        }
    }
    return found;
}

// The paths are collected before the first erase, so the walk over the map never meets an iterator
// that has become invalid. The result is 0 when nothing was there.
std::size_t RemoveAtOrBelow(InstalledFiles& files, const std::string& path) {
    const auto paths = PathsAtOrBelow(files, path);
    for (const auto& found : paths) files.erase(found);
    return paths.size();
}

// Where a path lies in a partition written as an image, when it does: the partition and the
// path inside the image.
std::optional<std::pair<std::string, std::string>> InImage(const RecoveryState& state,
                                                           const std::string& path) {
    for (const auto& [point, partition] : state.Mounts) {
        // Only mounts whose partition has an image count, and the first one that holds the path
        // decides.
        if (state.Run.Images.count(partition) == 0 || !IsAtOrBelow(path, point)) continue;
        // With the mount point "/system", the path "/system/build.prop" becomes "/build.prop", and
        // "/system" itself becomes empty and then "/". At the mount point "/" the path is kept
        // whole, since cutting one character would take its leading slash.
        std::string inside = point == "/" ? path : path.substr(point.size());
        return std::make_pair(partition, inside.empty() ? std::string("/") : inside);
    }
    return std::nullopt;
}

// What one metadata key sets, for a file or a folder alike or for one of them only.
struct MetadataChange {
    // An empty field means that the script did not name the key, and ApplyMetadata then leaves the
    // node's value as it is.
    std::optional<std::uint32_t> Uid, Gid, Mode, FolderMode, FileMode;
    std::optional<std::uint64_t> Capabilities;
    std::optional<std::string> Label;
};

// Fills change from the keys and values that start at from, and returns the first problem. By then
// change may be partly filled, so a caller must not apply it after a problem. A key given twice
// takes its last value.
std::optional<std::string> ReadMetadataPairs(const std::vector<std::string>& values,
                                             std::size_t from, bool recursive,
                                             MetadataChange& change) {
    // For a path followed by "uid" and "0" there are 3 values and from is 1, which leaves 2 and so
    // one whole pair.
    if ((values.size() - from) % 2 != 0) return "a key without its value";
    for (std::size_t i = from; i + 1 < values.size(); i += 2) {
        const std::string& key = values[i];
        const std::string& value = values[i + 1];
        // The label is the one value that is text, so it has to be taken before the value is read
        // as a number.
        if (key == "selinux_label") {
            change.Label = value;
            continue;
        }
        const auto number = ParseNumber(value);
        if (!number) return "\"" + value + "\" is no number for " + key;
        const auto narrow = static_cast<std::uint32_t>(*number);
        if (key == "uid") {
            change.Uid = narrow;
        } else if (key == "gid") {
            // Which mode keys exist depends on the call: "mode" only without recursive, "dmode"
            // and "fmode" only with it. The wrong one for the call ends up as an unknown key.
            change.Gid = narrow;
        } else if (key == "mode" && !recursive) {
            change.Mode = narrow;
        } else if (key == "dmode" && recursive) {
            change.FolderMode = narrow;
        } else if (key == "fmode" && recursive) {
            change.FileMode = narrow;
        } else if (key == "capabilities") {
            // Capabilities take the full 64-bit number, not the narrowed one used for owners and
            // modes.
            change.Capabilities = *number;
        } else {
            return "unknown key " + key;
        }
    }
    return std::nullopt;
}

// As recovery applies them: owners and labels to everything, a link's mode and capabilities
// never (they are not its own), folder and file modes by what the path is.
void ApplyMetadata(block::TreeNode& node, const MetadataChange& change) {
    const bool folder = node.Kind == block::TreeNodeKind::Folder;
    const bool link = node.Kind == block::TreeNodeKind::Link;
    if (change.Uid) node.Uid = *change.Uid;
    if (change.Gid) node.Gid = *change.Gid;
    if (change.Label) node.Label = *change.Label;
    if (link) return;
    // The mask keeps the permission bits with setuid, setgid and sticky and drops the file type
    // bits above them: 0100644 becomes 0644.
    if (change.Mode) node.Mode = *change.Mode & 07777;
    if (folder && change.FolderMode) node.Mode = *change.FolderMode & 07777;
    if (!folder && change.FileMode) node.Mode = *change.FileMode & 07777;
    // A folder met on a recursive walk passes over the capabilities, which go to the files only.
    if (!folder && change.Capabilities) node.Capabilities = *change.Capabilities;
}

// set_metadata and set_perm on each of paths, or on everything below each with recursive.
Outcome ChangeMetadata(RecoveryState& state, const Expr& call,
                       const std::vector<std::string>& paths, bool recursive,
                       const MetadataChange& change) {
    // Paths are handled in order, and the first one that fails ends the call. Changes already made
    // to the paths before it stay.
    for (const auto& given : paths) {
        const auto path = CleanDevicePath(given);
        if (!path) return FunctionFailed(call, "no absolute path", given);
        auto& files = state.Run.Files;
        if (files.count(*path) == 0) {
            // A partition written as an image keeps its own metadata; the comparison reads it.
            if (InImage(state, *path)) {
                // The change is noted as not applied and the loop goes on, so one path inside an
                // image does not fail the whole call.
                state.Note(InstallNote::Kind::NotApplied, call, *path);
                continue;
            }
            return FunctionFailed(call, "no such file or folder", *path);
        }
        // Each target is already a key of the map, so files[target] below changes an existing node
        // and never creates one.
        const auto targets = recursive ? PathsAtOrBelow(files, *path)
                                       : std::vector<std::string>{*path};
        for (const auto& target : targets) ApplyMetadata(files[target].Node, change);
    }
    return Outcome::Of("t");
}

// The first line with the key wins. An empty result means that the key is nowhere in the text,
// while a line with nothing after its '=' gives an empty string.
std::optional<std::string> PropertyValue(std::string_view text, std::string_view key) {
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t end = text.find('\n', at);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(at, end - at);
        // For a last line without a newline this puts at past the end of the text, which ends the
        // loop.
        at = end + 1;
        const auto trim = [](std::string_view word) {
            while (!word.empty() && (word.front() == ' ' || word.front() == '\t')) {
                word.remove_prefix(1);
            }
            // The carriage return is trimmed only at the end, where files with Windows line ends
            // leave it.
            while (!word.empty() && (word.back() == ' ' || word.back() == '\t' ||
                                     word.back() == '\r')) {
                word.remove_suffix(1);
            }
            return word;
        };
        line = trim(line);
        if (line.empty() || line.front() == '#') continue;
        // Only the first '=' splits the line, so "a=b=c" gives the key "a" the value "b=c". Spaces
        // around the sign are trimmed from both sides.
        const std::size_t equals = line.find('=');
        if (equals == std::string_view::npos) continue;
        if (trim(line.substr(0, equals)) == key) return std::string(trim(line.substr(equals + 1)));
    }
    return std::nullopt;
}

// Looks in the file tree first and in the images second, so a file the script placed over a
// mounted image hides the image's own.
std::optional<std::string> ReadInstalledFile(RecoveryState& state, const std::string& path) {
    const auto& files = state.Run.Files;
    if (const auto found = files.find(path); found != files.end()) {
        // A node without an entry, such as a folder or a link made by the script, has no content
        // in the package. The answer is then empty, without a look into the image and without
        // following the link.
        if (found->second.Entry.empty()) return std::nullopt;
        return state.Package.Read(found->second.Entry, kMaxPropertyFileBytes);
    }
    const auto inImage = InImage(state, path);
    if (!inImage) return std::nullopt;
    // The image is opened for each read, so the answer reflects what is in its file at that
    // moment.
    const auto image = block::Ext4Image::Open(state.Run.Images[inImage->first], false);
    if (!image) return std::nullopt;
    return image->ReadSmallFile(inImage->second, kMaxPropertyFileBytes);
}

// A partition written whole from an entry: its bytes become the partition's image, for a
// range_sha1 of it and for reading its files.
Outcome WriteRawPartition(RecoveryState& state, const Expr& call,
                          const std::vector<std::string>& values) {
    // Here values[0] is the entry in the package and values[1] the device it goes to.
    const auto partition = state.PartitionOf(values[1]);
    if (!partition || !UsablePartitionName(*partition)) {
        return state.Refuse(call, "the device names no partition", values[1]);
    }
    // As in block_image_update, a known partition is only recorded, and its bytes are not taken
    // out.
    if (state.Request.KnownPartitions.count(*partition) != 0) {
        state.Run.KnownPartitions.insert(*partition);
        return Outcome::Of("t");
    }
    const ArchiveEntry* entry = state.Package.FindFile(values[0]);
    if (entry && state.Request.KnownByEntry && state.Request.KnownByEntry(*entry)) {
        // The raw write is recorded on this path too, but there is no image, so a later range_sha1
        // does not find one from this call.
        state.Run.RawWrites[*partition] = values[0];
        state.Run.Files[WholePartitionPath(*partition)] = FileOfEntry(*entry);
        return Outcome::Of("t");
    }
    const std::string image = state.Request.ImageFolder + *partition + ".img";
    // The entry is extracted straight to the image's path, with no unpacking of blocks in between.
    // Both records below are made only once that has worked.
    if (!state.Package.ExtractAs(values[0], image)) {
        return state.Refuse(call, "the entry cannot be taken out", values[0]);
    }
    state.Run.RawWrites[*partition] = values[0];
    state.Run.Images[*partition] = image;
    return Outcome::Of("t");
}

// Evaluates the arguments and tells whether that worked. The outcome is stored in failure either
// way, and callers return it only after false.
bool Arguments(const Expr& call, Evaluator& evaluator, std::vector<std::string>& values,
               Outcome& failure) {
    failure = evaluator.EvaluateArguments(call, values);
    return failure.Ok;
}

}  // namespace

// The functions work on state through a reference, so it must outlive the map. What one call puts
// into Run is what the later calls of the script see.
void AddFileFunctions(RecoveryState& state, std::map<std::string, edify::Function>& functions) {
    functions["package_extract_file"] = [&state](const Expr& call, Evaluator& evaluator) {
        std::vector<std::string> values;
        Outcome failure;
        if (!Arguments(call, evaluator, values, failure)) return failure;
        if (values.size() != 1 && values.size() != 2) return WrongArguments(call);
        const ArchiveEntry* entry = state.Package.FindFile(values[0]);
        if (!entry) return state.Refuse(call, "the package has no such entry", values[0]);
        // With one argument the content itself is the value, which is how a transfer list or an op
        // list reaches the block functions. With two, the entry goes to a path or a device.
        if (values.size() == 1) {
            auto content = state.Package.Read(values[0], kMaxValueBytes);
            if (!content) return state.Refuse(call, "the entry cannot be read", values[0]);
            return Outcome::Of(std::move(*content));
        }
        // rfind from position 0 is a test for the beginning of the text. Device paths must branch
        // off here, or the entry would land in the file tree as an ordinary file under /dev.
        if (values[1].rfind("/dev/", 0) == 0) return WriteRawPartition(state, call, values);
        const auto path = CleanDevicePath(values[1]);
        if (!path) return state.Refuse(call, "no absolute path", values[1]);
        // The tree gets a node made from the entry; file_getprop later reads the content from the
        // package by the entry's name.
        Put(state.Run.Files, *path, FileOfEntry(*entry));
        return Outcome::Of("t");
    };
    functions["package_extract_dir"] = [&state](const Expr& call, Evaluator& evaluator) {
        std::vector<std::string> values;
        Outcome failure;
        if (!Arguments(call, evaluator, values, failure)) return failure;
        if (values.size() != 2) return WrongArguments(call);
        // The prefix ends up with exactly one slash, so "system" and "system/" act alike and
        // "system2/x" does not match. An empty prefix stays empty and takes in the whole package.
        std::string prefix = values[0];
        while (!prefix.empty() && prefix.back() == '/') prefix.pop_back();
        if (!prefix.empty()) prefix += '/';
        const auto target = CleanDevicePath(values[1]);
        if (!target) return state.Refuse(call, "no absolute path", values[1]);
        auto& files = state.Run.Files;
        // The target folder is entered even when no entry matches the prefix.
        Put(files, *target, InstalledFile{NewFolder(), {}});
        for (const ArchiveEntry& entry : state.Package.Entries()) {
            // The size test leaves out the entry of the folder itself, which would have an empty
            // name below the target. compare gives nonzero when the beginning differs.
            if (entry.Path.size() <= prefix.size() || entry.Path.compare(0, prefix.size(), prefix))
                continue;
            // An entry that would climb out of the target is never written, as recovery
            // refuses it too.
            const auto path = CleanDevicePath(*target + "/" + entry.Path.substr(prefix.size()));
            if (!path || !IsAtOrBelow(*path, *target)) continue;
            if (entry.IsFolder) {
                Put(files, *path, InstalledFile{NewFolder(), {}});
            } else {
                Put(files, *path, FileOfEntry(entry));
            }
        }
        return Outcome::Of("t");
    };
    // The first argument is what the links point to, and each one after it is a link to create.
    functions["symlink"] = [&state](const Expr& call, Evaluator& evaluator) {
        std::vector<std::string> values;
        Outcome failure;
        if (!Arguments(call, evaluator, values, failure)) return failure;
        if (values.empty()) return WrongArguments(call);
        for (std::size_t i = 1; i < values.size(); ++i) {
            const auto path = CleanDevicePath(values[i]);
            if (!path) return FunctionFailed(call, "no absolute path", values[i]);
            InstalledFile link;
            link.Node.Kind = block::TreeNodeKind::Link;
            // A link's size is the length of its target text, as Linux reports it:
            // "/system/bin/sh" gives 14.
            link.Node.Size = values[0].size();
            link.Node.Mode = 0777;
            // The target is kept as the script wrote it and not cleaned, so a relative one stays
            // relative.
            link.Node.LinkTarget = values[0];
            // A link has nothing below it in the tree, so a folder that stood here has to go with
            // all its contents, not just its own entry.
            RemoveAtOrBelow(state.Run.Files, *path);
            Put(state.Run.Files, *path, std::move(link));
        }
        return Outcome::Of("t");
    };
    // Each round registers one variant of the three functions. recursive is captured by value
    // because the loop variable is gone when the script runs.
    for (const bool recursive : {false, true}) {
        functions[recursive ? "set_metadata_recursive" : "set_metadata"] =
            [&state, recursive](const Expr& call, Evaluator& evaluator) {
                std::vector<std::string> values;
                Outcome failure;
                if (!Arguments(call, evaluator, values, failure)) return failure;
                // The shortest valid call has a path, one key and its value.
                if (values.size() < 3) return WrongArguments(call);
                MetadataChange change;
                if (auto bad = ReadMetadataPairs(values, 1, recursive, change)) {
                    return FunctionFailed(call, *bad, values[0]);
                }
                return ChangeMetadata(state, call, {values[0]}, recursive, change);
            };
        functions[recursive ? "set_perm_recursive" : "set_perm"] =
            [&state, recursive](const Expr& call, Evaluator& evaluator) {
                std::vector<std::string> values;
                Outcome failure;
                if (!Arguments(call, evaluator, values, failure)) return failure;
                // Without recursive the numbers are owner, group and mode; with it the mode is
                // split into one for folders and one for files. At least one path must follow
                // them, hence the "<=" below.
                const std::size_t numbers = recursive ? 4 : 3;
                if (values.size() <= numbers) return WrongArguments(call);
                std::vector<std::uint32_t> parsed;
                // All the numbers are read before any path is touched, so a bad one leaves the
                // tree unchanged.
                for (std::size_t i = 0; i < numbers; ++i) {
                    const auto number = ParseNumber(values[i]);
                    if (!number) return FunctionFailed(call, "\"" + values[i] + "\" is no number", {});
                    parsed.push_back(static_cast<std::uint32_t>(*number));
                }
                MetadataChange change;
                change.Uid = parsed[0];
                change.Gid = parsed[1];
                if (recursive) {
                    change.FolderMode = parsed[2];
                    change.FileMode = parsed[3];
                } else {
                    change.Mode = parsed[2];
                }
                // Everything behind the numbers is a path, and all of them get the same change.
                const std::vector<std::string> paths(values.begin() + static_cast<long>(numbers),
                                                     values.end());
                return ChangeMetadata(state, call, paths, recursive, change);
            };
        functions[recursive ? "delete_recursive" : "delete"] =
            [&state, recursive](const Expr& call, Evaluator& evaluator) {
                std::vector<std::string> values;
                Outcome failure;
                if (!Arguments(call, evaluator, values, failure)) return failure;
                // Counts arguments that removed something, not files: delete_recursive on one
                // folder with 20 files in it adds 1.
                std::size_t removed = 0;
                for (const auto& given : values) {
                    const auto path = CleanDevicePath(given);
                    if (!path) continue;
                    auto& files = state.Run.Files;
                    const auto found = files.find(*path);
                    // A path that is not in the tree is passed over without failing the call, and
                    // is not counted.
                    if (found == files.end()) continue;
                    if (recursive) {
                        removed += RemoveAtOrBelow(files, *path) > 0 ? 1 : 0;
                    } else if (found->second.Node.Kind != block::TreeNodeKind::Folder) {
                        // Plain delete takes files and links only. A folder stays and is not
                        // counted.
                        files.erase(found);
                        ++removed;
                    }
                }
                return Outcome::Of(std::to_string(removed));
            };
    }
    functions["file_getprop"] = [&state](const Expr& call, Evaluator& evaluator) {
        std::vector<std::string> values;
        Outcome failure;
        if (!Arguments(call, evaluator, values, failure)) return failure;
        if (values.size() != 2) return WrongArguments(call);
        const auto path = CleanDevicePath(values[0]);
        // A path that cannot be cleaned is treated like a file that cannot be read, and both fail
        // the call below.
        const auto text = path ? ReadInstalledFile(state, *path) : std::nullopt;
        if (!text) return FunctionFailed(call, "the file cannot be read", values[0]);
        // A readable file without the key gives an empty string and no failure, the same answer as
        // for a key with an empty value.
        return Outcome::Of(PropertyValue(*text, values[1]).value_or(""));
    };
    functions["format"] = [&state](const Expr& call, Evaluator& evaluator) {
        std::vector<std::string> values;
        Outcome failure;
        if (!Arguments(call, evaluator, values, failure)) return failure;
        if (values.size() != 4 && values.size() != 5) return WrongArguments(call);
        // The mount point is only there in the form with five arguments. PartitionOfDevice gets it
        // along with the device to find the partition.
        const std::string point = values.size() == 5 ? values[4] : std::string();
        const auto partition = PartitionOfDevice(values[2], point);
        if (!partition) return state.Refuse(call, "the device names no partition", values[2]);
        // What was on the partition is gone, wherever the script had it mounted.
        if (auto mounted = state.MountPointOf(*partition)) {
            RemoveAtOrBelow(state.Run.Files, *mounted);
        }
        if (const auto clean = CleanDevicePath(point)) {
            // The root is left out, because removing everything at or below it would also clear
            // the files of the other partitions.
            if (*clean != "/") RemoveAtOrBelow(state.Run.Files, *clean);
        }
        // Without its record, range_sha1 and InImage no longer find the old contents. Only the map
        // entry goes here, not the image file on disk.
        state.Run.Images.erase(*partition);
        // Success is reported with the device from the arguments, not with the "t" of the other
        // functions.
        return Outcome::Of(values[2]);
    };
}

}  // namespace tolvin::install
