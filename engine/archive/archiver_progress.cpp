#include "engine/archive/archiver_progress.h"

#include <cctype>
#include <utility>

namespace tolvin {

namespace {

// Longer than any status segment; a segment that grows past it is no status.
constexpr std::size_t kMaxSegment = 4096;

}  // namespace

ArchiverProgressReader::ArchiverProgressReader(std::function<void(int)> onPercent)
    : onPercent_(std::move(onPercent)) {}

void ArchiverProgressReader::Feed(std::string_view bytes) {
    for (const char c : bytes) {
        if (c == '\b' || c == '\r' || c == '\n') {
            EndSegment();
        } else if (segment_.size() < kMaxSegment) {
            segment_.push_back(c);
        }
        // A segment is judged by its start: the percentage is complete once "%" follows it.
        if (c == '%') EndSegment();
    }
}

void ArchiverProgressReader::EndSegment() {
    std::size_t at = 0;
    while (at < segment_.size() && segment_[at] == ' ') ++at;
    int percent = 0;
    std::size_t digits = 0;
    while (at < segment_.size() && std::isdigit(static_cast<unsigned char>(segment_[at])) &&
           digits < 3) {
        percent = percent * 10 + (segment_[at] - '0');
        ++at;
        ++digits;
    }
    const bool isStatus = digits > 0 && at < segment_.size() && segment_[at] == '%';
    segment_.clear();
    if (!isStatus || percent > 100 || percent == last_) return;
    last_ = percent;
    if (onPercent_) onPercent_(percent);
}

}  // namespace tolvin
