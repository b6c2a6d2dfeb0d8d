// The rules a request passes before any ROM is touched, the same for every front end.
#include "engine/job/request_rules.h"

#include <gtest/gtest.h>

#include <functional>

#include "engine/os/file_ops.h"
#include "tests/support/temp_dir.h"

namespace tolvin {
namespace {

using testing::TempDir;
using testing::WriteFile;

// The paths are built from dir, which therefore has to stay the first member.
class RequestRules : public ::testing::Test {
protected:
    TempDir dir;
    std::string apk = dir.Path() + "a/App.apk";
    std::string rom = dir.Path() + "rom.zip";
    std::string list = dir.Path() + "list.txt";

    void SetUp() override {
        WriteFile(dir.File("a/App.apk"), "apk");
        WriteFile(rom, "zip");
        WriteFile(list, "# mine\nsystem/app/Browser\n");
        // A folder with the name of a ROM, so that the case using it can fail only by not being a
        // regular file.
        MakeFolder(dir.Path() + "folder.zip");
    }
    // A sound request of one package and one ROM. A case changes what it needs, so the fault it
    // gets comes from that change.
    JobRequest Request() const {
        JobRequest request;
        request.Inputs.PackagePaths = {apk};
        request.Inputs.RomPaths = {rom};
        return request;
    }
    // Keeps the order and any repeats, so comparing the result also checks how many faults there
    // are and that no other came with them.
    static std::vector<RequestProblem> Problems(const std::vector<RequestFault>& faults) {
        std::vector<RequestProblem> problems;
        for (const auto& fault : faults) problems.push_back(fault.Problem);
        return problems;
    }
};

TEST_F(RequestRules, EachRuleHasItsOwnFault) {
    using P = RequestProblem;
    struct Case {
        const char* what;
        std::function<void(JobRequest&)> change;
        std::vector<P> expected;
    };
    const std::vector<Case> cases = {
        {"a sound request", [](JobRequest&) {}, {}},
        {"a missing ROM",
         [&](JobRequest& r) { r.Inputs.RomPaths.push_back(dir.Path() + "x.zip"); },
         {P::NoSuchFile}},
        {"a folder as ROM",
         [&](JobRequest& r) { r.Inputs.RomPaths = {dir.Path() + "folder.zip"}; },
         {P::NotRegularFile}},
        {"a missing list",
         [&](JobRequest& r) { r.RemovalListFiles = {dir.Path() + "no.txt"}; },
         {P::NoSuchFile}},
        {"two packages of one name",
         [&](JobRequest& r) {
             WriteFile(dir.File("b/App.apk"), "other");
             r.Inputs.PackagePaths.push_back(dir.Path() + "b/App.apk");
         },
         {P::SamePackageName}},
        {"a list line that names no application",
         [&](JobRequest& r) {
             // The first line is acceptable and only the second is not, so exactly one fault is
             // expected.
             WriteFile(list, "system/app/Browser\nsystem/framework/x.jar\n");
             r.RemovalListFiles = {list};
         },
         {P::ListLineRejected}},
        {"a protected removal",
         [](JobRequest& r) { r.Inputs.RemovalEntries = {"system/priv-app/SystemUI"}; },
         {P::ProtectedRemoval}},
        {"a protected removal from a list",
         [&](JobRequest& r) {
             WriteFile(list, "system/priv-app/Settings\n");
             r.RemovalListFiles = {list};
         },
         {P::ProtectedRemoval}},
        {"a protected removal allowed",
         [](JobRequest& r) {
             r.Inputs.RemovalEntries = {"system/priv-app/SystemUI"};
             r.AllowProtectedRemovals = true;
         },
         {}},
        {"nothing to add or remove",
         [](JobRequest& r) { r.Inputs.PackagePaths.clear(); },
         {P::NothingToDo}},
        {"a removal list alone is work",
         [&](JobRequest& r) {
             r.Inputs.PackagePaths.clear();
             r.RemovalListFiles = {list};
         },
         {}},
        {"a scan needs no work",
         [](JobRequest& r) {
             r.Inputs.PackagePaths.clear();
             r.NeedsWork = false;
         },
         {}},
    };
    for (const auto& c : cases) {
        // Cases overwrite this file, so it is put back before each one. Otherwise the case of a
        // removal list alone would still read system/priv-app/Settings from an earlier case and
        // get ProtectedRemoval.
        WriteFile(list, "# mine\nsystem/app/Browser\n");
        // CheckRequest adds the entries of the lists to the request it is given, so each case
        // works on one of its own.
        JobRequest request = Request();
        c.change(request);
        EXPECT_EQ(Problems(CheckRequest(request)), c.expected) << c.what;
    }
}

TEST_F(RequestRules, ListEntriesJoinTheInputsOnceAndNameTheirLine) {
    WriteFile(list, "system/app/Browser\nsystem/app/Browser/\nsystem/app/Maps.apk\nbad/line\n");
    JobRequest request = Request();
    request.Inputs.RemovalList = {"system/app/Maps.apk"};
    request.RemovalListFiles = {list};
    const auto faults = CheckRequest(request);
    ASSERT_EQ(faults.size(), 1u);
    EXPECT_EQ(faults[0].Path, list);
    EXPECT_EQ(faults[0].Line.Line.Number, 4);
    EXPECT_EQ(faults[0].Line.Line.Text, "bad/line");
    EXPECT_EQ(request.Inputs.RemovalList,
              (std::vector<std::string>{"system/app/Maps.apk", "system/app/Browser"}));
}

}  // namespace
}  // namespace tolvin
