// The labels a system image's own plat_file_contexts gives: which line decides, and patterns
// from a hostile ROM that must end in a named failure, soon, and never in a guessed label.
#include "engine/image/file_contexts.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>

#include "engine/os/stop_signal.h"

namespace tolvin::block {
namespace {

using std::chrono::steady_clock;

const std::string kSystemFile = "u:object_r:system_file:s0";

// An exact line early, regex lines after it, lines for one kind of file only, a line that
// takes the label away, and one that does not compile, far from the paths of the cases.
const char kContexts[] =
    "# test contexts\n"
    "/system/lib/libexact\\.so  u:object_r:not_exact_file:s0\n"
    "/system/app/Special  u:object_r:exact_file:s0\n"
    "/system/app/Link  -l  u:object_r:link_file:s0\n"
    "/system(/.*)?\t\tu:object_r:system_file:s0\n"
    "/system/app(/.*)?\tu:object_r:system_app_file:s0\n"
    "/system/app/[^/]+  -d  u:object_r:app_dir_file:s0\n"
    "/system/app/Unlabelled(/.*)?  <<none>>\n"
    "/system/bin/[^/]+  --  u:object_r:system_exec:s0\n"
    "/system/xbin?/.*  u:object_r:xbin_file:s0\n"
    "/system/lib(/.*)?\tu:object_r:system_lib_file:s0\n"
    "/system/lib/libspecial\\.so\tu:object_r:special_lib_file:s0\n"
    "/system/etc/odd  -x  u:object_r:never:s0  extra\n"
    "/system/etc/wrong  word  u:object_r:never:s0\n"
    "/system/lib/broken[  u:object_r:never:s0\n";

TEST(FileContexts, BestLineDecidesTheLabel) {
    const auto contexts = FileContexts::Parse(kContexts);
    struct Case {
        const char* path;
        FileKind kind;
        std::string label;
    };
    const Case cases[] = {
        {"/system/app/New", FileKind::Folder, "u:object_r:app_dir_file:s0"},
        {"/system/app/New/New.apk", FileKind::File, "u:object_r:system_app_file:s0"},
        {"/system/app/New", FileKind::File, "u:object_r:system_app_file:s0"},
        // An exact line beats every regex line, even one that comes after it.
        {"/system/app/Special", FileKind::Folder, "u:object_r:exact_file:s0"},
        {"/system/app/Special/Special.apk", FileKind::File, "u:object_r:system_app_file:s0"},
        // A line for links says nothing of folders.
        {"/system/app/Link", FileKind::Folder, "u:object_r:app_dir_file:s0"},
        // "<<none>>" ends the search: no earlier line gives its label.
        {"/system/app/Unlabelled/U.apk", FileKind::File, kSystemFile},
        {"/system/bin/sh", FileKind::File, "u:object_r:system_exec:s0"},
        {"/system/bin/sh", FileKind::Folder, kSystemFile},
        // The quantifier after "xbin" makes its "n" optional; the stem is "/system/xbi".
        {"/system/xbi/su", FileKind::File, "u:object_r:xbin_file:s0"},
        {"/system/xbin/su", FileKind::File, "u:object_r:xbin_file:s0"},
        {"/system/lib/libfoo.so", FileKind::File, "u:object_r:system_lib_file:s0"},
        {"/system/lib/libspecial.so", FileKind::File, "u:object_r:special_lib_file:s0"},
        // A regex line without regex characters other than "\." still counts as regex.
        {"/system/lib/libexact.so", FileKind::File, "u:object_r:system_lib_file:s0"},
        // Lines of four words, or with a word that is no file kind, are no lines.
        {"/system/etc/odd", FileKind::File, kSystemFile},
        {"/system/etc/wrong", FileKind::File, kSystemFile},
        {"/system/bin/sh", FileKind::File, "u:object_r:system_exec:s0"},
        {"/vendor/lib/x.so", FileKind::File, kSystemFile},
        // The whole path must match, not a part of it.
        {"/systemx", FileKind::File, kSystemFile},
        {"/x/system/app/A", FileKind::File, kSystemFile},
    };
    for (const auto& c : cases) {
        const LabelLookup lookup = contexts.LabelFor(c.path, c.kind);
        ASSERT_TRUE(lookup.Ok()) << c.path << ": " << lookup.Pattern << " " << lookup.Reason;
        EXPECT_EQ(lookup.Label, c.label) << c.path;
    }
    const LabelLookup empty = FileContexts::Parse("").LabelFor("/system/app/A", FileKind::Folder);
    EXPECT_EQ(empty.Label, kSystemFile);
}

// Patterns a ROM may carry to hang or crash whoever reads them. The lookup that meets one gives
// no label, names the pattern and says why, in well under the time a hang would take; a line
// that decides before the bad one is reached still decides.
TEST(FileContexts, APatternThatCannotBeUsedIsNamedInsteadOfGuessedAround) {
    const std::string runaway = "/system/(.|.|.|.)*Z";
    const std::string nested = "/system/" + std::string(30000, '(') + "a" + std::string(30000, ')');
    struct Case {
        const char* what;
        std::string contexts;
        std::string path;
        std::optional<std::string> label;  // or the error below, for the pattern below
        LabelError error;
        std::string pattern;
    };
    const Case cases[] = {
        {"backtracks without end", "/system(/.*)?  u:s\n" + runaway + "  u:r\n",
         "/system/app/Zoo/Zoo.apk", std::nullopt, LabelError::TooCostly, runaway},
        {"nests thirty thousand deep", "/system(/.*)?  u:s\n" + nested + "  u:n\n", "/system/a",
         std::nullopt, LabelError::BadPattern, nested},
        {"does not compile", "/system(/.*)?  u:s\n/system/app/[  u:b\n", "/system/app/A",
         std::nullopt, LabelError::BadPattern, "/system/app/["},
        {"recurses without consuming", "/system/((?1)|a)  u:b\n", "/system/a", std::nullopt,
         LabelError::BadPattern, "/system/((?1)|a)"},
        // Names are bytes, which "(*UTF)" would make an error for any name not in UTF-8.
        {"asks for UTF-8", "(*UTF)/system/a  u:u\n", "/system/a", std::nullopt,
         LabelError::BadPattern, "(*UTF)/system/a"},
        {"is never reached past a later line", runaway + "  u:r\n/system/app(/.*)?  u:a\n",
         "/system/app/Zoo/Zoo.apk", "u:a", LabelError::None, ""},
        {"is never reached past an exact line", "/system/app/Zoo/Zoo  u:e\n" + runaway + "  u:r\n",
         "/system/app/Zoo/Zoo", "u:e", LabelError::None, ""},
        {"is never tried outside its stem", runaway + "  u:r\n" + nested + "  u:n\n",
         "/product/app/Zoo/Zoo.apk", kSystemFile, LabelError::None, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto contexts = FileContexts::Parse(c.contexts);
        // Twice: a pattern compiled on first use fails the same way on the next.
        for (int round = 0; round < 2; ++round) {
            const auto start = steady_clock::now();
            const LabelLookup lookup = contexts.LabelFor(c.path, FileKind::File);
            EXPECT_LT(steady_clock::now() - start, std::chrono::seconds(10));
            EXPECT_EQ(lookup.Error, c.error) << lookup.Reason;
            if (c.label) {
                EXPECT_EQ(lookup.Label, *c.label);
            } else {
                EXPECT_EQ(lookup.Pattern, c.pattern);
                EXPECT_FALSE(lookup.Reason.empty());
                EXPECT_TRUE(lookup.Label.empty());
            }
        }
    }
}

TEST(FileContexts, AStopEndsTheParseAndEveryLookupWithoutALabel) {
    std::string many;
    for (int i = 0; i < 10000; ++i) many += "/system/a" + std::to_string(i) + "(/.*)?  u:x\n";
    StopSignal stop;
    stop.RequestStop();
    EXPECT_EQ(FileContexts::Parse(many, &stop).Size(), 0u);
    const FileContexts parsed = FileContexts::Parse(many);
    const FileContexts none;
    for (const FileContexts* contexts : {&parsed, &none}) {
        const LabelLookup lookup = contexts->LabelFor("/system/a1/b", FileKind::File, &stop);
        EXPECT_EQ(lookup.Error, LabelError::Stopped);
        EXPECT_TRUE(lookup.Label.empty());
    }
}

}  // namespace
}  // namespace tolvin::block
