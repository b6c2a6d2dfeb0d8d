// The check of a rebuilt package as recovery will read it, on real packages with each fault,
// and on listings where a real package cannot be had (entries past 4 GiB).
#include "engine/rom/output_check.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "engine/os/file_ops.h"
#include "engine/os/process_runner.h"
#include "tests/support/temp_dir.h"
#include "tests/support/zip_fixture.h"

namespace tolvin {
namespace {

using namespace testing;
using Entries = std::vector<std::string>;

// A std::string copy of the constant, for use as a map key and in concatenations.
const std::string kUpdateBinary(kUpdateBinaryEntry);

// signapk's comment: the signature, then its start (from the end), 0xFF 0xFF, the comment size.
std::string SignedComment(std::size_t size, std::size_t signatureStart) {
    // The last six bytes are the footer, with both numbers low byte first. Size 300 and start 200
    // give 294 filler bytes, then C8 00 FF FF 2C 01. The size must be at least 6, or the
    // subtraction wraps around, and both numbers must fit in 16 bits.
    std::string comment(size - 6, 'S');
    comment += static_cast<char>(signatureStart & 0xFF);
    comment += static_cast<char>(signatureStart >> 8);
    comment += "\xFF\xFF";
    comment += static_cast<char>(size & 0xFF);
    comment += static_cast<char>(size >> 8);
    return comment;
}

// Builds real packages in a folder of its own for each test and runs the check on them. Good and
// Expected agree with each other, so a test changes one of them to produce exactly one kind of
// fault.
class OutputCheck : public ::testing::Test {
protected:
    TempDir dir;
    // Members are initialised in the order they are declared, so dir has to stay above this line.
    Workspace workspace = RealWorkspace(dir.Path());

    // A rebuilt package: the update binary, an added application of 7 bytes, a kept one.
    std::map<std::string, std::string> Good() const {
        // "new app" is 7 bytes long, the size Expected asks for; change both together.
        return {{kUpdateBinary, "#!/sbin/sh"},
                {"system/app/New.apk", "new app"},
                {"system/app/Keep/Keep.apk", "k"}};
    }
    OutputExpectations Expected() const {
        // One staged file with its size, then two removed paths: a file and a folder. Neither of
        // the removed ones is in Good.
        return {{{"system/app/New.apk", 7}}, {"system/app/Old.apk", "system/app/Gone"}};
    }
    // The source is a small package without a signature, so these tests never depend on the
    // signature part of the check.
    OutputCheckResult Check(const std::map<std::string, std::string>& entries,
                            const OutputExpectations& expected) {
        const auto package = MakeRom(dir.Path() + "out.zip", entries);
        const auto source = MakeRom(dir.Path() + "source.zip", {{kUpdateBinary, "x"}});
        return CheckOutputPackage(workspace, package, source, expected);
    }
};

TEST_F(OutputCheck, AGoodPackageHoldsEverything) {
    const auto result = Check(Good(), Expected());
    EXPECT_TRUE(result.Listed);
    EXPECT_TRUE(result.HasUpdateBinary);
    EXPECT_EQ(result.StagedCount, 1u);
    EXPECT_EQ(result.RemovedCount, 2u);
    EXPECT_TRUE(result.Clean());
    EXPECT_FALSE(result.SourceSigned);
}

TEST_F(OutputCheck, EachFaultIsFoundAndNamed) {
    auto noBinary = Good();
    noBinary.erase(kUpdateBinary);
    auto stillThere = Good();
    stillThere["system/app/Old.apk"] = "old";
    // Only a file below the removed folder is present. The check must report the folder as it was
    // named in the expectations, not this path.
    stillThere["system/app/Gone/oat/arm/Gone.odex"] = "below a removed folder";
    auto missing = Expected();
    missing.Staged.push_back({"system/lib/libx.so", 3});
    auto wrongSize = Expected();
    // The file is there with 7 bytes instead of 8, and a wrong size is reported as missing.
    wrongSize.Staged[0].Size = 8;

    auto result = Check(noBinary, Expected());
    EXPECT_FALSE(result.HasUpdateBinary);
    EXPECT_TRUE(result.RecoveryProblems());
    // A missing update binary is a problem for recovery, but the rebuild did everything it was
    // asked to do; the two questions are answered separately.
    EXPECT_FALSE(result.RebuildIncomplete());

    result = Check(stillThere, Expected());
    EXPECT_EQ(result.RemovedPresent, (Entries{"system/app/Old.apk", "system/app/Gone"}));
    EXPECT_TRUE(result.RebuildIncomplete());

    result = Check(Good(), missing);
    EXPECT_EQ(result.StagedMissing, Entries{"system/lib/libx.so"});
    EXPECT_TRUE(result.RebuildIncomplete());

    result = Check(Good(), wrongSize);
    EXPECT_EQ(result.StagedMissing, Entries{"system/app/New.apk"});

    // A package that is no zip at all cannot be checked, which is not a pass.
    WriteFile(dir.Path() + "broken.zip", "not a zip");
    result = CheckOutputPackage(workspace, dir.Path() + "broken.zip", dir.Path() + "broken.zip",
                                Expected());
    EXPECT_FALSE(result.Listed);
    EXPECT_TRUE(result.RebuildIncomplete());
}

TEST_F(OutputCheck, OnlyStoredAndDeflatedEntriesPass) {
    // Long and repetitive, so that both Deflate and BZip2 really compress it.
    const std::string text(200000, 'a');
    WriteFile(dir.File("tree/" + kUpdateBinary), "#!/sbin/sh");
    WriteFile(dir.File("tree/deflated.txt"), text);
    WriteFile(dir.File("tree/bzip2.txt"), text);
    WriteFile(dir.File("tree/secret.txt"), "secret");
    const std::string package = dir.Path() + "methods.zip";
    // Three runs add to the same archive, because each run applies one method or password to all
    // the files it adds.
    for (const auto& args : std::vector<std::vector<std::string>>{
             {"a", "-tzip", "-mm=Deflate", "--", package, "META-INF", "deflated.txt"},
             {"a", "-tzip", "-mm=BZip2", "--", package, "bzip2.txt"},
             {"a", "-tzip", "-psecret", "--", package, "secret.txt"}}) {
        ASSERT_TRUE(RunAndWait({"7za", args, dir.Path() + "tree"}).Succeeded());
    }
    // With no expectations, only the properties of the package itself can raise a problem.
    const auto result = CheckOutputPackage(workspace, package, package, {});
    std::vector<std::string> entries;
    for (const auto& [entry, method] : result.UnsupportedMethods) entries.push_back(entry);
    // secret.txt is reported because it is encrypted, whatever method it was packed with.
    EXPECT_EQ(entries, (Entries{"bzip2.txt", "secret.txt"}));
    EXPECT_EQ(result.UnsupportedMethods[0].second, "BZip2");
    EXPECT_TRUE(result.RecoveryProblems());
}

TEST(OutputListing, EntriesAndPackagesPastZip32AreFound) {
    // 5 GiB, or 5368709120 bytes, which no 32-bit size field can hold.
    const std::uint64_t big = 5ull << 30;
    const std::vector<ArchiveEntry> entries = {
        {.Path = std::string(kUpdateBinaryEntry), .Size = 10, .PackedSize = 10, .Method = "Store"},
        {.Path = "system/big.img", .Size = big, .PackedSize = 1ull << 30, .Method = "Deflate"},
        {.Path = "system/edge.img", .Size = kZip32Limit - 1, .PackedSize = 1, .Method = "Deflate"},
    };
    auto result = EvaluateOutputListing(entries, 2ull << 30, {});
    // big.img fails on its unpacked size alone, as its packed size is just 1 GiB. edge.img lies
    // one byte below the limit and passes.
    EXPECT_EQ(result.OversizedEntries, Entries{"system/big.img"});
    EXPECT_FALSE(result.PackageOversized);
    // A package of exactly kZip32Limit bytes already counts as too large, so the limit itself is
    // excluded.
    result = EvaluateOutputListing(entries, kZip32Limit, {});
    EXPECT_TRUE(result.PackageOversized);
    EXPECT_TRUE(result.RecoveryProblems());
}

TEST(OutputListing, AnApplicationRemovedAndAddedAgainBelongsInThePackage) {
    const std::vector<ArchiveEntry> entries = {{.Path = "system/app/Browser.apk", .Size = 3}};
    // Browser.apk is both staged and removed. Staging wins: its presence is no leftover, and it is
    // not counted as a removal. Only Browser.odex remains, which gives the RemovedCount of 1.
    const OutputExpectations expected{{{"system/app/Browser.apk", 3}},
                                      {"system/app/Browser.apk", "system/app/Browser.odex"}};
    const auto result = EvaluateOutputListing(entries, 100, expected);
    EXPECT_TRUE(result.RemovedPresent.empty());
    EXPECT_EQ(result.RemovedCount, 1u);
    EXPECT_FALSE(result.RebuildIncomplete());
}

struct FooterCase {
    std::string name;
    std::string comment;
    bool signedPackage;
};

TEST(WholeFileSignature, TheFooterIsReadAsRecoveryReadsIt) {
    std::string wrongMarker = SignedComment(40, 40);
    // Third from the end is the second of the two 0xFF marker bytes.
    wrongMarker[wrongMarker.size() - 3] = 'x';
    std::string wrongSize = SignedComment(40, 40);
    // The last byte is the high half of the size, so the footer now claims 296 bytes (40 + 256)
    // for a comment of 40.
    wrongSize.back() = 1;
    // The start is counted from the end of the file and has to fall inside the comment. With 40
    // bytes, a start of 40 covers it all, 41 reaches one byte too far, and 6 leaves nothing but
    // the footer, with no room for a signature.
    const std::vector<FooterCase> cases = {
        {"signed", SignedComment(40, 40), true},
        {"signature inside the comment", SignedComment(300, 200), true},
        {"no comment", "", false},
        {"plain comment", "built by hand", false},
        {"marker missing", wrongMarker, false},
        {"size not the comment's", wrongSize, false},
        {"signature before the comment", SignedComment(40, 41), false},
        {"signature within the footer", SignedComment(40, 6), false},
    };
    for (const auto& c : cases) {
        // 50 bytes standing for the entries, then the 22-byte end record: its mark, 16 zero bytes
        // and the comment length added below. The zeros need the counted constructor, since a
        // literal would end at the first one.
        std::string zip = std::string(50, 'D') + "PK\x05\x06" + std::string(16, '\0');
        zip += static_cast<char>(c.comment.size() & 0xFF);
        zip += static_cast<char>(c.comment.size() >> 8);
        zip += c.comment;
        EXPECT_EQ(HasWholeFileSignature(zip, zip.size()), c.signedPackage) << c.name;
        // Only the tail may be at hand.
        const std::string tail = zip.substr(40);
        EXPECT_EQ(HasWholeFileSignature(tail, zip.size()), c.signedPackage) << c.name;
    }
}

TEST_F(OutputCheck, ARebuildVoidsTheSourcesWholeFileSignature) {
    const auto source =
        SetZipComment(MakeRom(dir.Path() + "signed.zip", Good()), SignedComment(64, 64));
    // If the source did not count as signed, the expectations below would say nothing about a
    // voided signature.
    ASSERT_TRUE(CarriesWholeFileSignature(source));
    ASSERT_TRUE(CopyFileTo(source, dir.Path() + "copy.zip"));
    auto result = CheckOutputPackage(workspace, dir.Path() + "copy.zip", source, {});
    EXPECT_TRUE(result.SourceSigned);
    EXPECT_FALSE(result.SignatureInvalidated) << "an unchanged copy keeps its signature";
    EXPECT_TRUE(result.Clean());

    WriteFile(dir.File("add/system/app/New.apk"), "new");
    // Run from add, so the entry is named system/app/New.apk and replaces the one already in the
    // copy.
    ASSERT_TRUE(RunAndWait({"7za",
                            {"a", "-y", "-spd", "--", dir.Path() + "copy.zip", "system"},
                            dir.Path() + "add"})
                    .Succeeded());
    // The archiver keeps the comment, so the new package still ends with the old footer.
    EXPECT_TRUE(CarriesWholeFileSignature(dir.Path() + "copy.zip"));
    // The footer looks the same as before the change, so its presence alone cannot tell a valid
    // signature from a voided one.
    result = CheckOutputPackage(workspace, dir.Path() + "copy.zip", source, {});
    EXPECT_TRUE(result.SignatureInvalidated);
    EXPECT_FALSE(result.Clean());
    // The voided signature keeps the result from being clean, yet it does not mean that the
    // rebuild left something undone.
    EXPECT_FALSE(result.RebuildIncomplete());
}

}  // namespace
}  // namespace tolvin
