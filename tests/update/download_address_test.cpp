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
        {"http://127.0.0.1:0x1F90/a", "127.0.0.1", 8080, "/a"},  // hexadecimal port
        {"http://host:017/a", "host", 15, "/a"},                 // octal port
        {"http://host:65616/a", "host", 80, "/a"},               // kept as 16 bits
        {"http://host:/a", "host", 0, "/a"},
        {"http://host:81:82/a", "host", 81, "/a"},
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

TEST(DownloadAddressTest, OnlyAddressesWithHostAndPathAreRequested) {
    EXPECT_TRUE(IsUsable(ParseDownloadAddress("http://host/new")));
    EXPECT_TRUE(IsUsable(ParseDownloadAddress("http://host:8080/")));
    EXPECT_FALSE(IsUsable(ParseDownloadAddress("http://host")));
    EXPECT_FALSE(IsUsable(ParseDownloadAddress("http:///new")));
    EXPECT_FALSE(IsUsable(ParseDownloadAddress("https://host/new")));
    EXPECT_FALSE(IsUsable(ParseDownloadAddress("")));
    // What the request could not carry as it is (found by fuzzing the parser).
    EXPECT_FALSE(IsUsable(ParseDownloadAddress(std::string("http://D\0/:/", 12))));
    EXPECT_FALSE(IsUsable(ParseDownloadAddress("http://host/a b")));
    EXPECT_FALSE(IsUsable(ParseDownloadAddress("http://host/a\r\nX-Injected: 1")));
    EXPECT_FALSE(IsUsable(ParseDownloadAddress("http://us@er/x")));
}

TEST(DownloadAddressTest, NewBuildLiesBesideTheRunningExecutable) {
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
