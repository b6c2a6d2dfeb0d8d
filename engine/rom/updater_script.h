#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tolvin {

// What a package's updater-script (Edify) checks of the partitions it writes, read without
// running it. A full update built with verification ends with
//   if range_sha1("<device>", "<ranges>") == "<sha1>" then ... else abort(...) endif;
// and a changed image has another hash: the check is rewritten, every other byte kept.

// A literal's text as written between its quotes, and where that lies in the script.
struct ScriptLiteral {
    std::string Text;
    std::size_t Begin = 0;  // the first byte after the opening quote
    std::size_t End = 0;    // the closing quote
};

struct RangeCheck {
    ScriptLiteral Device;
    ScriptLiteral Ranges;
    ScriptLiteral Sha1;
};

// Every range_sha1(...) compared with == to a literal, either side; comments and the inside
// of strings are no code.
std::vector<RangeCheck> FindRangeChecks(std::string_view script);

// A range_sha1 call in code that is no check FindRangeChecks reads (its ranges or its hash are
// no literal, or it is not compared): where its name starts, and its device when that is a
// literal.
struct UnreadRangeSha1 {
    std::size_t At = 0;
    std::optional<std::string> Device;
};
std::vector<UnreadRangeSha1> FindUnreadRangeSha1(std::string_view script);

// A device is named by its literal's text, or for a logical partition by the text
// map_partition("<name>").
// The name of the partition a device is written from by
// block_image_update("<device>", package_extract_file("<name>.transfer.list"), ...):
// "system" for system.transfer.list. Nothing when the script writes no such device.
std::optional<std::string> PartitionWrittenTo(std::string_view script, std::string_view device);

// A check's new ranges and hash.
struct RangeCheckUpdate {
    RangeCheck Check;
    std::string Ranges;
    std::string Sha1;
};

// The script with each update's ranges and hash put in, every other byte as it was.
std::string WithRangeChecks(std::string_view script, std::vector<RangeCheckUpdate> updates);

}  // namespace tolvin
