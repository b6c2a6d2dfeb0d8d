/*
 * Turns a compressed byte source into a plain one, for bzip2 and for xz, letting the library write
 * straight into the caller's memory. A read pulls input through Refill once the last buffer is
 * used up, runs the decoder, and moves its position by what the decoder took. When the decoder
 * reports the stream's end, Refill probes for one more byte, and finding one counts as failure.
 * End and failure are flags that stop later reads, so a caller reads until nothing comes and then
 * asks Failed().
 */
#include "engine/image/compressed_stream.h"

#include <bzlib.h>
#include <lzma.h>

#include <algorithm>
#include <climits>
#include <vector>

namespace tolvin::block {

namespace {

constexpr size_t kInputSize = 64 * 1024;
// xz's largest preset asks for 64 MiB of dictionary; a stream asking for more is refused
// rather than allowed to take what memory it names.
constexpr std::uint64_t kXzMemoryLimit = std::uint64_t{128} << 20;

// What both decoders share: the input buffer, and the rule that nothing may follow the end of
// the stream.
class Refill {
public:
    explicit Refill(std::unique_ptr<ByteSource> inner)
        : inner_(std::move(inner)), buffer_(kInputSize) {}
    // Fetches more input when none is left; false when there is none or the source failed.
    bool Fetch(const char*& next, size_t& available) {
        // next points into buffer_, so refilling before the leftover input is used would overwrite
        // it.
        if (available > 0) return true;
        available = inner_->Read(buffer_.data(), buffer_.size());
        next = buffer_.data();
        return available > 0 && !inner_->Failed();
    }
    // Whether the input ends where the stream did.
    bool EndsHere(size_t available) {
        // Leftover input already proves that something follows. With none left, the source may
        // still hold more, hence the one-byte read.
        if (available > 0) return false;
        char probe = 0;
        return inner_->Read(&probe, 1) == 0 && !inner_->Failed();
    }

private:
    std::unique_ptr<ByteSource> inner_;
    std::vector<char> buffer_;
};

class Bzip2Source final : public ByteSource {
public:
    explicit Bzip2Source(std::unique_ptr<ByteSource> inner) : input_(std::move(inner)) {
        failed_ = BZ2_bzDecompressInit(&stream_, 0, 0) != BZ_OK;
        // Tells the destructor whether there is library state to free; failed_ cannot, as a later
        // read may set it too.
        started_ = !failed_;
    }
    ~Bzip2Source() override {
        if (started_) BZ2_bzDecompressEnd(&stream_);
    }
    // bzlib's state points back at its own bz_stream, and a copy would also free that state twice.
    Bzip2Source(const Bzip2Source&) = delete;
    Bzip2Source& operator=(const Bzip2Source&) = delete;

    // The failing call still returns the bytes decoded before the failure. A call filled exactly
    // to size may leave the stream's end unseen until the next one.
    size_t Read(char* buffer, size_t size) override {
        size_t given = 0;
        while (given < size && !done_ && !failed_) {
            if (!input_.Fetch(next_, available_)) {
                failed_ = true;  // the data ends before the stream does
                break;
            }
            // bzlib counts in unsigned int; a larger request is cut here and the loop takes the
            // rest.
            const size_t want = std::min(size - given, size_t{UINT_MAX});
            const size_t have = std::min(available_, size_t{UINT_MAX});
            stream_.next_in = const_cast<char*>(next_);
            stream_.avail_in = static_cast<unsigned>(have);
            stream_.next_out = buffer + given;
            stream_.avail_out = static_cast<unsigned>(want);
            const int rc = BZ2_bzDecompress(&stream_);
            const size_t used = have - stream_.avail_in;
            next_ += used;
            available_ -= used;
            given += want - stream_.avail_out;
            if (rc == BZ_STREAM_END) {
                done_ = true;
                failed_ = !input_.EndsHere(available_);
            } else if (rc != BZ_OK) {
                failed_ = true;
            }
        }
        return given;
    }
    bool Failed() const override { return failed_; }

private:
    Refill input_;
    bz_stream stream_{};
    const char* next_ = nullptr;
    size_t available_ = 0;
    bool started_ = false;
    bool done_ = false;
    bool failed_ = false;
};

class XzSource final : public ByteSource {
public:
    explicit XzSource(std::unique_ptr<ByteSource> inner) : input_(std::move(inner)) {
        // Flags of 0 make the decoder stop after one stream, so a second one appended to it is
        // caught by EndsHere.
        failed_ = lzma_stream_decoder(&stream_, kXzMemoryLimit, 0) != LZMA_OK;
    }
    // lzma_end accepts a stream whose setup failed, so no started flag is needed here.
    ~XzSource() override { lzma_end(&stream_); }
    XzSource(const XzSource&) = delete;
    XzSource& operator=(const XzSource&) = delete;

    size_t Read(char* buffer, size_t size) override {
        size_t given = 0;
        while (given < size && !done_ && !failed_) {
            if (!input_.Fetch(next_, available_)) {
                failed_ = true;
                break;
            }
            stream_.next_in = reinterpret_cast<const std::uint8_t*>(next_);
            stream_.avail_in = available_;
            stream_.next_out = reinterpret_cast<std::uint8_t*>(buffer + given);
            stream_.avail_out = size - given;
            const lzma_ret rc = lzma_code(&stream_, LZMA_RUN);
            const size_t used = available_ - stream_.avail_in;
            next_ += used;
            available_ -= used;
            // avail_out began as size - given, so this is the new total: size 100 with 30 given
            // starts at 70, and 20 left makes 80.
            given = size - stream_.avail_out;
            if (rc == LZMA_STREAM_END) {
                done_ = true;
                failed_ = !input_.EndsHere(available_);
            } else if (rc != LZMA_OK) {
                failed_ = true;
            }
        }
        return given;
    }
    bool Failed() const override { return failed_; }

private:
    Refill input_;
    lzma_stream stream_{};  // all zeros, as LZMA_STREAM_INIT
    const char* next_ = nullptr;
    size_t available_ = 0;
    bool done_ = false;
    bool failed_ = false;
};

}  // namespace

std::unique_ptr<ByteSource> Bzip2Decoding(std::unique_ptr<ByteSource> compressed) {
    return std::make_unique<Bzip2Source>(std::move(compressed));
}

std::unique_ptr<ByteSource> XzDecoding(std::unique_ptr<ByteSource> compressed) {
    return std::make_unique<XzSource>(std::move(compressed));
}

}  // namespace tolvin::block
