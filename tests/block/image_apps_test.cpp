// The applications of EROFS system images as the scan and the rebuild read them: images made
// by the real mkfs.erofs in both layouts a ROM carries (a system partition, a system-as-root
// image), plain and compressed, and images it cannot list, each named for why.
#include "engine/rom/image_apps.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "engine/os/stop_signal.h"
#include "tests/support/block_fixture.h"
#include "tests/support/temp_dir.h"

namespace tolvin::block {
namespace {

using testing::ReadFile;
using testing::RunTool;
using testing::TempDir;
using testing::WriteFile;

struct AppSummary {
    std::string group, name;
    bool folder;
    std::vector<std::string> apks;
    std::uint64_t bytes;
    bool operator==(const AppSummary&) const = default;
};

std::ostream& operator<<(std::ostream& out, const AppSummary& a) {
    out << a.group << "/" << a.name << (a.folder ? " (folder)" : " (file)") << " " << a.bytes
        << " bytes:";
    for (const auto& apk : a.apks) out << " " << apk;
    return out;
}

std::vector<AppSummary> Summaries(const std::vector<AppEntry>& apps) {
    std::vector<AppSummary> out;
    for (const auto& a : apps) {
        std::vector<std::string> apks = a.Apks;
        std::sort(apks.begin(), apks.end());
        out.push_back({a.Group, a.Name, a.IsFolder, apks, a.Bytes});
    }
    std::sort(out.begin(), out.end(),
              [](const auto& x, const auto& y) { return x.group + x.name < y.group + y.name; });
    return out;
}

// A partition's files below prefix ("system/" in a system-as-root image): folder applications,
// a loose .apk, a folder without one, a file that is no application, an .odex one folder down.
std::map<std::string, std::string> PartitionFiles(const std::string& prefix) {
    return {
        {prefix + "app/Calc/Calc.apk", std::string(20000, 'c')},
        {prefix + "app/Calc/oat/arm64/Calc.odex", std::string(7000, 'o')},
        {prefix + "app/Old.apk", "old"},
        {prefix + "app/NoApk/readme.txt", "x"},
        {prefix + "app/notes.txt", "no application"},
        {prefix + "priv-app/Settings/Settings.apk", "settings"},
        {prefix + "priv-app/Settings/Settings-split.apk", "split"},
        {prefix + "framework/framework-res.apk", "framework"},
        {prefix + "etc/selinux/plat_file_contexts", testing::SystemFileContexts()},
        {prefix + "build.prop", "ro.build.version.sdk=33\n"},
    };
}

const std::vector<AppSummary> kPartitionApps = {
    {"app", "Calc", true, {"Calc.apk"}, 20000},  // the files directly in the folder
    {"app", "Old.apk", false, {"Old.apk"}, 3},
    {"priv-app", "Settings", true, {"Settings-split.apk", "Settings.apk"}, 13},
};

// Writes files and links (path -> target) below tree and makes an EROFS image of it.
void MakeImage(const TempDir& dir, const std::map<std::string, std::string>& files,
               const std::map<std::string, std::string>& links,
               const std::vector<std::string>& options, const std::string& image) {
    const std::string tree = dir.Path() + "tree/";
    std::filesystem::create_directories(tree);
    for (const auto& [path, content] : files) WriteFile(dir.File("tree/" + path), content);
    for (const auto& [path, target] : links) {
        std::filesystem::create_directories(std::filesystem::path(tree + path).parent_path());
        std::filesystem::create_symlink(target, tree + path);
    }
    std::vector<std::string> args = {"--quiet"};
    args.insert(args.end(), options.begin(), options.end());
    args.insert(args.end(), {image, tree});
    std::string output;
    ASSERT_EQ(RunTool("mkfs.erofs", args, &output), 0) << output;
}

TEST(ListImageApps, ListsFolderAppsAndLooseApksOfErofsImagesInBothLayouts) {
    struct Case {
        const char* Name;
        std::map<std::string, std::string> Files;
        std::map<std::string, std::string> Links;
        std::vector<std::string> Options;
        std::string Root;
        std::vector<AppSummary> Apps;
    };
    // A link to an .apk is no application of the partition, in either layout.
    const Case cases[] = {
        {"system partition",
         PartitionFiles(""),
         {{"app/Link.apk", "Old.apk"}},
         {},
         "",
         kPartitionApps},
        {"system-as-root",
         PartitionFiles("system/"),
         {{"system/app/Link.apk", "Old.apk"}},
         {},
         "/system",
         kPartitionApps},
        {"system partition, lz4hc", PartitionFiles(""), {}, {"-zlz4hc"}, "", kPartitionApps},
        // Builds that share duplicate blocks keep files in chunks; only their data is laid out
        // otherwise, and listing reads none of it.
        {"system partition, chunked files",
         PartitionFiles(""),
         {},
         {"--chunksize=4096"},
         "",
         kPartitionApps},
        {"system-as-root, lz4hc with tail packing",
         PartitionFiles("system/"),
         {},
         {"-zlz4hc", "-Eztailpacking"},
         "/system",
         kPartitionApps},
        // Any one of the partition's own folders or build.prop marks the layout, as in ext4
        // images; app/ need not be there.
        {"system-as-root with priv-app alone",
         {{"system/priv-app/Phone/Phone.apk", "phone"}, {"lib/modules/x.ko", "ko"}},
         {},
         {},
         "/system",
         {{"priv-app", "Phone", true, {"Phone.apk"}, 5}}},
        {"system partition without applications",
         {{"build.prop", "x"}, {"etc/hosts", "h"}},
         {},
         {},
         "",
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        TempDir dir;
        const std::string image = dir.Path() + "system.img";
        MakeImage(dir, c.Files, c.Links, c.Options, image);
        const ImageApps listed = ListImageApps(image, ImageFormat::Erofs, nullptr);
        ASSERT_TRUE(listed.Ok()) << listed.Detail;
        EXPECT_EQ(listed.Root, c.Root);
        EXPECT_EQ(Summaries(listed.Apps), c.Apps);
        for (const auto& app : listed.Apps) {
            EXPECT_EQ(app.Path, c.Root + "/" + app.Group + "/" + app.Name);
            // Where the device has it, whichever the layout.
            EXPECT_EQ(DeviceAppPath(app, listed.Root), "/system/" + app.Group + "/" + app.Name);
        }
    }
}

TEST(ListImageApps, AnErofsImageThatCannotBeListedSaysWhy) {
    struct Case {
        const char* Name;
        BlockFailure Failure;
        std::string Detail;  // what the line names at least; empty: only that it names a reason
    };
    const Case cases[] = {
        {"app folder is a link", BlockFailure::ThroughLink, "/system/app"},
        {"no superblock", BlockFailure::FileSystemError, "no EROFS superblock"},
        {"cut short", BlockFailure::FileSystemError, ""},
        {"stopped", BlockFailure::Stopped, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        TempDir dir;
        const std::string image = dir.Path() + "system.img";
        std::map<std::string, std::string> files = {{"system/priv-app/Phone/Phone.apk", "p"},
                                                    {"system/build.prop", "x"}};
        std::map<std::string, std::string> links;
        std::vector<std::string> options;
        const std::string name = c.Name;
        if (name == "app folder is a link") {
            files["system/framework/framework-res.apk"] = "f";
            links["system/app"] = "framework";
        }
        MakeImage(dir, files, links, options, image);
        if (name == "no superblock" || name == "cut short") {
            std::string bytes = ReadFile(image);
            if (name == "no superblock") {
                bytes[1024] = 'x';  // the magic number's first byte
            } else {
                bytes.resize(1024 + 128);  // the superblock and nothing after it
            }
            WriteFile(image, bytes);
        }
        StopSignal stop;
        if (c.Failure == BlockFailure::Stopped) stop.RequestStop();
        const ImageApps listed = ListImageApps(image, ImageFormat::Erofs, &stop);
        EXPECT_EQ(listed.Failure, c.Failure) << listed.Detail;
        EXPECT_TRUE(listed.Apps.empty());
        if (!c.Detail.empty()) {
            EXPECT_NE(listed.Detail.find(c.Detail), std::string::npos) << listed.Detail;
        } else if (c.Failure != BlockFailure::Stopped) {
            EXPECT_FALSE(listed.Detail.empty());
        }
    }
}

}  // namespace
}  // namespace tolvin::block
