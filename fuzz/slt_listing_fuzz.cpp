// The technical listing carries names and comments chosen by whoever made the archive: any
// bytes, cut into lines anywhere, must parse without a fault, and no entry may come from the
// archive's comment.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "engine/archive/listing_parser.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    std::size_t entries = 0;
    tolvin::ListingParser parser([&entries](const tolvin::ArchiveEntry& entry) {
        ++entries;
        (void)entry.Path.size();
    });
    std::size_t start = 0;
    for (std::size_t end; (end = text.find('\n', start)) != std::string_view::npos;
         start = end + 1) {
        parser.FeedLine(text.substr(start, end - start));
    }
    parser.FeedLine(text.substr(start));
    parser.Finish();
    if (entries != parser.EntryCount()) __builtin_trap();
    return 0;
}
