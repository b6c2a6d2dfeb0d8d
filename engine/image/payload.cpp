// One partition of a payload.bin written out as a plain image.
#include "engine/image/payload.h"

#include <fcntl.h>
#include <nettle/sha2.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>

#include "engine/image/byte_stream.h"
#include "engine/image/compressed_stream.h"
#include "engine/image/image_status.h"
#include "engine/os/fd_io.h"
#include "engine/os/stop_signal.h"

namespace tolvin::block {

namespace {

// The unit between two looks at the stop signal, and the most of a partition in memory.
constexpr size_t kChunkBytes = size_t{1} << 20;

bool StopWanted(StopSignal* stop) {
    return stop != nullptr && stop->StopRequested();
}

class Sha256 {
public:
    Sha256() { sha256_init(&context_); }
    void Update(const char* data, size_t size) {
        sha256_update(&context_, size, reinterpret_cast<const std::uint8_t*>(data));
    }
    std::string Digest() {
        std::string digest(SHA256_DIGEST_SIZE, '\0');
        sha256_digest(&context_, SHA256_DIGEST_SIZE,
                      reinterpret_cast<std::uint8_t*>(digest.data()));
        return digest;
    }

private:
    sha256_ctx context_{};
};

// One blob of the payload read front to back, hashed as it passes.
class BlobSource final : public ByteSource {
public:
    BlobSource(int fd, std::uint64_t offset, std::uint64_t length, Sha256& hash)
        : fd_(fd), offset_(offset), left_(length), hash_(hash) {}

    size_t Read(char* buffer, size_t size) override {
        const size_t n = static_cast<size_t>(std::min<std::uint64_t>(size, left_));
        if (n == 0 || failed_) return 0;
        if (!ReadAllAt(fd_, buffer, n, offset_)) {
            failed_ = true;
            return 0;
        }
        hash_.Update(buffer, n);
        offset_ += n;
        left_ -= n;
        return n;
    }
    bool Failed() const override { return failed_; }

private:
    int fd_;
    std::uint64_t offset_;
    std::uint64_t left_;
    Sha256& hash_;
    bool failed_ = false;
};

// Fills buffer from source as far as it goes; fewer bytes only at the end of the data.
size_t ReadFull(ByteSource& source, char* buffer, size_t size) {
    size_t done = 0;
    while (done < size) {
        const size_t n = source.Read(buffer + done, size - done);
        if (n == 0) break;
        done += n;
    }
    return done;
}

// Lays the bytes of one operation over its extents in order, a chunk of whole blocks at a
// time; blocks of zeros are left as the holes they are.
class ExtentWriter {
public:
    ExtentWriter(int fd, const std::vector<PayloadExtent>& extents, std::uint64_t blockSize)
        : fd_(fd), extents_(extents), blockSize_(blockSize) {}

    // blocks whole blocks from data; false with errno set when a write fails.
    bool Write(const char* data, std::uint64_t blocks) {
        std::uint64_t i = 0;
        while (i < blocks) {
            const PayloadExtent& extent = extents_[extent_];
            const std::uint64_t room = std::min(blocks - i, extent.NumBlocks - within_);
            std::uint64_t j = 0;
            while (j < room) {
                const char* block = data + (i + j) * blockSize_;
                const bool zero = IsAllZero(block, blockSize_);
                std::uint64_t k = j + 1;
                while (k < room && IsAllZero(data + (i + k) * blockSize_, blockSize_) == zero) ++k;
                if (!zero && !WriteAllAt(fd_, block, (k - j) * blockSize_,
                                         (extent.StartBlock + within_ + j) * blockSize_)) {
                    return false;
                }
                j = k;
            }
            i += room;
            within_ += room;
            if (within_ == extent.NumBlocks) {
                ++extent_;
                within_ = 0;
            }
        }
        return true;
    }

private:
    int fd_;
    const std::vector<PayloadExtent>& extents_;
    std::uint64_t blockSize_;
    size_t extent_ = 0;
    std::uint64_t within_ = 0;
};

std::uint64_t Blocks(const PayloadOperation& operation) {
    std::uint64_t blocks = 0;
    for (const auto& extent : operation.Destination) blocks += extent.NumBlocks;
    return blocks;
}

class Extraction {
public:
    Extraction(int payload, int image, const PayloadManifest& manifest, StopSignal* stop,
               PercentCounter& progress)
        : payload_(payload),
          image_(image),
          manifest_(manifest),
          stop_(stop),
          progress_(progress),
          buffer_(kChunkBytes / manifest.BlockSize * manifest.BlockSize) {}

    PayloadResult Apply(const PayloadOperation& operation) {
        const std::uint64_t blocks = Blocks(operation);
        const auto type = static_cast<PayloadOperationType>(operation.Type);
        if (type == PayloadOperationType::Zero || type == PayloadOperationType::Discard) {
            // The image starts as one hole and no extent overlaps another: nothing to write.
            done_ += blocks;
            progress_.Reach(done_);
            return {};
        }
        Sha256 hash;
        std::unique_ptr<ByteSource> data = std::make_unique<BlobSource>(
            payload_, manifest_.DataStart + operation.DataOffset, operation.DataLength, hash);
        if (type == PayloadOperationType::ReplaceBz) data = Bzip2Decoding(std::move(data));
        if (type == PayloadOperationType::ReplaceXz) data = XzDecoding(std::move(data));
        ExtentWriter writer(image_, operation.Destination, manifest_.BlockSize);
        const std::uint64_t bytes = blocks * manifest_.BlockSize;
        std::uint64_t written = 0;
        for (;;) {
            if (StopWanted(stop_)) return {PayloadStatus::Stopped, {}};
            const size_t want =
                static_cast<size_t>(std::min<std::uint64_t>(buffer_.size(), bytes - written));
            // One byte more than the blocks take, at the end, tells data that is too long.
            const size_t got = ReadFull(*data, buffer_.data(), want == 0 ? 1 : want);
            if (data->Failed()) return Damaged(operation);
            if (want == 0 && got > 0) {
                return {PayloadStatus::Malformed, "an operation's data is longer than its blocks"};
            }
            if (got == 0) break;
            if (got % manifest_.BlockSize != 0) break;  // told below as too short
            if (!writer.Write(buffer_.data(), got / manifest_.BlockSize)) {
                return {WriteFailure(errno) == ImageStatus::DiskFull ? PayloadStatus::DiskFull
                                                                     : PayloadStatus::WriteFailed,
                        {}};
            }
            written += got;
            progress_.Reach(done_ + written / manifest_.BlockSize);
        }
        if (written != bytes) {
            return {PayloadStatus::Malformed, "an operation's data does not fill its blocks"};
        }
        // The blob was read to its end above, so its hash is whole.
        if (!operation.DataSha256.empty() && hash.Digest() != operation.DataSha256) {
            return {PayloadStatus::DataDamaged, {}};
        }
        done_ += blocks;
        return {};
    }

    // The SHA-256 of the image's first size bytes, read back.
    PayloadResult CheckImage(std::uint64_t size, const std::string& expected) {
        Sha256 hash;
        for (std::uint64_t at = 0; at < size;) {
            if (StopWanted(stop_)) return {PayloadStatus::Stopped, {}};
            const size_t n =
                static_cast<size_t>(std::min<std::uint64_t>(buffer_.size(), size - at));
            if (!ReadAllAt(image_, buffer_.data(), n, at)) return {PayloadStatus::ReadFailed, {}};
            hash.Update(buffer_.data(), n);
            at += n;
            done_ += n / manifest_.BlockSize;
            progress_.Reach(done_);
        }
        if (hash.Digest() != expected) return {PayloadStatus::DataDamaged, {}};
        return {};
    }

private:
    // The blob lies within the file, so a plain one that cannot be read is the disk's fault;
    // a compressed one may also not decode, which makes it damaged.
    static PayloadResult Damaged(const PayloadOperation& operation) {
        const bool plain =
            operation.Type == static_cast<std::uint32_t>(PayloadOperationType::Replace);
        return {plain ? PayloadStatus::ReadFailed : PayloadStatus::DataDamaged, {}};
    }

    int payload_;
    int image_;
    const PayloadManifest& manifest_;
    StopSignal* stop_;
    PercentCounter& progress_;
    std::vector<char> buffer_;
    std::uint64_t done_ = 0;
};

}  // namespace

PayloadResult ExtractPayloadPartition(const std::string& payloadPath,
                                      const PayloadManifest& manifest,
                                      const PayloadPartition& partition,
                                      const std::string& imagePath, const PartitionBound& bound,
                                      StopSignal* stop, const PercentHandler& onPercent) {
    PayloadResult checked = CheckPayloadPartition(manifest, partition, bound);
    if (checked.Status != PayloadStatus::Ok) return checked;
    const UniqueFd payload(::open(payloadPath.c_str(), O_RDONLY | O_CLOEXEC));
    if (payload.Get() < 0) return {PayloadStatus::CannotOpen, {}};
    const UniqueFd image(
        ::open(imagePath.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644));
    if (image.Get() < 0) return {PayloadStatus::CannotOpen, {}};
    auto fail = [&](PayloadResult result) {
        ::unlink(imagePath.c_str());
        return result;
    };
    // CheckPayloadPartition kept the size within the cap, so it is a file offset.
    if (::ftruncate(image.Get(), static_cast<off_t>(partition.Size)) != 0) {
        return fail({WriteFailure(errno) == ImageStatus::DiskFull ? PayloadStatus::DiskFull
                                                                  : PayloadStatus::WriteFailed,
                     {}});
    }
    // The work: each block an operation covers, then each block read back for the hash.
    std::uint64_t total = 0;
    for (const auto& operation : partition.Operations) total += Blocks(operation);
    if (!partition.Hash.empty()) total += partition.Size / manifest.BlockSize;
    PercentCounter progress(onPercent, total);
    Extraction extraction(payload.Get(), image.Get(), manifest, stop, progress);
    for (const auto& operation : partition.Operations) {
        if (StopWanted(stop)) return fail({PayloadStatus::Stopped, {}});
        PayloadResult applied = extraction.Apply(operation);
        if (applied.Status != PayloadStatus::Ok) return fail(std::move(applied));
    }
    if (!partition.Hash.empty()) {
        PayloadResult whole = extraction.CheckImage(partition.Size, partition.Hash);
        if (whole.Status != PayloadStatus::Ok) return fail(std::move(whole));
    }
    progress.Reach(total);
    return {};
}

}  // namespace tolvin::block
