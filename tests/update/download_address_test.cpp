/*
 * Pins down how ParseDownloadAddress splits an address into host, port and path, and which results
 * IsUsable lets through to a request. An address the parser refuses comes back with an empty host,
 * which IsUsable then rejects, so callers need no separate error value. The last test covers
 * NewBuildPathFor, which chooses the name a downloaded build is stored under.
 */
#include "update/download_address.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tolvin {
namespace {

struct AddressCase {
    std::string Address;
    std::string Host;
    std::uint16_t Port;
    std::string Path;
};

TEST(DownloadAddressTest, SplitsHostPortAndPath) {
    const std::vector<AddressCase> cases{
        {"http://host/soft/new.exe", "host", 80, "/soft/new.exe"},
        {"http://host:8080/a/b/new.exe", "host", 8080, "/a/b/new.exe"},
        {"http://127.0.0.1:8080/a", "127.0.0.1", 8080, "/a"},
        {"http://:8080/a", ":8080", 80, "/a"},  // a leading ":" is part of the host
        {"http://host", "host", 80, ""},
        {"http://host/", "host", 80, "/"},
        {"http://host/a:9/b", "host", 80, "/a:9/b"},  // a ":" in the path is no port
        {"https://host/new.exe", "", 80, ""},
        {"HTTP://host/new.exe", "", 80, ""},
        {"Http://host/new.exe", "", 80, ""},
        {"", "", 80, ""},
        {"ftp://host/new.exe", "", 80, ""},
        {" http://host/new.exe", "", 80, ""},
    };
    for (const AddressCase& c : cases) {
        const DownloadAddress parsed = ParseDownloadAddress(c.Address);
        EXPECT_EQ(parsed.Host, c.Host) << c.Address;
        EXPECT_EQ(parsed.Port, c.Port) << c.Address;
        EXPECT_EQ(parsed.Path, c.Path) << c.Address;
    }
}

// A port is decimal digits alone: a leading zero is no octal, 0x no hex, and whatever is not
// a port in 1..65535 leaves no address to request rather than another port.
TEST(DownloadAddressTest, PortIsDecimalDigitsInRange) {
    // -1 marks text that must be refused. 65616 is 65536 + 80 and would turn into port 80 if cut
    // to 16 bits; the twenty nines do not fit into 64 bits either. Read as octal, "0100" would
    // give 64. An empty port does not fall back to 80.
    const std::vector<std::pair<std::string, int>> cases{
        {"1", 1},
        {"80", 80},
        {"0100", 100},
        {"017", 17},
        {"00080", 80},
        {"65535", 65535},
        {"0x50", -1},
        {"0X50", -1},
        {"0", -1},
        {"000", -1},
        {"65536", -1},
        {"65616", -1},
        {"99999999999999999999", -1},
        {"", -1},
        {"+80", -1},
        {"-80", -1},
        {" 80", -1},
        {"80 ", -1},
        {"80a", -1},
        {"81:82", -1},
        {"8.0", -1},
    };
    for (const auto& [portText, port] : cases) {
        SCOPED_TRACE(portText);
        const DownloadAddress parsed = ParseDownloadAddress("http://host:" + portText + "/a/b");
        EXPECT_EQ(IsUsable(parsed), port != -1);
        if (port == -1) {
            EXPECT_EQ(parsed.Host, "");
        } else {
            EXPECT_EQ(parsed.Host, "host");
            EXPECT_EQ(parsed.Port, port);
            EXPECT_EQ(parsed.Path, "/a/b");
        }
    }
}

TEST(DownloadAddressTest, OnlyAddressesWithHostAndPathAreRequested) {
    EXPECT_TRUE(IsUsable(ParseDownloadAddress("http://host/new")));
    EXPECT_TRUE(IsUsable(ParseDownloadAddress("http://host:8080/")));
    EXPECT_FALSE(IsUsable(ParseDownloadAddress("http://host")));
    EXPECT_FALSE(IsUsable(ParseDownloadAddress("http:///new")));
    EXPECT_FALSE(IsUsable(ParseDownloadAddress("https://host/new")));
    EXPECT_FALSE(IsUsable(ParseDownloadAddress("")));
    // What the request could not carry as it is (found by fuzzing the parser).
    EXPECT_FALSE(IsUsable(ParseDownloadAddress(std::string("http://D\0/:/", 12))));
    // A space would split the request line, and in the next case the line break would start a
    // header line of its own.
    EXPECT_FALSE(IsUsable(ParseDownloadAddress("http://host/a b")));
    EXPECT_FALSE(IsUsable(ParseDownloadAddress("http://host/a\r\nX-Injected: 1")));
    EXPECT_FALSE(IsUsable(ParseDownloadAddress("http://us@er/x")));
}

TEST(DownloadAddressTest, NewBuildLiesBesideTheRunningExecutable) {
    // "_new" goes in front of the ".exe" ending, or at the very end for other names: in "v1.2" the
    // dot starts no ending. ExchangeNamesFor expects the same form for New.
    const std::vector<std::pair<std::string, std::string>> cases{
        {"/opt/tolvin/tolvin", "/opt/tolvin/tolvin_new"},
        {"/D/Tools/App.exe", "/D/Tools/App_new.exe"},
        {"/x/App.EXE", "/x/App.EXE_new"},  // only the exact ".exe" ending is an ending
        {"/x/a.exe.bak", "/x/a.exe.bak_new"},
        {"/x/v1.2", "/x/v1.2_new"},
    };
    for (const auto& [executable, expected] : cases) {
        EXPECT_EQ(NewBuildPathFor(executable), expected);
    }
}

}  // namespace
}  // namespace tolvin
