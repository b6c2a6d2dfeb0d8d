/*
 * Keeps one private folder per process for a target's files. MakeInputFolder must run first, since
 * InFolder and WriteInput build their paths from the folder name it stores.
 */
#include "fuzz/input_file.h"

#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <set>

namespace tolvin::fuzz {

namespace {

std::string gFolder;
std::set<std::string> gNames;

void RemoveFolder() {
    for (const auto& name : gNames) ::unlink((gFolder + name).c_str());
    ::rmdir(gFolder.c_str());
}

}  // namespace

void MakeInputFolder(const std::string& prefix, std::uint64_t maxFileBytes) {
    const char* tmp = ::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/" + prefix + "-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    gFolder = pattern + "/";
    std::atexit(RemoveFolder);
    if (maxFileBytes == 0) return;
    const rlimit limit{maxFileBytes, maxFileBytes};
    if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) std::abort();
    ::signal(SIGXFSZ, SIG_IGN);
}

std::string InFolder(const std::string& name) {
    gNames.insert(name);
    return gFolder + name;
}

std::string WriteInput(const std::string& name, const std::uint8_t* data, std::size_t size) {
    const std::string path = InFolder(name);
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) std::abort();
    if (size > 0 && std::fwrite(data, 1, size, file) != size) std::abort();
    // Buffered bytes may reach the file only here, so a write error can first show up as a failed
    // close.
    if (std::fclose(file) != 0) std::abort();
    return path;
}

}  // namespace tolvin::fuzz
