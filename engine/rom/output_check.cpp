/*
 * Checks a rebuilt package against what the rebuild was asked to do and against what recovery can
 * read. CheckOutputPackage takes the caller's listing or makes one, and hands it with the
 * package's size to EvaluateOutputListing. It then looks for a whole-file signature at the end of
 * the source and, when there is one, compares the two files. The file helpers open and close their
 * own descriptors and keep no state between calls.
 */
#include "engine/rom/output_check.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <set>

#include "engine/archive/archive_reading.h"
#include "engine/os/stop_signal.h"
#include "engine/os/workspace.h"

namespace tolvin {

namespace {

constexpr std::size_t kEndRecordSize = 22;
constexpr std::size_t kFooterSize = 6;
constexpr std::size_t kLongestComment = 0xFFFF;

unsigned Byte(std::string_view bytes, std::size_t at) {
    // Where char is signed, a plain 0xFF byte would widen to 0xFFFFFFFF and never match the
    // footer's marker bytes.
    return static_cast<unsigned char>(bytes[at]);
}

unsigned Little16(std::string_view bytes, std::size_t at) {
    return Byte(bytes, at) | (Byte(bytes, at + 1) << 8);
}

// The methods recovery's zip reader knows. The listing writes a method with its options
// after ":" ("Deflate:Fast") and an encryption before it ("ZipCrypto Deflate").
bool IsReadableMethod(std::string_view method) {
    if (method.empty()) return true;  // nothing stored: a folder or an empty entry
    // The whole base name has to match, so "Deflate:Fast" passes as "Deflate" while "Deflate64"
    // and "ZipCrypto Deflate" do not.
    const auto base = method.substr(0, method.find(':'));
    return base == "Store" || base == "Deflate";
}

// Whether nothing at or below removed is among the entries.
bool StillPresent(const std::set<std::string>& paths, const std::string& removed) {
    // lower_bound lands on removed itself or on the first path after it. A match may still come
    // later: for "app/Foo", "app/Foo-x" sorts before "app/Foo/a.apk" because "-" is below "/", so
    // the loop walks past such siblings until the prefix ends.
    const auto at = paths.lower_bound(removed);
    if (at == paths.end()) return false;
    if (*at == removed) return true;
    // Entries below removed sort after it and before anything else that starts with it.
    for (auto it = at; it != paths.end() && it->compare(0, removed.size(), removed) == 0; ++it) {
        if (it->size() > removed.size() && (*it)[removed.size()] == '/') return true;
    }
    return false;
}

std::uint64_t FileSize(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 ? static_cast<std::uint64_t>(info.st_size) : 0;
}

std::string ReadTail(const std::string& path, std::size_t count, std::uint64_t& fileSize) {
    fileSize = 0;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return {};
    struct stat info {};
    std::string tail;
    if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode)) {
        fileSize = static_cast<std::uint64_t>(info.st_size);
        // A file shorter than count is read whole: 100 bytes with a count of 65,557 gives want 100
        // and offset 0.
        const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(fileSize, count));
        tail.resize(want);
        std::size_t got = 0;
        while (got < want) {
            const ssize_t n = ::pread(fd, tail.data() + got, want - got,
                                      static_cast<off_t>(fileSize - want + got));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            got += static_cast<std::size_t>(n);
        }
        // If a read failed or the file shrank, only the bytes that arrived are kept.
        tail.resize(got);
    }
    ::close(fd);
    return tail;
}

// Whether two files hold the same bytes.
bool SameContent(const std::string& a, const std::string& b, StopSignal* stop) {
    if (FileSize(a) != FileSize(b)) return false;
    const int first = ::open(a.c_str(), O_RDONLY | O_CLOEXEC);
    const int second = ::open(b.c_str(), O_RDONLY | O_CLOEXEC);
    bool same = first >= 0 && second >= 0;
    std::string left(1 << 20, '\0');
    std::string right(1 << 20, '\0');
    while (same && !(stop && stop->StopRequested())) {
        const ssize_t n = ::read(first, left.data(), left.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            same = n == 0;
            break;
        }
        // A read may return fewer bytes than asked, so the second file is read until it has given
        // n bytes too; otherwise the two buffers would drift apart in the next round.
        std::size_t got = 0;
        while (got < static_cast<std::size_t>(n)) {
            const ssize_t m = ::read(second, right.data() + got, static_cast<std::size_t>(n) - got);
            if (m < 0 && errno == EINTR) continue;
            if (m <= 0) break;
            got += static_cast<std::size_t>(m);
        }
        same = got == static_cast<std::size_t>(n) &&
               std::equal(left.begin(), left.begin() + n, right.begin());
    }
    if (first >= 0) ::close(first);
    if (second >= 0) ::close(second);
    return same;
}

}  // namespace

OutputCheckResult EvaluateOutputListing(const std::vector<ArchiveEntry>& entries,
                                        std::uint64_t packageSize,
                                        const OutputExpectations& expected) {
    OutputCheckResult result;
    result.Listed = true;
    result.PackageOversized = packageSize >= kZip32Limit;
    std::map<std::string, const ArchiveEntry*> files;
    std::set<std::string> paths;
    for (const auto& entry : entries) {
        paths.insert(entry.Path);
        if (entry.IsFolder) continue;
        // The first entry of a repeated path is kept. Folders go into paths alone, so a staged
        // file listed as a folder counts as missing while a removed folder is still found.
        files.emplace(entry.Path, &entry);
        if (entry.Path == kUpdateBinaryEntry) result.HasUpdateBinary = true;
        if (entry.Encrypted || !IsReadableMethod(entry.Method)) {
            result.UnsupportedMethods.emplace_back(entry.Path, entry.Method);
        }
        // Either size is enough, and the limit itself counts: zip32 uses 0xFFFFFFFF to say that
        // the real size is in a zip64 field. A size the listing did not give is passed over.
        if ((entry.Size && *entry.Size >= kZip32Limit) ||
            (entry.PackedSize && *entry.PackedSize >= kZip32Limit)) {
            result.OversizedEntries.push_back(entry.Path);
        }
    }
    result.StagedCount = expected.Staged.size();
    for (const auto& staged : expected.Staged) {
        const auto found = files.find(staged.Path);
        if (found == files.end() || found->second->Size != staged.Size) {
            result.StagedMissing.push_back(staged.Path);
        }
    }
    // What was added back after its removal (an application replaced by a new build of it)
    // belongs in the package.
    std::set<std::string> staged;
    for (const auto& file : expected.Staged) staged.insert(file.Path);
    for (const auto& removed : expected.Removed) {
        // With "app/Foo" removed and "app/Foo/Foo.apk" staged, the removal is neither counted nor
        // checked.
        if (StillPresent(staged, removed)) continue;
        ++result.RemovedCount;
        if (StillPresent(paths, removed)) result.RemovedPresent.push_back(removed);
    }
    return result;
}

bool HasWholeFileSignature(std::string_view tail, std::uint64_t fileSize) {
    // The 22-byte minimum also keeps the footer reads, from end - 6 on, inside tail.
    if (tail.size() < kEndRecordSize || tail.size() > fileSize) return false;
    const std::size_t end = tail.size();
    if (Byte(tail, end - 4) != 0xFF || Byte(tail, end - 3) != 0xFF) return false;
    const std::size_t commentSize = Little16(tail, end - 2);
    // Counted back from the end of the file, so it cannot exceed the comment's size and must be
    // more than the footer's own 6 bytes.
    const std::size_t signatureStart = Little16(tail, end - 6);
    // The signature lies inside the comment, before the footer.
    if (commentSize < kFooterSize || signatureStart > commentSize ||
        signatureStart <= kFooterSize) {
        return false;
    }
    const std::size_t recordSize = commentSize + kEndRecordSize;
    if (recordSize > end) return false;
    // A comment size of 1,000 puts the record 1,022 bytes before the end. The record's magic and
    // its own comment length, at offset 20, must both agree, so a chance 0xFF 0xFF near the end is
    // not enough.
    const std::size_t record = end - recordSize;
    return tail.substr(record, 4) == std::string_view("PK\x05\x06", 4) &&
           Little16(tail, record + 20) == commentSize;
}

bool CarriesWholeFileSignature(const std::string& path) {
    std::uint64_t fileSize = 0;
    const std::string tail = ReadTail(path, kLongestComment + kEndRecordSize, fileSize);
    return HasWholeFileSignature(tail, fileSize);
}

OutputCheckResult CheckOutputPackage(const Workspace& workspace, const std::string& package,
                                     const std::string& source, const OutputExpectations& expected,
                                     StopSignal* stop, const std::vector<ArchiveEntry>* listed) {
    OutputCheckResult result;
    if (listed) {
        result = EvaluateOutputListing(*listed, FileSize(package), expected);
    } else if (auto entries = ListAllEntries(workspace, package, stop)) {
        result = EvaluateOutputListing(*entries, FileSize(package), expected);
    }
    // Set after the listing step, which replaces result as a whole. The comparison below can read
    // both files through, so it runs only for a signed source.
    result.SourceSigned = CarriesWholeFileSignature(source);
    // signapk signs every byte before the comment: any change voids it, even one that keeps
    // the comment (the archiver does).
    result.SignatureInvalidated = result.SourceSigned && !SameContent(source, package, stop);
    return result;
}

}  // namespace tolvin
