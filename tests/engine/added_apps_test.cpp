// The applications a job adds and what each ROM's device needs beside them: their manifests
// read from real packages compiled by aapt, the libraries of the ABIs a device runs placed
// where its Android loads them, and privapp-permissions files checked by parsing them.
#include "engine/rom/added_apps.h"

#include <gtest/gtest.h>

#include <QString>
#include <QXmlStreamReader>

#include "engine/os/file_ops.h"
#include "engine/rom/job_events.h"
#include "tests/support/apk_fixture.h"
#include "tests/support/recording_sink.h"
#include "tests/support/temp_dir.h"
#include "tests/support/zip_fixture.h"

namespace tolvin {
namespace {

using namespace testing;
using Names = std::vector<std::string>;

// The order of abilist matters because it runs from the ABI the device prefers down to the ones it
// can merely run. abilist32 names the 32-bit set, from which a companion for the 64-bit libraries
// is chosen. The release, sdk 29, does not affect the library tests, but the permissions tests
// rely on it: with it a permissions file is written, while the same test with sdk 25 expects none.
constexpr const char* kArm64Prop =
    "ro.product.cpu.abilist=arm64-v8a,armeabi-v7a,armeabi\n"
    "ro.product.cpu.abilist32=armeabi-v7a,armeabi\nro.build.version.sdk=29\n";

// A library's content: its label, then enough of one byte that the archiver compresses it
// unless told to store it.
std::string Library(const std::string& label) {
    // A label must not contain a dot, because Placed() cuts the content at the first one to get
    // the label back.
    return label + std::string(4096, '.');
}

class AddedApps : public ::testing::Test {
protected:
    // Declared before workspace, whose initializer reads dir.Path(). Members are initialized in
    // the order they are declared, so swapping the two would use a folder that does not exist yet.
    TempDir dir;
    Workspace workspace = RealWorkspace(dir.Path());
    // Collects events for the whole of one test, across several AddedApplications objects and
    // FilesFor calls, so counts taken from it are running totals.
    RecordingSink sink;

    // The ABIs are made uneven on purpose: libgl.so exists for arm64-v8a alone, and each libnet.so
    // carries its own ABI's label. A library taken from the wrong folder therefore shows up in the
    // content as well as in the path. Repeated calls within a test use the same path,
    // apps/Net.apk.
    std::string NetApk(const std::string& application = "", bool stored = false) {
        return MakeApk(dir.File("apps/Net.apk"),
                       ManifestText("package=\"com.example.net\" android:versionCode=\"3\" "
                                    "android:versionName=\"1.2\"",
                                    application),
                       {{"lib/arm64-v8a/libnet.so", Library("arm64 net")},
                        {"lib/arm64-v8a/libgl.so", Library("arm64 gl")},
                        {"lib/armeabi-v7a/libnet.so", Library("arm net")},
                        {"lib/x86_64/libnet.so", Library("x86_64 net")}},
                       stored);
    }
    // Returns copies in the order the sink heard them, so an index into the result follows the
    // order of the calls that caused the events.
    std::vector<JobEvent> EventsOf(JobEventKind kind) const {
        std::vector<JobEvent> found;
        for (const auto& event : sink.Events()) {
            if (event.Kind == kind) found.push_back(event);
        }
        return found;
    }
};

// Each file as "<folder>/<name>=<content>", so one comparison says where and what.
Names Placed(const std::vector<DeviceFile>& files) {
    // Reads the files back from the host, so a wrong or unwritten copy fails the comparison too.
    // For example, Folder "app/Net/lib/arm64", Name "libnet.so" and content "arm64 net...." give
    // "app/Net/lib/arm64/libnet.so=arm64 net".
    Names placed;
    for (const auto& file : files) {
        const std::string content = ReadFile(file.HostPath);
        placed.push_back(file.Folder + "/" + file.Name + "=" +
                         content.substr(0, content.find('.')));
    }
    // Sorting frees the tests from the order in which FilesFor returns files, but the expected
    // lists must then be sorted as well. "lib/arm/" comes before "lib/arm64/" because '/' sorts
    // before '6'.
    std::sort(placed.begin(), placed.end());
    return placed;
}

TEST_F(AddedApps, EachDeviceGetsTheAbisItRunsWhereItsAndroidLoadsThem) {
    struct Case {
        const char* what;
        std::string buildProp;
        LibraryLayout layout;
        Names expected;
    };
    // At most one ABI per word size is taken: the first in the device's order that the package
    // has. With the translator, x86_64 fills the 64-bit place, so arm64-v8a is passed over
    // although the device lists it. For 32 bits, x86 comes first but the package has none, so
    // armeabi-v7a is used. The old ROM has no abilist and is judged by abi and abi2. Each expected
    // list must be in sorted order.
    const std::vector<Case> cases = {
        {"arm64, own folder: the 64-bit ABI and its 32-bit companion",
         kArm64Prop,
         LibraryLayout::OwnFolder,
         {"app/Net/lib/arm/libnet.so=arm net", "app/Net/lib/arm64/libgl.so=arm64 gl",
          "app/Net/lib/arm64/libnet.so=arm64 net"}},
        {"arm64, loose package: lib64 and lib",
         kArm64Prop,
         LibraryLayout::Loose,
         {"lib/libnet.so=arm net", "lib64/libgl.so=arm64 gl", "lib64/libnet.so=arm64 net"}},
        {"x86_64 with the ARM translator",
         "ro.product.cpu.abilist=x86_64,x86,arm64-v8a,armeabi-v7a,armeabi\n"
         "ro.product.cpu.abilist32=x86,armeabi-v7a,armeabi\n",
         LibraryLayout::OwnFolder,
         {"app/Net/lib/arm/libnet.so=arm net", "app/Net/lib/x86_64/libnet.so=x86_64 net"}},
        {"an old 32-bit ROM",
         "ro.product.cpu.abi=armeabi-v7a\nro.product.cpu.abi2=armeabi\n",
         LibraryLayout::Loose,
         {"lib/libnet.so=arm net"}},
    };
    AddedApplications apps(workspace, dir.Path() + "work/");
    // One Inspect serves all the devices below, so what FilesFor does for one device must not
    // change what the next one gets.
    apps.Inspect({{NetApk()}}, sink);
    for (const auto& c : cases) {
        DeviceFacts device{
            .RomName = "rom.zip", .Abis = AbisFromBuildProp(c.buildProp), .Layout = c.layout};
        EXPECT_EQ(Placed(apps.FilesFor(device, true, {}, sink)), c.expected) << c.what;
    }
    // Each device yields one event for the single package, in the order of cases: staged[0] is the
    // own-folder arm64 device and staged[1] the loose one.
    const auto staged = EventsOf(JobEventKind::LibrariesStaged);
    // A fatal check, since the lines below index into the list.
    ASSERT_EQ(staged.size(), cases.size());
    EXPECT_EQ(staged[0].Subject, "Net.apk");
    EXPECT_EQ(staged[0].Detail, "com.example.net");
    ASSERT_EQ(staged[0].Placed.size(), 2u);
    // Here the 64-bit ABI comes first, unlike in the sorted result of Placed(). The event's folder
    // is also the full one, "system/app/Net/lib/arm64/" with a closing slash, where DeviceFile has
    // "app/Net/lib/arm64".
    EXPECT_EQ(staged[0].Placed[0].Abi, "arm64-v8a");
    EXPECT_EQ(staged[0].Placed[0].Folder, "system/app/Net/lib/arm64/");
    EXPECT_EQ(staged[0].Placed[0].Names, (Names{"libgl.so", "libnet.so"}));
    EXPECT_EQ(staged[0].Placed[1].Folder, "system/app/Net/lib/arm/");
    EXPECT_EQ(LineFor(staged[1]),
              "从Net.apk（com.example.net）中取出库文件：arm64-v8a的libgl.so、libnet.so放入"
              "system/lib64/；armeabi-v7a的libnet.so放入system/lib/。");
}

// The device's one ABI, mips, matches none of the package's three. The result is an empty list and
// one event, not a failure, and the event names the ABIs the package offers rather than those the
// device wants.
TEST_F(AddedApps, ADeviceThatRunsNoneOfThePackagesAbisGetsNone) {
    AddedApplications apps(workspace, dir.Path() + "work/");
    apps.Inspect({{NetApk()}}, sink);
    DeviceFacts mips{.Abis = AbisFromBuildProp("ro.product.cpu.abi=mips\n")};
    EXPECT_TRUE(apps.FilesFor(mips, true, {}, sink).empty());
    const auto unsuitable = EventsOf(JobEventKind::LibrariesUnsuitable);
    ASSERT_EQ(unsuitable.size(), 1u);
    EXPECT_EQ(unsuitable[0].Items, (Names{"arm64-v8a", "armeabi-v7a", "x86_64"}));
}

// Staying in the package takes two things together: extractNativeLibs="false" in the manifest and
// libraries stored without compression. Both halves use the same manifest and device and differ in
// the stored flag alone.
TEST_F(AddedApps, LibrariesStoredForLoadingInPlaceStayInThePackage) {
    const std::string inPlace = "<application android:extractNativeLibs=\"false\"/>";
    DeviceFacts arm64{.Abis = AbisFromBuildProp(kArm64Prop), .Layout = LibraryLayout::OwnFolder};
    {
        AddedApplications apps(workspace, dir.Path() + "work1/");
        apps.Inspect({{NetApk(inPlace, true)}}, sink);
        // An empty result could also mean that no ABI fitted, so the event checked next tells the
        // two cases apart.
        EXPECT_TRUE(apps.FilesFor(arm64, true, {}, sink).empty());
        ASSERT_EQ(EventsOf(JobEventKind::LibrariesLeftInPackage).size(), 1u);
    }
    // Compressed libraries cannot be loaded in place whatever the manifest says: taken out.
    AddedApplications apps(workspace, dir.Path() + "work2/");
    apps.Inspect({{NetApk(inPlace, false)}}, sink);
    // The three are libgl.so and libnet.so for arm64-v8a and libnet.so for armeabi-v7a.
    EXPECT_EQ(apps.FilesFor(arm64, true, {}, sink).size(), 3u);
    // Still the one event from the first half, because both halves share the sink. A second one
    // would mean the compressed package had been left alone too.
    EXPECT_EQ(EventsOf(JobEventKind::LibrariesLeftInPackage).size(), 1u);
}

// A package whose manifest cannot be read is kept, not dropped, since the user chose it. The two
// bad packages fail in different ways, one with a manifest in plain text and one with no manifest
// at all, and each gets its own reason.
TEST_F(AddedApps, EachManifestIsReadOnceAndToldOrSaidWhyNot) {
    const auto text = MakeZip(dir.File("apps/Text.apk"), {{"AndroidManifest.xml", "<manifest/>"}});
    const auto none = MakeZip(dir.File("apps/None.apk"), {{"classes.dex", "d"}});
    AddedApplications apps(workspace, dir.Path() + "work/");
    apps.Inspect({{NetApk()}, {text}, {none}}, sink);
    ASSERT_EQ(apps.Applications().size(), 3u);
    EXPECT_EQ(apps.Applications()[0].PackageName(), "com.example.net");
    // Compares the whole list of lines, so an extra line, a repeated one or a changed order fails
    // as well. The lines come in the order the packages were given to Inspect.
    EXPECT_EQ(
        sink.Texts(Heard::Line),
        (Names{"Net.apk的应用程序包名是com.example.net（版本1.2，版本号3）。",
               "无法读取Text.apk的AndroidManifest.xml（不是编译后的二进制XML），仍按所选装入，"
               "但不知道它的包名和它要求的权限。",
               "无法读取None.apk的AndroidManifest.xml（包中没有这个文件或无法取出），仍按所选"
               "装入，但不知道它的包名和它要求的权限。"}));
}

// The privapp-permissions file as the package manager reads it: the package it is for and
// the permissions granted.
std::pair<std::string, Names> ParsePrivappXml(const std::string& text) {
    // A real XML parser is used instead of a text comparison, so layout and attribute order may
    // change freely while broken markup or wrong nesting is still caught.
    QXmlStreamReader xml(QString::fromStdString(text));
    std::string package;
    Names permissions;
    bool inRoot = false;
    // atEnd() also becomes true once the reader meets an error, so malformed XML ends the loop
    // instead of spinning. That is why hasError() has to be asked afterwards.
    while (!xml.atEnd()) {
        xml.readNext();
        if (xml.isStartElement() && xml.name() == QStringLiteral("permissions")) {
            inRoot = true;
        } else if (xml.isStartElement() && xml.name() == QStringLiteral("privapp-permissions")) {
            // Checks that the outer <permissions> element has been opened first. The expectation
            // is not fatal, so parsing goes on and the caller still gets a result to compare.
            EXPECT_TRUE(inRoot);
            package = xml.attributes().value("package").toString().toStdString();
        } else if (xml.isStartElement() && xml.name() == QStringLiteral("permission")) {
            permissions.push_back(xml.attributes().value("name").toString().toStdString());
        }
    }
    EXPECT_FALSE(xml.hasError()) << xml.errorString().toStdString();
    return {package, permissions};
}

// The wallet asks for three permissions and one is granted. com.example.PRIV is privileged in this
// framework, com.example.NORMAL is declared there as normal, and android.permission.INTERNET is
// not declared there at all.
TEST_F(AddedApps, APrivilegedApplicationGetsItsPrivilegedPermissionsGranted) {
    const auto framework = MakeFrameworkRes(
        dir.File("rom/framework-res.apk"),
        {{"com.example.PRIV", "signature|privileged"}, {"com.example.NORMAL", "normal"}});
    const auto wallet =
        MakeApk(dir.File("apps/Wallet.apk"),
                ManifestText("package=\"com.example.wallet\"",
                             "<uses-permission android:name=\"android.permission.INTERNET\"/>"
                             "<uses-permission android:name=\"com.example.PRIV\"/>"
                             "<uses-permission android:name=\"com.example.NORMAL\"/>"));
    AddedApplications apps(workspace, dir.Path() + "work/");
    // The second member, true, marks the wallet as privileged. Net.apk goes without it and must
    // get no permissions file.
    apps.Inspect({{wallet, true}, {NetApk()}}, sink);
    // FrameworkRes is a function that hands over the path when asked. It captures framework by
    // reference, so that variable must outlive device.
    DeviceFacts device{.RomName = "rom.zip",
                       .Abis = AbisFromBuildProp(kArm64Prop),
                       .FrameworkRes = [&framework] { return std::optional(framework); }};
    const auto files = apps.FilesFor(device, false, {}, sink);
    // One file although Net.apk has libraries this device could run: with false as the second
    // argument the libraries are not placed, where the tests above pass true.
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files[0].Folder, "etc/permissions");
    EXPECT_EQ(files[0].Name, "privapp-permissions-com.example.wallet.xml");
    const auto [package, permissions] = ParsePrivappXml(ReadFile(files[0].HostPath));
    EXPECT_EQ(package, "com.example.wallet");
    EXPECT_EQ(permissions, Names{"com.example.PRIV"});
    const auto written = EventsOf(JobEventKind::PrivappPermissionsWritten);
    ASSERT_EQ(written.size(), 1u);
    EXPECT_EQ(LineFor(written[0]),
              "为Wallet.apk（com.example.wallet）写入system/etc/permissions/"
              "privapp-permissions-com.example.wallet.xml，授予特权权限：com.example.PRIV。");
    // The written file replaces the warning. The two outcomes are alternatives, and the next test
    // covers the other one.
    EXPECT_TRUE(EventsOf(JobEventKind::PrivAppWarning).empty());
}

// Writing the file takes a known release and a readable framework-res. If either is missing, no
// file appears and the warning is given instead. Before Android 8.0 (sdk 26) the platform does not
// enforce such a list, so sdk 25 needs neither file nor warning.
TEST_F(AddedApps, WithoutWhatThePermissionsFileNeedsTheWarningStays) {
    const auto wallet =
        MakeApk(dir.File("apps/Wallet.apk"),
                ManifestText("package=\"com.example.wallet\"",
                             "<uses-permission android:name=\"com.example.PRIV\"/>"));
    struct Case {
        const char* what;
        std::string buildProp;
        bool frameworkReadable;
        bool warned;
        bool frameworkUnreadable;
    };
    // The second case has a readable framework, so its warning must come from the unknown release
    // alone and no FrameworkUnreadable may be heard. The third has release 29 but no framework, so
    // both events are expected.
    const std::vector<Case> cases = {
        {"Android 7.1 needs no file", "ro.build.version.sdk=25\n", true, false, false},
        {"a ROM that does not say its release", "ro.product.cpu.abi=armeabi-v7a\n", true, true,
         false},
        {"framework-res that cannot be read", kArm64Prop, false, true, true},
    };
    const auto framework = MakeFrameworkRes(dir.File("rom/framework-res.apk"),
                                            {{"com.example.PRIV", "signature|privileged"}});
    AddedApplications apps(workspace, dir.Path() + "work/");
    apps.Inspect({{wallet, true}}, sink);
    for (const auto& c : cases) {
        // Marks where this case's events begin. The sink already holds those of Inspect and of
        // earlier cases, and without the mark a warning from the second case would count for the
        // third.
        const std::size_t before = sink.Events().size();
        DeviceFacts device{.RomName = "rom.zip", .Abis = AbisFromBuildProp(c.buildProp)};
        // Left unset when the case has no readable framework, which is how FilesFor meets a ROM
        // whose framework-res cannot be had.
        if (c.frameworkReadable)
            device.FrameworkRes = [&framework] { return std::optional(framework); };
        EXPECT_TRUE(apps.FilesFor(device, false, {}, sink).empty()) << c.what;
        const auto events = sink.Events();
        bool warned = false;
        bool unreadable = false;
        for (std::size_t i = before; i < events.size(); ++i) {
            warned = warned || events[i].Kind == JobEventKind::PrivAppWarning;
            unreadable = unreadable || events[i].Kind == JobEventKind::FrameworkUnreadable;
        }
        EXPECT_EQ(warned, c.warned) << c.what;
        EXPECT_EQ(unreadable, c.frameworkUnreadable) << c.what;
    }
}

}  // namespace
}  // namespace tolvin
