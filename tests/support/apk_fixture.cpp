/*
 * Builds small real APK files for tests with the command-line tools aapt and 7za. A manifest text
 * is compiled into a package by aapt, and further entries, if there are some, are then added to
 * the same file by 7za. The framework fixture goes the same way, with a manifest that declares
 * permissions. Sources live in temporary folders, so only the finished package at the caller's
 * path remains.
 */
#include "tests/support/apk_fixture.h"

#include <cstdio>
#include <cstdlib>

#include "engine/os/file_ops.h"
#include "engine/os/path_rules.h"
#include "engine/os/process_runner.h"
#include "tests/support/temp_dir.h"

namespace tolvin::testing {

namespace {

// A fixture that cannot be made leaves nothing to test: the run stops with the tool's words.
void Require(const RunResult& run, const char* what) {
    // Returns only after success, so the callers need no error path of their own.
    if (run.Succeeded()) return;
    std::fprintf(stderr, "%s failed: %s\n", what, run.ErrorTail.c_str());
    std::abort();
}

}  // namespace

// Both parts are inserted as given, without escaping, so they must already be well-formed XML.
std::string ManifestText(const std::string& attributes, const std::string& children) {
    return "<manifest xmlns:android=\"http://schemas.android.com/apk/res/android\" " + attributes +
           ">" + children + "</manifest>";
}

std::string MakeApk(const std::string& apkPath, const std::string& manifestText,
                    const std::map<std::string, std::string>& entries, bool stored) {
    TempDir source;
    WriteFile(source.File("AndroidManifest.xml"), manifestText);
    MakeFolderTree(FolderPart(apkPath));
    // The platform's framework resources are passed with -I so that aapt can resolve the android:
    // attributes in the manifest.
    const RunResult made = RunAndWait(
        RunRequest{.Program = "aapt",
                   .Arguments = {"package", "-f", "-M", source.File("AndroidManifest.xml"), "-I",
                                 kPlatformFrameworkRes, "-F", apkPath}});
    Require(made, "aapt package");
    if (entries.empty()) return apkPath;
    TempDir tree;
    // Level 0 stores the added entries and 5 compresses them. The "--" ends the switches, so a
    // name starting with a dash is taken as a file.
    std::vector<std::string> arguments{"a",  "-tzip", "-y", stored ? "-mx=0" : "-mx=5",
                                       "--", apkPath};
    for (const auto& [entry, content] : entries) {
        WriteFile(tree.File(entry), content);
        arguments.push_back(entry);
    }
    // Running in the tree's folder keeps the entry names relative inside the archive. It also
    // means that apkPath must be absolute when there are entries, or 7za would look for it in that
    // folder.
    const RunResult added = RunAndWait(
        RunRequest{.Program = "7za", .Arguments = arguments, .WorkingFolder = tree.Path()});
    Require(added, "7za a");
    return apkPath;
}

std::string MakeFrameworkRes(const std::string& apkPath,
                             const std::map<std::string, std::string>& permissions) {
    std::string declared;
    // The map yields the permissions sorted by name, so the same input always gives the same
    // manifest text.
    for (const auto& [name, level] : permissions) {
        declared +=
            "<permission android:name=\"" + name + "\" android:protectionLevel=\"" + level + "\"/>";
    }
    return MakeApk(apkPath, ManifestText("package=\"android\"", declared));
}

}  // namespace tolvin::testing
