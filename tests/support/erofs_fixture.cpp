/*
 * Lays out a device-like file tree on the host, with owners, modes, labels, capabilities and
 * times, and packs it into an EROFS image with mkfs.erofs. WriteTree goes through the entries in
 * the map's path order, making missing parents first, then the entry, then its attributes; times
 * follow in a second pass. SystemTree supplies a sample tree to feed in. The order of steps
 * matters throughout, since later system calls can undo what earlier ones set.
 */
#include "tests/support/erofs_fixture.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <fstream>
#include <stdexcept>

#include "tests/support/block_fixture.h"

namespace tolvin::testing {

namespace {

void Check(bool ok, const std::string& what) {
    if (!ok) throw std::runtime_error("erofs fixture: " + what);
}

// Makes the parents of path but not its last name: "/system/app/Calc.apk" gives "/system" and
// "/system/app". The search starts at 1 to step over the leading slash, which path must have.
void MakeFolders(const std::string& root, const std::string& path) {
    std::string at = root;
    std::size_t from = 1;
    while (true) {
        const std::size_t slash = path.find('/', from);
        if (slash == std::string::npos) return;
        at = root + path.substr(0, slash);
        // A folder that exists is left alone, so one listed as its own entry keeps its mode and
        // label. Its path sorts before those of its children, so it has been made by then.
        if (::access(at.c_str(), F_OK) != 0) {
            Check(::mkdir(at.c_str(), 0755) == 0, "mkdir " + at);
            const std::string label = "u:object_r:system_file:s0";
            // The extra byte stores the label's closing NUL as part of the value.
            Check(::lsetxattr(at.c_str(), "security.selinux", label.c_str(), label.size() + 1,
                              0) == 0,
                  "label " + at);
        }
        from = slash + 1;
    }
}

// The owner goes first because a chown can clear the setuid and setgid bits and drop a file's
// capabilities. Done last, it would turn a mode of 06755 into 0755.
void Apply(const std::string& host, const TreeEntry& entry) {
    Check(::lchown(host.c_str(), entry.Uid, entry.Gid) == 0, "chown " + host);
    // chmod follows a link and would change the target's mode, or fail where the target does not
    // exist.
    if (entry.Type != TreeEntry::Kind::Link) {
        Check(::chmod(host.c_str(), entry.Mode) == 0, "chmod " + host);
    }
    if (!entry.Label.empty()) {
        Check(::lsetxattr(host.c_str(), "security.selinux", entry.Label.c_str(),
                          entry.Label.size() + 1, 0) == 0,
              "label " + host);
    }
    if (entry.Capabilities != 0) {
        const std::string value = CapabilityValue(entry.Capabilities);
        Check(::lsetxattr(host.c_str(), "security.capability", value.data(), value.size(), 0) ==
                  0,
              "capability " + host);
    }
}

}  // namespace

// Five little-endian 32-bit words: the revision, then permitted and inheritable for capabilities 0
// to 31, then the same pair for 32 and up. The inheritable words stay zero. For 1 << 13 the low
// permitted word is 0x2000, so byte 5 becomes 0x20.
std::string CapabilityValue(std::uint64_t permitted) {
    std::string value(20, '\0');
    auto put = [&value](std::size_t at, std::uint32_t word) {
        for (int i = 0; i < 4; ++i) value[at + i] = static_cast<char>(word >> (8 * i));
    };
    put(0, 0x02000000u);  // revision 2, no effective bit
    put(4, static_cast<std::uint32_t>(permitted));
    put(12, static_cast<std::uint32_t>(permitted >> 32));
    return value;
}

// Expects paths that start with a slash. A hard link's first name must sort before the link, as it
// has to exist when the link is made.
void WriteTree(const std::string& root, const std::map<std::string, TreeEntry>& entries) {
    ::mkdir(root.c_str(), 0755);
    for (const auto& [path, entry] : entries) {
        MakeFolders(root, path);
        const std::string host = root + path;
        switch (entry.Type) {
            case TreeEntry::Kind::File: {
                // The temporary stream closes at the end of the statement, so the content is
                // written out before attributes and times are set.
                std::ofstream(host, std::ios::binary) << entry.Content;
                break;
            }
            case TreeEntry::Kind::Folder:
                if (::access(host.c_str(), F_OK) != 0) Check(::mkdir(host.c_str(), 0755) == 0, host);
                break;
            case TreeEntry::Kind::Link:
                Check(::symlink(entry.Content.c_str(), host.c_str()) == 0, "symlink " + host);
                break;
            case TreeEntry::Kind::HardLink:
                Check(::link((root + entry.Content).c_str(), host.c_str()) == 0, "link " + host);
                continue;  // shares the first name's inode and everything on it
        }
        Apply(host, entry);
    }
    // Times last, deepest first, as anything made in a folder changes its time.
    for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
        // Access time, then modification time. A hard link sets the shared inode's times too, but
        // in this reverse order the first name comes later and its Mtime stays.
        const timespec times[2] = {{it->second.Mtime, 0}, {it->second.Mtime, 0}};
        ::utimensat(AT_FDCWD, (root + it->first).c_str(), times, AT_SYMLINK_NOFOLLOW);
    }
    const timespec rootTimes[2] = {{1230768000, 0}, {1230768000, 0}};
    ::utimensat(AT_FDCWD, root.c_str(), rootTimes, AT_SYMLINK_NOFOLLOW);
}

void MakeErofsImage(const std::string& treeRoot, const std::map<std::string, TreeEntry>& entries,
                    const std::string& image, const std::vector<std::string>& options) {
    WriteTree(treeRoot, entries);
    // env puts SOURCE_DATE_EPOCH into the tool's environment. The fixed UUID matters as much,
    // since a random one would make two images of the same tree differ.
    std::vector<std::string> args{"SOURCE_DATE_EPOCH=1262304000", "mkfs.erofs", "--quiet",
                                  "-U", "6c1d0b6e-8f5a-4f4e-9a43-0d7c5b2e1f00"};
    args.insert(args.end(), options.begin(), options.end());
    args.push_back(image);
    args.push_back(treeRoot);
    std::string output;
    Check(RunTool("env", args, &output) == 0, "mkfs.erofs failed: " + output);
}

std::map<std::string, TreeEntry> SystemTree() {
    using K = TreeEntry::Kind;
    auto entry = [](K type, std::string content) {
        TreeEntry made;
        made.Type = type;
        made.Content = std::move(content);
        return made;
    };
    std::string big;
    // About 1.3 MB of nearly equal lines, so the file compresses well and still spans many blocks.
    for (int i = 0; i < 40000; ++i) big += "line " + std::to_string(i) + " of a compressible file\n";
    std::map<std::string, TreeEntry> tree;
    tree["/system"] = entry(K::Folder, "");
    tree["/system/build.prop"] = entry(K::File,
                                       "ro.product.cpu.abilist=arm64-v8a,armeabi-v7a\n"
                                       "ro.build.version.sdk=33\n");
    tree["/system/build.prop"].Mtime = 1234567890;
    tree["/system/etc/selinux/plat_file_contexts"] = entry(K::File, SystemFileContexts());
    tree["/system/app/Calc/Calc.apk"] = entry(K::File, "calc apk");
    tree["/system/app/Mail/Mail.apk"] = entry(K::File, big);
    tree["/system/priv-app/Settings/Settings.apk"] = entry(K::File, "settings");
    // At 9000 bytes the file fills two 4096-byte blocks and leaves a tail of 808.
    TreeEntry ping = entry(K::File, std::string(9000, 'p'));
    ping.Mode = 0750;
    ping.Gid = 3003;
    ping.Label = "u:object_r:ping_exec:s0";
    ping.Capabilities = 1ull << 13;
    tree["/system/bin/ping"] = ping;
    // Content is the first name's path from the tree's root; "ping" sorts before "ping6", so
    // WriteTree finds it in place.
    tree["/system/bin/ping6"] = entry(K::HardLink, "/system/bin/ping");
    // The target "mksh" is not in the tree; a symbolic link can be made without it.
    tree["/system/bin/sh"] = entry(K::Link, "mksh");
    tree["/system/bin/sh"].Label = "u:object_r:shell_exec:s0";
    TreeEntry su = entry(K::File, "su");
    su.Mode = 06755;
    su.Gid = 2000;
    tree["/system/xbin/su"] = su;
    tree["/system/media/audio/empty"] = entry(K::File, "");
    return tree;
}

}  // namespace tolvin::testing
