// dm-verity hash trees built again over a changed image, held against the real dd, sha256sum,
// sha1sum and xxd doing the same by the book.
#include "engine/image/hash_tree.h"

#include <gtest/gtest.h>

#include <string>

#include "engine/os/process_runner.h"
#include "tests/support/block_fixture.h"
#include "tests/support/temp_dir.h"

namespace tolvin::block {
namespace {

using testing::TempDir;

// Each source block hashed with the salt before it and padded to a power of two, each level
// padded to whole blocks and hashed the same way into the next up to one block, the levels
// stored top first; the root is that block's salted hash.
constexpr char kShellTree[] = R"sh(set -e
image=$1 salt=$2 sum=$3 hexlen=$4 pad=$5 tree=$6
shift 6
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
hash() { { printf '%s' "$salt" | xxd -r -p; cat; } | $sum | cut -c1-"$hexlen" | xxd -r -p
         head -c "$pad" /dev/zero; }
: > "$work/level"
while [ $# -gt 0 ]; do
  i=$1; end=$2; shift 2
  while [ "$i" -lt "$end" ]; do
    dd if="$image" bs=4096 skip="$i" count=1 status=none | hash >> "$work/level"; i=$((i + 1))
  done
done
truncate -s %4096 "$work/level"
cp "$work/level" "$tree"
while [ "$(stat -c %s "$work/level")" -gt 4096 ]; do
  n=$(($(stat -c %s "$work/level") / 4096)); j=0; : > "$work/next"
  while [ "$j" -lt "$n" ]; do
    dd if="$work/level" bs=4096 skip="$j" count=1 status=none | hash >> "$work/next"; j=$((j + 1))
  done
  truncate -s %4096 "$work/next"
  cat "$work/next" "$tree" > "$work/joined"; mv "$work/joined" "$tree"; mv "$work/next" "$work/level"
done
hash < "$work/level" | xxd -p -c 256
)sh";

// Root is the hex text the script prints, Tree the raw bytes of the tree file it writes. Each hash
// fills a 32-byte slot, the root's too, so a sha1 Root has 64 digits and its last 24 are zeros.
struct Reference {
    std::string Root;
    std::string Tree;
};

Reference ShellTree(const TempDir& dir, const std::string& image, const RangeSet& source,
                    const std::string& salt, const std::string& algorithm) {
    const bool sha1 = algorithm == "sha1";
    // After -c and the script, sh takes the next argument as $0, so the image is $1 and the tree
    // file $6. The digit count cuts the file name off the sum tool's line; the padding brings
    // sha1's 20 bytes up to 32, so 128 hashes of either kind fill a 4096-byte block.
    std::vector<std::string> arguments = {"-c",
                                          kShellTree,
                                          "sh",
                                          image,
                                          salt,
                                          sha1 ? "sha1sum" : "sha256sum",
                                          sha1 ? "40" : "64",
                                          sha1 ? "12" : "0",
                                          dir.Path() + "tree.bin"};
    // The script's shift 6 leaves these pairs, and it hashes from Begin while below End, so End
    // itself is not hashed. The order of the pairs is the order of the hashes in the lowest level.
    for (const auto& range : source.Ranges()) {
        arguments.push_back(std::to_string(range.Begin));
        arguments.push_back(std::to_string(range.End));
    }
    std::string out;
    const RunResult run = RunAndWait(RunRequest{
        .Program = "sh", .Arguments = arguments, .OnStdout = [&out](std::string_view bytes) {
            out += bytes;
        }});
    EXPECT_TRUE(run.Succeeded());
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return {out, testing::ReadFile(dir.Path() + "tree.bin")};
}

TEST(HashTree, MatchesTheTreeTheShellToolsBuild) {
    TempDir dir;
    const std::string image = dir.File("system.img");
    std::string bytes = testing::RandomBytes(210 * 4096, 5);
    bytes.replace(20 * 4096, 20 * 4096, std::string(20 * 4096, '\0'));  // zero blocks hash too
    testing::WriteFile(image, bytes);
    struct Case {
        const char* what;
        const char* source;
        const char* algorithm;
        const char* salt;
        const char* shellSalt;  // recovery reads the salt as a number: leading zero bytes go
    };
    // A source's first number counts the numbers after it. 200 blocks give 6400 bytes of hashes,
    // padded to 8192; those two blocks give 64 bytes, padded to 4096, so the tree is 12288 bytes.
    // The 30 blocks and the single block of the other cases need one level of 4096 bytes.
    const Case cases[] = {
        {"two levels", "2,0,200", "sha256", "a1b2c3d4e5f60718", "a1b2c3d4e5f60718"},
        {"runs out of order, padded sha1", "4,150,170,0,10", "sha1", "00ff10", "ff10"},
        {"one block", "2,5,6", "SHA256", "7f", "7f"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto source = RangeSet::Parse(c.source);
        ASSERT_TRUE(source);
        const auto tree = BuildHashTree(image, *source, c.algorithm, c.salt);
        ASSERT_TRUE(tree);
        // BuildHashTree got the full salt and the script gets the shortened one, so for 00ff10 the
        // two agree only if the leading zero byte is dropped before hashing.
        const Reference reference =
            ShellTree(dir, image, *source, c.shellSalt,
                      c.algorithm == std::string("SHA256") ? "sha256" : c.algorithm);
        EXPECT_EQ(tree->RootHash, reference.Root);
        EXPECT_TRUE(tree->Bytes == reference.Tree)
            << tree->Bytes.size() << " bytes against " << reference.Tree.size();
    }
}

TEST(HashTree, AnUnknownHashABadSaltOrBlocksPastTheImageGiveNoTree) {
    TempDir dir;
    const std::string image = dir.File("system.img");
    testing::WriteFile(image, std::string(8 * 4096, 'x'));
    // The first call with these eight blocks must succeed; each later BuildHashTree call changes
    // one argument of it, so a refusal has one cause. "abc" is no whole number of bytes, and {0,
    // 9} ends one block past the image.
    const RangeSet inside({{0, 8}});
    EXPECT_TRUE(BuildHashTree(image, inside, "sha256", "aa"));
    EXPECT_FALSE(BuildHashTree(image, inside, "blake2b-256", "aa"));
    EXPECT_FALSE(KnownHashTreeAlgorithm("md5"));
    EXPECT_FALSE(BuildHashTree(image, inside, "sha256", "abc"));
    EXPECT_FALSE(BuildHashTree(image, RangeSet({{0, 9}}), "sha256", "aa"));
    EXPECT_FALSE(BuildHashTree(image, RangeSet(), "sha256", "aa"));
    EXPECT_FALSE(BuildHashTree(dir.File("absent.img"), inside, "sha256", "aa"));
}

}  // namespace
}  // namespace tolvin::block
