#include "engine/rom/output_reservation.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <optional>
#include <set>

#include "engine/os/owner_tag.h"
#include "engine/os/path_rules.h"
#include "engine/os/text_encoding.h"
#include "engine/rom/output_names.h"

namespace tolvin {

namespace {

constexpr char kRegistryName[] = ".tolvin-names";
// A registry of a few running jobs is a few kilobytes; anything far larger is not ours.
constexpr std::size_t kRegistryLimit = 4 * 1024 * 1024;

// Names may hold any byte but "/" and NUL, line breaks included: they are kept as hex
// (HexBytes), and read back here.
std::optional<std::string> FromHex(std::string_view hex) {
    if (hex.size() % 2 != 0) return std::nullopt;
    auto value = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        return -1;
    };
    std::string bytes;
    for (std::size_t i = 0; i < hex.size(); i += 2) {
        const int high = value(hex[i]);
        const int low = value(hex[i + 1]);
        if (high < 0 || low < 0) return std::nullopt;
        bytes.push_back(static_cast<char>(high * 16 + low));
    }
    return bytes;
}

struct Record {
    std::string Token;
    std::string Name;
};

// The registry, opened and locked; the lock goes with the object.
class LockedRegistry {
public:
    explicit LockedRegistry(const std::string& path) : path_(path) {
        // Whoever held the lock before may have removed the file meanwhile: the lock then sits
        // on a file nobody else will see, so look again.
        for (int attempt = 0; attempt < 100 && fd_ < 0; ++attempt) {
            const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644);
            if (fd < 0) return;
            struct stat opened {};
            struct stat named {};
            if (::flock(fd, LOCK_EX) == 0 && ::fstat(fd, &opened) == 0 && S_ISREG(opened.st_mode) &&
                ::lstat(path.c_str(), &named) == 0 && named.st_ino == opened.st_ino &&
                named.st_dev == opened.st_dev) {
                fd_ = fd;
            } else {
                ::close(fd);
            }
        }
    }
    ~LockedRegistry() {
        if (fd_ >= 0) ::close(fd_);
    }
    LockedRegistry(const LockedRegistry&) = delete;
    LockedRegistry& operator=(const LockedRegistry&) = delete;

    bool Ready() const { return fd_ >= 0; }

    // The records of jobs still running; those of jobs that are gone are left out.
    std::vector<Record> LiveRecords() const {
        std::string text;
        char buffer[64 * 1024];
        off_t at = 0;
        for (;;) {
            const ssize_t got = ::pread(fd_, buffer, sizeof buffer, at);
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) break;
            text.append(buffer, static_cast<std::size_t>(got));
            at += got;
            if (text.size() > kRegistryLimit) return {};
        }
        std::vector<Record> records;
        std::string_view rest = text;
        while (!rest.empty()) {
            const auto end = rest.find('\n');
            const std::string_view line = rest.substr(0, end);
            rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
            const auto tab = line.find('\t');
            if (tab == std::string_view::npos) continue;
            const auto name = FromHex(line.substr(tab + 1));
            const std::string token(line.substr(0, tab));
            if (!name || OwnerIsGone(token, "")) continue;
            records.push_back({token, *name});
        }
        return records;
    }

    // Replaces the registry's content; an empty registry is removed.
    void Write(const std::vector<Record>& records) const {
        if (records.empty()) {
            ::unlink(path_.c_str());
            return;
        }
        std::string text;
        for (const auto& record : records)
            text += record.Token + "\t" + HexBytes(record.Name) + "\n";
        if (::ftruncate(fd_, 0) != 0) return;
        std::size_t done = 0;
        while (done < text.size()) {
            const ssize_t n =
                ::pwrite(fd_, text.data() + done, text.size() - done, static_cast<off_t>(done));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return;
            done += static_cast<std::size_t>(n);
        }
    }

private:
    std::string path_;
    int fd_ = -1;
};

std::string NewToken() {
    static std::atomic<unsigned> counter{0};
    // The owner tag first, so a record of a program that died is known as such.
    return OwnerTag() + std::to_string(counter++);
}

}  // namespace

OutputReservation::OutputReservation(std::string outputFolder,
                                     const std::vector<std::string>& romPaths)
    : outputFolder_(std::move(outputFolder)) {
    const LockedRegistry registry(outputFolder_ + kRegistryName);
    std::vector<Record> records;
    if (registry.Ready()) records = registry.LiveRecords();
    std::set<std::string> heldElsewhere;
    for (const auto& record : records) heldElsewhere.insert(record.Name);
    const std::vector<std::string> wanted = OutputNamesFor(romPaths);
    const std::vector<std::string> names = OutputNamesFor(romPaths, heldElsewhere);
    for (std::size_t i = 0; i < names.size(); ++i) {
        const bool held = heldElsewhere.count(wanted[i]) != 0;
        outputs_.push_back({names[i], held ? wanted[i] : std::string()});
    }
    if (!registry.Ready()) return;
    token_ = NewToken();
    for (const auto& output : outputs_) records.push_back({token_, output.Name});
    registry.Write(records);
}

OutputReservation::~OutputReservation() {
    if (token_.empty()) return;
    const LockedRegistry registry(outputFolder_ + kRegistryName);
    if (!registry.Ready()) return;
    std::vector<Record> records = registry.LiveRecords();
    std::erase_if(records, [this](const Record& record) { return record.Token == token_; });
    registry.Write(records);
}

}  // namespace tolvin
