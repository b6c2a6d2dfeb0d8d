/*
 * Moves partition data between files and memory as streams, plain or brotli-compressed, behind one
 * reading and one writing interface. The brotli classes own another stream and wrap it, so a read
 * pulls compressed bytes from the inner source through the decoder, and a write pushes the
 * encoder's output into the inner sink. The open functions at the end choose the chain by the file
 * name and pass a failed open on as null. A writer has to call Finish after its last Write,
 * because that is when the encoder emits the end of its stream and a failed close is reported.
 */
#include "engine/image/byte_stream.h"

#include <brotli/decode.h>
#include <brotli/encode.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

namespace tolvin::block {

namespace {

// The size of the one buffer each brotli object holds for compressed bytes, whatever sizes its
// callers pass.
constexpr size_t kBufferSize = 256 * 1024;

class FileSource final : public ByteSource {
public:
    explicit FileSource(int fd) : fd_(fd) {}
    ~FileSource() override { ::close(fd_); }
    FileSource(const FileSource&) = delete;
    FileSource& operator=(const FileSource&) = delete;

    // Loops over short reads, so a count below size means the end of the file or a fault, which
    // UnpackImage tells apart with Failed. Bytes read before a fault are still counted.
    size_t Read(char* buffer, size_t size) override {
        size_t done = 0;
        while (done < size) {
            const ssize_t n = ::read(fd_, buffer + done, size - done);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) {
                failed_ = true;
                break;
            }
            if (n == 0) break;
            done += static_cast<size_t>(n);
        }
        return done;
    }
    bool Failed() const override { return failed_; }

private:
    int fd_;
    bool failed_ = false;
};

class FileSink final : public ByteSink {
public:
    explicit FileSink(int fd) : fd_(fd) {}
    ~FileSink() override {
        if (fd_ >= 0) ::close(fd_);
    }
    FileSink(const FileSink&) = delete;
    FileSink& operator=(const FileSink&) = delete;

    bool Write(const char* data, size_t size) override {
        while (size > 0) {
            const ssize_t n = ::write(fd_, data, size);
            if (n < 0 && errno == EINTR) continue;
            // Callers turn errno into a status after a false return, so it must not keep a stale
            // value here.
            if (n == 0) errno = EIO;  // no progress and no reason: not a full disk
            if (n <= 0) return false;
            data += n;
            size -= static_cast<size_t>(n);
        }
        return true;
    }
    bool Finish() override {
        const int fd = fd_;
        // Cleared before the close so that the destructor does not close the same descriptor
        // number again, even when close reports an error.
        fd_ = -1;
        return ::close(fd) == 0;
    }

private:
    int fd_;
};

class BrotliSource final : public ByteSource {
public:
    explicit BrotliSource(std::unique_ptr<ByteSource> inner)
        : inner_(std::move(inner)),
          state_(BrotliDecoderCreateInstance(nullptr, nullptr, nullptr)),
          input_(kBufferSize) {}
    ~BrotliSource() override { BrotliDecoderDestroyInstance(state_); }
    BrotliSource(const BrotliSource&) = delete;
    BrotliSource& operator=(const BrotliSource&) = delete;

    // Decodes until the caller's buffer is full, the stream ends or something fails. The decoder
    // moves nextOut and lowers availableOut itself, so the result is the difference: with size
    // 4096 and 96 left over, 4000 bytes were given.
    size_t Read(char* buffer, size_t size) override {
        size_t availableOut = size;
        auto* nextOut = reinterpret_cast<std::uint8_t*>(buffer);
        while (availableOut > 0 && !done_ && !failed_) {
            // Empty input alone is no reason to read: after a full output buffer the decoder may
            // still hold decoded bytes. Fetching then could meet the end of the file and report a
            // complete stream as damaged.
            if (availableIn_ == 0 && needInput_) {
                availableIn_ = inner_->Read(input_.data(), input_.size());
                nextIn_ = reinterpret_cast<const std::uint8_t*>(input_.data());
                if (inner_->Failed() || availableIn_ == 0) {
                    // Compressed data that ends before the stream's own end is damaged.
                    failed_ = true;
                    break;
                }
            }
            const auto rc = BrotliDecoderDecompressStream(state_, &availableIn_, &nextIn_,
                                                          &availableOut, &nextOut, nullptr);
            if (rc == BROTLI_DECODER_RESULT_SUCCESS) {
                // Ends all later reads with 0; whatever follows the brotli stream in the input is
                // not decoded.
                done_ = true;
            } else if (rc == BROTLI_DECODER_RESULT_ERROR) {
                failed_ = true;
            } else {
                needInput_ = rc == BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT;
            }
        }
        return size - availableOut;
    }
    bool Failed() const override { return failed_; }

private:
    std::unique_ptr<ByteSource> inner_;
    BrotliDecoderState* state_;
    std::vector<char> input_;
    size_t availableIn_ = 0;
    // Points into input_ and is kept between calls with availableIn_, so compressed bytes left
    // when the caller's buffer fills are used by the next Read.
    const std::uint8_t* nextIn_ = nullptr;
    bool needInput_ = true;
    bool done_ = false;
    bool failed_ = false;
};

class BrotliSink final : public ByteSink {
public:
    BrotliSink(std::unique_ptr<ByteSink> inner, int quality)
        : inner_(std::move(inner)),
          state_(BrotliEncoderCreateInstance(nullptr, nullptr, nullptr)),
          output_(kBufferSize) {
        // Parameters go in before the first compress call, since the encoder refuses changes once
        // it has started.
        BrotliEncoderSetParameter(state_, BROTLI_PARAM_QUALITY,
                                  static_cast<std::uint32_t>(quality));
        BrotliEncoderSetParameter(state_, BROTLI_PARAM_LGWIN, kBrotliWindowBits);
    }
    ~BrotliSink() override { BrotliEncoderDestroyInstance(state_); }
    BrotliSink(const BrotliSink&) = delete;
    BrotliSink& operator=(const BrotliSink&) = delete;

    bool Write(const char* data, size_t size) override {
        return Pump(BROTLI_OPERATION_PROCESS, data, size);
    }
    // The inner sink is finished after the encoder's last bytes have reached it, and not at all if
    // they could not be written.
    bool Finish() override { return Pump(BROTLI_OPERATION_FINISH, nullptr, 0) && inner_->Finish(); }

private:
    // Offers the encoder the whole output buffer each round and passes on what it produced. With
    // 600 KiB pending, that takes at least three rounds.
    bool Pump(BrotliEncoderOperation op, const char* data, size_t size) {
        size_t availableIn = size;
        auto* nextIn = reinterpret_cast<const std::uint8_t*>(data);
        for (;;) {
            size_t availableOut = output_.size();
            auto* nextOut = reinterpret_cast<std::uint8_t*>(output_.data());
            if (!BrotliEncoderCompressStream(state_, op, &availableIn, &nextIn, &availableOut,
                                             &nextOut, nullptr)) {
                return false;
            }
            const size_t produced = output_.size() - availableOut;
            if (produced > 0 && !inner_->Write(output_.data(), produced)) return false;
            const bool drained = availableIn == 0 && !BrotliEncoderHasMoreOutput(state_);
            // Taking all input is enough for an ordinary write, but finishing must go on until the
            // encoder has emitted the stream's end.
            if (op == BROTLI_OPERATION_FINISH ? BrotliEncoderIsFinished(state_) != 0 : drained) {
                return true;
            }
        }
    }

    std::unique_ptr<ByteSink> inner_;
    BrotliEncoderState* state_;
    std::vector<char> output_;
};

}  // namespace

bool EndsWith(const std::string& text, const std::string& suffix) {
    // The length test comes first because the subtraction is unsigned: "a" against ".br" would
    // wrap around.
    return text.size() >= suffix.size() &&
           text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

std::unique_ptr<ByteSource> OpenFileSource(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return nullptr;
    return std::make_unique<FileSource>(fd);
}

std::unique_ptr<ByteSink> CreateFileSink(const std::string& path) {
    // An existing file is emptied here, before the first Write.
    const int fd =
        ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0) return nullptr;
    return std::make_unique<FileSink>(fd);
}

std::unique_ptr<ByteSource> BrotliDecoding(std::unique_ptr<ByteSource> compressed) {
    if (!compressed) return nullptr;
    return std::make_unique<BrotliSource>(std::move(compressed));
}

std::unique_ptr<ByteSink> BrotliEncoding(std::unique_ptr<ByteSink> target, int quality) {
    if (!target) return nullptr;
    return std::make_unique<BrotliSink>(std::move(target), quality);
}

std::unique_ptr<ByteSource> OpenDataSource(const std::string& path) {
    auto file = OpenFileSource(path);
    return EndsWith(path, ".br") ? BrotliDecoding(std::move(file)) : std::move(file);
}

std::unique_ptr<ByteSink> CreateDataSink(const std::string& path) {
    auto file = CreateFileSink(path);
    return EndsWith(path, ".br") ? BrotliEncoding(std::move(file)) : std::move(file);
}

}  // namespace tolvin::block
