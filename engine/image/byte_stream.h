#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace tolvin::block {

// A stream of bytes read front to back. Read fills up to size bytes and returns how many it
// gave; 0 means the end, or a fault when Failed() says so.
class ByteSource {
public:
    virtual ~ByteSource() = default;
    virtual size_t Read(char* buffer, size_t size) = 0;
    virtual bool Failed() const = 0;
};

// A stream of bytes written front to back. Finish flushes and closes; a sink that is
// destroyed without Finish leaves an unfinished file behind for the caller to remove.
class ByteSink {
public:
    virtual ~ByteSink() = default;
    virtual bool Write(const char* data, size_t size) = 0;
    virtual bool Finish() = 0;
};

// Plain files. Open fails (nullptr) when the file cannot be opened or created; links are
// not followed.
std::unique_ptr<ByteSource> OpenFileSource(const std::string& path);
std::unique_ptr<ByteSink> CreateFileSink(const std::string& path);

// brotli, streamed through fixed buffers: memory does not grow with the data.
// The encoder uses quality 6 and a 16 MiB window, as the OTA tools do.
inline constexpr int kBrotliQuality = 6;
inline constexpr int kBrotliWindowBits = 24;
std::unique_ptr<ByteSource> BrotliDecoding(std::unique_ptr<ByteSource> compressed);
std::unique_ptr<ByteSink> BrotliEncoding(std::unique_ptr<ByteSink> target,
                                         int quality = kBrotliQuality);

// The file, decoded when its name ends in ".br".
std::unique_ptr<ByteSource> OpenDataSource(const std::string& path);
// The file, encoded when its name ends in ".br".
std::unique_ptr<ByteSink> CreateDataSink(const std::string& path);

bool EndsWith(const std::string& text, const std::string& suffix);

}  // namespace tolvin::block
