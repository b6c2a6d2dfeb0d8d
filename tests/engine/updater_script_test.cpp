/*
 * Tests the code that finds range_sha1 checks in the text of an updater script, rewrites them and
 * names the partition behind a device. FindRangeChecks yields the checks with their device, ranges
 * and hash. A check's device text can be handed to PartitionWrittenTo, and the check itself goes
 * back to WithRangeChecks together with new values. FindUnreadRangeSha1 covers the other side:
 * calls in code that FindRangeChecks does not return. The inputs are string literals, so the tests
 * touch no device or file.
 */
#include "engine/rom/updater_script.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace tolvin {
namespace {

// Holds two real checks, one with the hash after the call and one with the hash before it and a
// line break after ==. A comment and a quoted string also contain range_sha1 text, which a plain
// text search would wrongly count. Only the system device has a block_image_update call; vendor is
// checked but not written.
constexpr const char* kVerifiedScript =
    "ui_print(\"Patching system image unconditionally...\");\n"
    "show_progress(0.900000, 0);\n"
    "block_image_update(\"/dev/block/bootdevice/by-name/system\", "
    "package_extract_file(\"system.transfer.list\"), \"system.new.dat.br\", "
    "\"system.patch.dat\") ||\n"
    "  abort(\"E1001: Failed to update system image.\");\n"
    "# range_sha1(\"/dev/block/x\", \"2,0,1\") == \"commented out\"\n"
    "ui_print(\"range_sha1(\\\"in a string\\\", \\\"2,0,1\\\") == \\\"no\\\"\");\n"
    "if range_sha1(\"/dev/block/bootdevice/by-name/system\", \"4,0,10,20,25\") == "
    "\"0123456789abcdef0123456789abcdef01234567\" then\n"
    "  ui_print(\"Verified system image...\");\n"
    "else\n"
    "  abort(\"system partition has unexpected contents after OTA update\");\n"
    "endif;\n"
    "if \"89abcdef0123456789abcdef0123456789abcdef\" ==\n"
    "   range_sha1(\"/dev/block/mapper/vendor\", \"2,0,8\") then ui_print(\"ok\"); endif;\n";

TEST(UpdaterScript, FindsEachRangeCheckInCodeOnly) {
    const auto checks = FindRangeChecks(kVerifiedScript);
    ASSERT_EQ(checks.size(), 2u);
    EXPECT_EQ(checks[0].Device.Text, "/dev/block/bootdevice/by-name/system");
    EXPECT_EQ(checks[0].Ranges.Text, "4,0,10,20,25");
    EXPECT_EQ(checks[0].Sha1.Text, "0123456789abcdef0123456789abcdef01234567");
    EXPECT_EQ(checks[1].Device.Text, "/dev/block/mapper/vendor");
    EXPECT_EQ(checks[1].Ranges.Text, "2,0,8");
    EXPECT_EQ(checks[1].Sha1.Text, "89abcdef0123456789abcdef0123456789abcdef");
}

TEST(UpdaterScript, NamesThePartitionADeviceIsWrittenFrom) {
    EXPECT_EQ(PartitionWrittenTo(kVerifiedScript, "/dev/block/bootdevice/by-name/system"),
              "system");
    // Vendor has a check but no block_image_update call, so there is no partition to name and the
    // result is empty.
    EXPECT_EQ(PartitionWrittenTo(kVerifiedScript, "/dev/block/mapper/vendor"), std::nullopt);
    // Here the call has spaces inside the inner parentheses and a device path of another form,
    // neither of which may stop the match.
    EXPECT_EQ(PartitionWrittenTo("block_image_update(\"/dev/block/mapper/product\", "
                                 "package_extract_file( \"product.transfer.list\" ), "
                                 "\"product.new.dat\", \"product.patch.dat\");",
                                 "/dev/block/mapper/product"),
              "product");
}

TEST(UpdaterScript, RewritesOnlyTheRangesAndHashes) {
    const std::string script = kVerifiedScript;
    const auto checks = FindRangeChecks(script);
    ASSERT_EQ(checks.size(), 2u);
    // The edits are given last check first and change the text length: "4,0,10,20,25" becomes the
    // shorter "2,0,4096". The result must not depend on the order of the list or on positions
    // moved by an earlier edit.
    const std::string rewritten =
        WithRangeChecks(script, {{checks[1], "2,0,9", std::string(40, 'b')},
                                 {checks[0], "2,0,4096", std::string(40, 'a')}});
    std::string expected = script;
    expected.replace(expected.find("89abcdef0123456789abcdef0123456789abcdef"), 40,
                     std::string(40, 'b'));
    // The quotes are part of the search, so 5 characters of ranges make 7 and the 12 of the other
    // check make 14. Everything outside the four replaced literals must stay byte for byte.
    expected.replace(expected.find("\"2,0,8\""), 7, "\"2,0,9\"");
    expected.replace(expected.find("\"4,0,10,20,25\""), 14, "\"2,0,4096\"");
    expected.replace(expected.find("0123456789abcdef0123456789abcdef01234567"), 40,
                     std::string(40, 'a'));
    EXPECT_EQ(rewritten, expected);
    const auto again = FindRangeChecks(rewritten);
    ASSERT_EQ(again.size(), 2u);
    EXPECT_EQ(again[0].Ranges.Text, "2,0,4096");
    EXPECT_EQ(again[1].Sha1.Text, std::string(40, 'b'));
}

TEST(UpdaterScript, CallsThatAreNoComparedCheckAreLeftAlone) {
    const std::vector<std::string> scripts = {
        "range_sha1(\"/dev/x\", \"2,0,1\");",               // not compared
        "range_sha1(\"/dev/x\", \"2,0,1\") == sha1_of();",  // compared with no literal
        "range_sha1(\"/dev/x\")",                           // wrong arguments
        "my_range_sha1(\"/dev/x\", \"2,0,1\") == \"a\"",    // another function
        "range_sha1(\"/dev/x\", \"2,0,1",                   // cut short
    };
    for (const auto& script : scripts) EXPECT_TRUE(FindRangeChecks(script).empty()) << script;
}

// Logical partitions are named by map_partition("<name>") in both places.
TEST(UpdaterScript, ReadsTheDevicesOfLogicalPartitions) {
    // The last call passes a bare name to map_partition, so its device is not fixed by the text.
    // It must be missing from the checks and turn up as an unread call without a device.
    const std::string script =
        "block_image_update(map_partition(\"system\"), "
        "package_extract_file(\"system.transfer.list\"), \"system.new.dat.br\", "
        "\"system.patch.dat\") || abort(\"E1001\");\n"
        "if range_sha1(map_partition( \"system\" ), \"2,0,8\") == "
        "\"0123456789abcdef0123456789abcdef01234567\" then ui_print(\"ok\"); endif;\n"
        "range_sha1(map_partition(name), \"2,0,8\") == \"a\";\n";
    const auto checks = FindRangeChecks(script);
    ASSERT_EQ(checks.size(), 1u);
    EXPECT_EQ(checks[0].Device.Text, "map_partition(\"system\")");
    EXPECT_EQ(PartitionWrittenTo(script, checks[0].Device.Text), "system");
    const auto unread = FindUnreadRangeSha1(script);
    ASSERT_EQ(unread.size(), 1u);
    EXPECT_EQ(unread[0].Device, std::nullopt);
}

// What a rebuild cannot keep true it must at least see: every call that is no check read above,
// with its device when the device is written as a literal.
TEST(UpdaterScript, NamesEachRangeSha1CallThatIsNoCheckItReads) {
    // Pairs a script with the devices expected from its unread calls, in script order; nullopt
    // stands for a call whose device could not be read.
    struct Case {
        std::string script;
        std::vector<std::optional<std::string>> devices;
    };
    const std::vector<Case> cases = {
        {kVerifiedScript, {}},
        {"range_sha1(\"/dev/x\", \"2,0,1\");", {"/dev/x"}},
        {"if range_sha1(\"/dev/x\", care) == \"a\" then endif;", {"/dev/x"}},
        {"range_sha1(dev, \"2,0,1\") == \"a\"", {std::nullopt}},
        {"range_sha1(\"/dev/x\")", {std::nullopt}},
        {"# range_sha1(\"/dev/x\", a)\nui_print(\"range_sha1(b, c)\");", {}},
        {"a == range_sha1(\"/dev/y\", \"2,0,1\") == \"b\"; range_sha1(\"/dev/z\", r) == \"c\";",
         {"/dev/z"}},
    };
    for (const auto& c : cases) {
        std::vector<std::optional<std::string>> devices;
        for (const auto& call : FindUnreadRangeSha1(c.script)) {
            // At is the offset of the call's name in the script, and 10 is the length of
            // "range_sha1".
            EXPECT_EQ(c.script.compare(call.At, 10, "range_sha1"), 0) << c.script;
            devices.push_back(call.Device);
        }
        EXPECT_EQ(devices, c.devices) << c.script;
    }
}

}  // namespace
}  // namespace tolvin
