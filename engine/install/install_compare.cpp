/*
 * Holds a rebuilt package's install against the source's and sorts each departure from the job's
 * expected changes into a kind of Difference. CompareInstalls first turns the job's package
 * entries into device paths, using the entry recorded with each installed file. With the added and
 * removed paths known, it goes through the removed paths, the source's files, the added files and
 * the rebuilt install's remaining paths. DescribeChange decides whether a path in both installs is
 * the same: an empty text means it is.
 */
#include "engine/install/install_compare.h"

#include <cstdio>

#include "engine/image/file_contexts.h"

namespace tolvin::install {

namespace {

using block::TreeNodeKind;

std::string KindWord(TreeNodeKind kind) {
    switch (kind) {
        case TreeNodeKind::File:
            return "file";
        case TreeNodeKind::Folder:
            return "folder";
        case TreeNodeKind::Link:
            return "link";
        case TreeNodeKind::Other:
            return "special file";
    }
    return "file";
}

// At least four digits, so 0644 is shown as "0644" and a setuid 04755 as "4755".
std::string Octal(std::uint32_t mode) {
    char text[16];
    std::snprintf(text, sizeof text, "%04o", mode);
    return text;
}

std::string Hex(std::uint64_t value) {
    char text[24];
    std::snprintf(text, sizeof text, "0x%llx", static_cast<unsigned long long>(value));
    return text;
}

std::string Shown(const std::string& text) {
    return text.empty() ? std::string("none") : text;
}

// True for a listed path itself as well as for anything below it. Whole path components are
// compared: with "/system/app/X" in the set, "/system/app/X/X.apk" matches on the second step,
// while "/system/app/X2" does not match.
bool BelowAny(const std::string& path, const std::set<std::string>& folders) {
    // The set is sorted: a folder holding path sorts at or before it; walk up instead of
    // scanning, since removals are few and paths are short.
    std::string at = path;
    while (true) {
        if (folders.count(at) != 0) return true;
        const std::size_t slash = at.rfind('/');
        // The walk stops before the root, which is looked up by itself because cutting at slash 0
        // would leave an empty string.
        if (slash == std::string::npos || slash == 0) return folders.count("/") != 0;
        at.resize(slash);
    }
}

// Every folder above the paths, up to the root.
std::set<std::string> FoldersAbove(const std::set<std::string>& paths) {
    std::set<std::string> folders;
    for (const auto& path : paths) {
        std::size_t slash = path.rfind('/');
        while (slash != std::string::npos && slash > 0) {
            // A folder already in the set had its parents added with it, so the walk can stop
            // here. The root "/" itself is never added, as the loop ends at slash 0.
            if (!folders.insert(path.substr(0, slash)).second) break;
            slash = path.rfind('/', slash - 1);
        }
    }
    return folders;
}

// The path of an entry the job took out, or of the folder it went with: a removed folder's
// name takes every entry below it, and with them the folder they were installed into.
void AddRemovedPaths(const std::string& path, const std::string& entry,
                     const std::set<std::string>& removedEntries, std::set<std::string>& removed) {
    if (removedEntries.count(entry) != 0) {
        removed.insert(path);
        return;
    }
    for (std::size_t slash = entry.rfind('/'); slash != std::string::npos && slash > 0;
         slash = entry.rfind('/', slash - 1)) {
        const std::string folder = entry.substr(0, slash);
        // A removed folder may be listed with or without its trailing slash. Going up from the
        // entry, the nearest removed folder is the one used.
        if (removedEntries.count(folder) == 0 && removedEntries.count(folder + "/") == 0) continue;
        const std::size_t below = entry.size() - slash;  // "/rest" of the entry
        // For entry "system/app/X/X.apk" and removed folder "system/app/X", below is 6, the length
        // of "/X.apk", so "/system/app/X/X.apk" is cut to "/system/app/X". The size test keeps the
        // subtraction from wrapping around and the result from being empty.
        if (path.size() > below) removed.insert(path.substr(0, path.size() - below));
        removed.insert(path);
        return;
    }
}

void CheckAdded(const std::string& path, const InstalledFiles& rebuilt,
                const ExpectedChanges& expected, const std::string& entry,
                InstallComparison& result) {
    const auto found = rebuilt.find(path);
    if (found == rebuilt.end() || found->second.Node.Kind != TreeNodeKind::File) {
        result.Differences.push_back({Difference::Kind::AddedAbsent, path, {}});
        return;
    }
    const block::TreeNode& node = found->second.Node;
    auto crc = expected.AddedCrc.find(path);
    // A CRC known for the device path goes before one known for the package entry. With neither,
    // the bytes are not compared.
    if (crc == expected.AddedCrc.end() && !entry.empty()) crc = expected.AddedCrc.find(entry);
    if (crc != expected.AddedCrc.end() && crc->second != node.Crc32) {
        result.Differences.push_back(
            {Difference::Kind::AddedWrong, path, "bytes differ from the file the job added"});
        return;
    }
    if (expected.Labels) {
        const block::LabelLookup lookup = expected.Labels->LabelFor(path, block::FileKind::File);
        // Where the lookup gives no label, the file is not held to one.
        if (lookup.Ok() && lookup.Label != node.Label) {
            result.Differences.push_back(
                {Difference::Kind::AddedWrong, path,
                 "label " + Shown(node.Label) + ", file_contexts gives " + lookup.Label});
            return;
        }
    }
    // An added path either counts here or leaves exactly one difference, because each failed check
    // above returns.
    ++result.Added;
}

}  // namespace

// Parts are joined by "; ", as in "bytes (10 -> 12 bytes); mode 0644 -> 0755". Two kinds of node
// are not compared any further, so a file that became a link gives just "file -> link".
std::string DescribeChange(const block::TreeNode& before, const block::TreeNode& after) {
    if (before.Kind != after.Kind) return KindWord(before.Kind) + " -> " + KindWord(after.Kind);
    std::string words;
    const auto add = [&words](const std::string& part) {
        words += (words.empty() ? "" : "; ") + part;
    };
    // Folders are compared without size and CRC. For the rest a changed CRC is enough, so equal
    // sizes can appear in the text: "bytes (10 -> 10 bytes)".
    if (before.Kind != TreeNodeKind::Folder &&
        (before.Size != after.Size || before.Crc32 != after.Crc32)) {
        add("bytes (" + std::to_string(before.Size) + " -> " + std::to_string(after.Size) +
            " bytes)");
    }
    if (before.Uid != after.Uid || before.Gid != after.Gid) {
        add("owner " + std::to_string(before.Uid) + ":" + std::to_string(before.Gid) + " -> " +
            std::to_string(after.Uid) + ":" + std::to_string(after.Gid));
    }
    if (before.Mode != after.Mode) add("mode " + Octal(before.Mode) + " -> " + Octal(after.Mode));
    if (before.Capabilities != after.Capabilities) {
        add("capabilities " + Hex(before.Capabilities) + " -> " + Hex(after.Capabilities));
    }
    if (before.Label != after.Label) {
        add("label " + Shown(before.Label) + " -> " + Shown(after.Label));
    }
    if (before.LinkTarget != after.LinkTarget) {
        add("link target " + before.LinkTarget + " -> " + after.LinkTarget);
    }
    return words;
}

// The order of the passes is the order of Differences, and VerdictSummary quotes the first one:
// removed paths still there, then missing or changed files, then added files, then unexpected
// paths.
InstallComparison CompareInstalls(const InstalledFiles& source, const InstalledFiles& rebuilt,
                                  const ExpectedChanges& expected) {
    InstallComparison result;
    // Entries are how a file-based job knows its changes; the installs say where they went.
    std::set<std::string> added = expected.AddedPaths;
    std::map<std::string, std::string> entryOf;
    std::set<std::string> entriesFound;
    // One entry may have been installed at several paths; each of them is then an added path and
    // is checked by itself.
    for (const auto& [path, file] : rebuilt) {
        if (!file.Entry.empty() && expected.AddedEntries.count(file.Entry) != 0) {
            added.insert(path);
            entryOf[path] = file.Entry;
            entriesFound.insert(file.Entry);
        }
    }
    std::set<std::string> removed = expected.RemovedPaths;
    for (const auto& [path, file] : source) {
        if (!file.Entry.empty()) AddRemovedPaths(path, file.Entry, expected.RemovedEntries, removed);
    }
    const std::set<std::string> madeForAdded = FoldersAbove(added);

    for (const auto& path : removed) {
        // Nothing there to remove in the first place, or replaced by what the job added: an
        // added file, or an application's folder made anew for it.
        if (source.count(path) == 0 || added.count(path) != 0) continue;
        // Removed counts paths, so a folder and a file below it count separately when both are in
        // the set. A folder that is back because an added file lies in it is neither counted nor
        // reported.
        if (rebuilt.count(path) == 0) {
            ++result.Removed;
        } else if (madeForAdded.count(path) == 0) {
            result.Differences.push_back({Difference::Kind::NotRemoved, path, {}});
        }
    }
    for (const auto& [path, file] : source) {
        if (added.count(path) != 0) continue;
        // What lay below a removed path goes with it; the path itself was looked at above.
        if (BelowAny(path, removed)) continue;
        const auto after = rebuilt.find(path);
        if (after == rebuilt.end()) {
            result.Differences.push_back({Difference::Kind::Missing, path, {}});
            continue;
        }
        std::string change = DescribeChange(file.Node, after->second.Node);
        if (!change.empty()) {
            // Folders that stayed the same are left out of Untouched, but a folder whose owner,
            // mode or label changed is still reported.
            result.Differences.push_back({Difference::Kind::Changed, path, std::move(change)});
        } else if (file.Node.Kind != TreeNodeKind::Folder) {
            ++result.Untouched;
        }
    }
    // An added entry the new install put nowhere never reaches the phone.
    for (const auto& entry : expected.AddedEntries) {
        if (entriesFound.count(entry) == 0) {
            result.Differences.push_back({Difference::Kind::AddedAbsent, entry, "not installed"});
        }
    }
    for (const auto& path : added) {
        const auto entry = entryOf.find(path);
        CheckAdded(path, rebuilt, expected, entry == entryOf.end() ? "" : entry->second, result);
    }
    for (const auto& [path, file] : rebuilt) {
        if (source.count(path) != 0 || added.count(path) != 0) continue;
        // Folders that exist because an added file needs them are expected; any other new path is
        // a difference.
        if (file.Node.Kind == TreeNodeKind::Folder && madeForAdded.count(path) != 0) continue;
        result.Differences.push_back({Difference::Kind::Unexpected, path, {}});
    }
    return result;
}

}  // namespace tolvin::install
