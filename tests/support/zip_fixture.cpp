/*
 * Makes and inspects zip packages by running 7za, and writes shell scripts that take its place to
 * fail, stall, report progress or damage a package. The zip helpers lay out their input in a
 * TempDir and go through Run7za. The scripts call 7za by name, so PATH must lead to the real
 * program and not back to the script. Tests steer the waiting scripts through marker files: the
 * script creates one to say where it is, and the test creates another to let it go on.
 */
#include "tests/support/zip_fixture.h"

#include <sys/stat.h>

#include <chrono>
#include <sstream>
#include <stdexcept>
#include <utility>

#include "engine/os/file_ops.h"
#include "engine/os/path_rules.h"
#include "engine/os/process_runner.h"
#include "tests/support/temp_dir.h"

namespace tolvin::testing {

namespace {

RunResult Run7za(const std::vector<std::string>& args, const std::string& folder,
                 std::string* output = nullptr) {
    RunRequest request;
    request.Program = "7za";
    request.Arguments = args;
    request.WorkingFolder = folder;
    // Output may arrive in several pieces, so each is appended; without output no handler is set.
    if (output) request.OnStdout = [output](std::string_view bytes) { output->append(bytes); };
    return RunAndWait(request);
}

}  // namespace

std::string MakeZip(const std::string& zipPath, const std::map<std::string, std::string>& entries) {
    TempDir scratch;
    // With -spd, names holding "*" or "?" are taken literally, and after "--" a name starting with
    // "-" is no switch. 7za runs inside the scratch tree, so zipPath should be absolute.
    std::vector<std::string> args{"a", "-tzip", "-mx1", "-y", "-spd", "--", zipPath};
    for (const auto& [entry, content] : entries) {
        if (!entry.empty() && entry.back() == '/') {
            MakeFolderTree(scratch.Path() + "tree/" + entry);
            // The folder is passed without its final slash: "data/" is added as "data".
            args.push_back(entry.substr(0, entry.size() - 1));
        } else {
            WriteFile(scratch.File("tree/" + entry), content);
            args.push_back(entry);
        }
    }
    // The "a" command updates a package that is already there, so an old one would leave its
    // entries in the new zip.
    RemoveFile(zipPath);
    if (!Run7za(args, scratch.Path() + "tree").Succeeded()) {
        throw std::runtime_error("7za could not make " + zipPath);
    }
    return zipPath;
}

std::string MakeRom(const std::string& zipPath, std::map<std::string, std::string> entries) {
    // emplace leaves a manifest given by the caller as it is.
    entries.emplace("META-INF/MANIFEST.MF", "Manifest-Version: 1.0\r\n");
    return MakeZip(zipPath, entries);
}

std::vector<std::string> ZipEntries(const std::string& zipPath) {
    TempDir scratch;
    std::string listing;
    Run7za({"l", "-slt", "-spd", "--", zipPath}, scratch.Path(), &listing);
    std::istringstream lines(listing);
    std::vector<std::string> entries;
    std::string line, path;
    bool inEntries = false;
    while (std::getline(lines, line)) {
        // The listing first describes the archive itself, with a "Path = " line of its own;
        // skipping up to the dashes keeps the zip's own path out of the result.
        if (line.rfind("----------", 0) == 0) inEntries = true;
        if (!inEntries) continue;
        if (line.rfind("Path = ", 0) == 0) path = line.substr(7);
        // An entry's path precedes its Folder line, so the path is held until "-" shows that it is
        // a file.
        if (line == "Folder = -" && !path.empty()) entries.push_back(path);
    }
    return entries;
}

std::string ZipEntryContent(const std::string& zipPath, const std::string& entry) {
    TempDir scratch;
    std::string content;
    Run7za({"e", "-so", "-spd", "--", zipPath, entry}, scratch.Path(), &content);
    return content;
}

std::string SetZipComment(const std::string& zipPath, const std::string& comment) {
    // The zip ends with its end record, whose last two bytes give the comment's length.
    std::string bytes = ReadFile(zipPath);
    // An end record without a comment is 22 bytes long, so its signature must stand exactly 22
    // bytes before the end.
    if (bytes.size() < 22 || bytes.compare(bytes.size() - 22, 4, "PK\x05\x06") != 0) {
        throw std::runtime_error(zipPath + " already has a comment or is no zip");
    }
    bytes.resize(bytes.size() - 2);
    // The length is stored low byte first: 300 (0x012C) becomes 2C 01.
    bytes += static_cast<char>(comment.size() & 0xFF);
    bytes += static_cast<char>((comment.size() >> 8) & 0xFF);
    WriteFile(zipPath, bytes + comment);
    return zipPath;
}

Workspace RealWorkspace(const std::string& root) {
    Workspace workspace;
    if (!ProvisionArchiver(workspace, {})) throw std::runtime_error("7za is not installed");
    workspace.ProgramFolder = root;
    // root must end with "/", as "tmp/" is appended directly.
    workspace.TempFolder = root + "tmp/";
    return workspace;
}

std::string MakeFakeArchiver(const std::string& path, const std::map<std::string, int>& exitCodes,
                             bool passThrough) {
    std::ostringstream script;
    script << "#!/bin/sh\n"
           << "calls=\"" << path << ".calls\"\n"
           << "for a in \"$@\"; do printf '%s\\n' \"$a\" >> \"$calls\"; done\n"
           << "echo --end-- >> \"$calls\"\n";
    // The real exit code is saved at once, because the commands that follow overwrite $?.
    if (passThrough)
        script << "7za \"$@\"\n"
               << "real=$?\n";
    script << "case \"$1\" in\n";
    // A listed code wins even after a real run: {"a", 2} with passThrough makes the package and
    // still reports 2. Commands not listed fall through to the last exit.
    for (const auto& [command, code] : exitCodes) {
        script << "  " << command << ") exit " << code << " ;;\n";
    }
    script << "esac\n" << (passThrough ? "exit $real\n" : "exit 0\n");
    WriteFile(path, script.str());
    ::chmod(path.c_str(), 0755);
    return path;
}

std::string MakeStallingArchiver(const std::string& path, const std::string& command,
                                 const std::string& startedMarker, const std::string& releaseFile,
                                 bool leaveUpdateTemp, const std::string& onlyFor) {
    std::ostringstream script;
    script << "#!/bin/sh\n";
    if (onlyFor.empty()) {
        script << "chosen=1\n";
    } else {
        script << "chosen=0; for a in \"$@\"; do case \"$a\" in *'" << onlyFor
               << "'*) chosen=1;; esac; done\n";
    }
    script << "if [ \"$1\" = \"" << command << "\" ] && [ $chosen = 1 ]; then\n";
    if (leaveUpdateTemp) {
        // The flag is tested before it is set, so the argument after "--" is taken and not "--"
        // itself: "a -- /x/p.zip" creates an empty /x/p.zip.tmp.
        script << "  next=0; for a in \"$@\"; do\n"
               << "    if [ $next = 1 ]; then : > \"$a.tmp\"; break; fi\n"
               << "    [ \"$a\" = -- ] && next=1\n"
               << "  done\n";
    }
    // Written after the temporary file, so whoever sees the marker finds that file in place.
    script << "  echo $$ > \"" << startedMarker << "\"\n";
    if (releaseFile.empty()) {
        script << "  while :; do sleep 1; done\n";
    } else {
        script << "  while [ ! -e \"" << releaseFile << "\" ]; do sleep 0.05; done\n";
    }
    // exec keeps the process id, so the one in startedMarker also names the real 7za later on.
    script << "fi\n"
           << "exec 7za \"$@\"\n";
    WriteFile(path, script.str());
    ::chmod(path.c_str(), 0755);
    return path;
}

// The thread reads gone_ from its start, so gone_ must stay declared before watcher_. stop is held
// by reference and must outlive this object.
StopWhenCreated::StopWhenCreated(std::string path, StopSignal& stop)
    : watcher_([this, path = std::move(path), &stop] {
          while (!gone_) {
              if (PathExists(path)) {
                  stop.RequestStop();
                  return;
              }
              std::this_thread::sleep_for(std::chrono::milliseconds(10));
          }
      }) {}

StopWhenCreated::~StopWhenCreated() {
    // Set before the join, which would otherwise wait forever when the path never appears.
    gone_ = true;
    watcher_.join();
}

std::string MakeProgressPausingArchiver(const std::string& folder) {
    MakeFolderTree(folder);
    const std::string path = folder + "7za";
    // Each update takes the first free number: with slot1 present, mkdir fails and n becomes 2.
    // The progress text goes out before running<n> is created, so a test that sees the file knows
    // 40% has been printed.
    WriteFile(path,
              "#!/bin/sh\n"
              "if [ \"$1\" = a ]; then\n"
              // Numbered by a folder each run makes: mkdir either makes it or fails, so two
              // runs side by side never take one number.
              "  n=1; while ! mkdir '" +
                  folder + "slot'$n 2>/dev/null; do n=$((n + 1)); done\n"
                  "  printf '  0%%\\b\\b\\b\\b 40%% 1 + system/app/Foo.apk'\n"
                  "  echo $$ > '" +
                  folder +
                  "running'$n\n"
                  "  while [ ! -e '" +
                  folder +
                  "release'$n ]; do sleep 0.05; done\n"
                  "fi\n"
                  "exec 7za \"$@\"\n");
    if (chmod(path.c_str(), 0755) != 0)
        throw std::runtime_error("cannot make " + path + " runnable");
    return path;
}

std::string MakeDamagingArchiver(const std::string& folder, const std::string& entry,
                                 const std::string& bytes) {
    MakeFolderTree(folder);
    // The bytes lie under damage/ at the entry's own relative path, so adding that path from there
    // replaces the entry of the same name.
    const std::string damaged = folder + "damage/" + entry;
    MakeFolderTree(damaged.substr(0, damaged.rfind('/')));
    WriteFile(damaged, bytes);
    const std::string path = folder + "7za";
    // The package is what follows the first "!" of the switch: "-up0q0!/x/out.zip" gives
    // /x/out.zip. The second 7za run is silenced to keep its output out of the real one's, and the
    // real exit code is returned unless the replacement fails, which gives 2.
    WriteFile(path,
              "#!/bin/sh\n"
              "7za \"$@\"\n"
              "real=$?\n"
              "out=\n"
              "for a in \"$@\"; do case \"$a\" in -up*!*) out=\"${a#*!}\";; esac; done\n"
              "if [ -n \"$out\" ] && [ -f \"$out\" ]; then\n"
              "  (cd '" + folder + "damage' && 7za a -y -spd -- \"$out\" '" + entry +
                  "' > /dev/null) || exit 2\n"
                  "fi\n"
                  "exit $real\n");
    if (chmod(path.c_str(), 0755) != 0)
        throw std::runtime_error("cannot make " + path + " runnable");
    return path;
}

}  // namespace tolvin::testing
