// brotli streams against the real brotli tool: what one writes the other reads.
#include <gtest/gtest.h>

#include "engine/image/byte_stream.h"
#include "tests/support/block_fixture.h"
#include "tests/support/temp_dir.h"

namespace tolvin::block {
namespace {

using testing::RandomBytes;
using testing::ReadFile;
using testing::RunTool;
using testing::TempDir;
using testing::WriteFile;

// Text-like and random parts, several MiB: more than one buffer of every stage.
std::string SampleData() {
    std::string data;
    // About 1 MB of repeating text, 3 MiB of random bytes and 1 MiB of zeros, close to 5 MB in
    // all. The random middle hardly shrinks, so the packed side is large too; the text and the
    // zeros are what make the packed file smaller than the data.
    for (int i = 0; i < 40000; ++i)
        data += "line " + std::to_string(i % 997) + " of the manifest\n";
    data += RandomBytes(3 * 1024 * 1024, 3);
    data += std::string(1024 * 1024, '\0');
    return data;
}

// Reads until a Read comes back short. A short count stands for the end and for a fault alike, so
// only failed, asked of the source after the loop, tells them apart. Data that is an exact
// multiple of 100000 bytes ends with one more Read of 0.
std::string ReadAllFrom(ByteSource& source, bool& failed) {
    std::string out;
    std::string buffer(100000, '\0');  // not a multiple of anything the streams use
    for (;;) {
        const size_t n = source.Read(buffer.data(), buffer.size());
        out.append(buffer, 0, n);
        if (n < buffer.size()) break;
    }
    failed = source.Failed();
    return out;
}

TEST(BrotliStream, ToolReadsWhatTheEncoderWrites) {
    TempDir dir;
    const std::string data = SampleData();
    auto sink = CreateDataSink(dir.Path() + "data.br");
    ASSERT_TRUE(sink);
    // Uneven pieces, as the image writer hands them over.
    for (size_t at = 0; at < data.size(); at += 77777) {
        ASSERT_TRUE(sink->Write(data.data() + at, std::min<size_t>(77777, data.size() - at)));
    }
    ASSERT_TRUE(sink->Finish());
    EXPECT_LT(ReadFile(dir.Path() + "data.br").size(), data.size());
    ASSERT_EQ(RunTool("brotli", {"-d", "-f", "-o", dir.Path() + "data", dir.Path() + "data.br"}),
              0);
    // Compared with == inside EXPECT_TRUE, so that a mismatch does not print megabytes of bytes.
    EXPECT_TRUE(ReadFile(dir.Path() + "data") == data);
}

TEST(BrotliStream, DecoderReadsWhatTheToolWrites) {
    TempDir dir;
    const std::string data = SampleData();
    WriteFile(dir.Path() + "data", data);
    ASSERT_EQ(
        RunTool("brotli", {"-q", "6", "-f", "-o", dir.Path() + "data.br", dir.Path() + "data"}), 0);
    auto source = OpenDataSource(dir.Path() + "data.br");
    ASSERT_TRUE(source);
    bool failed = true;
    EXPECT_TRUE(ReadAllFrom(*source, failed) == data);
    EXPECT_FALSE(failed);
}

TEST(BrotliStream, CutOrDamagedDataIsAFaultNotAnEnd) {
    TempDir dir;
    const std::string data = SampleData();
    WriteFile(dir.Path() + "data", data);
    ASSERT_EQ(
        RunTool("brotli", {"-q", "6", "-f", "-o", dir.Path() + "data.br", dir.Path() + "data"}), 0);
    const std::string packed = ReadFile(dir.Path() + "data.br");
    std::string damaged = packed;
    // XOR with a mask that is not zero changes each of these 100 bytes, 0x00 to 0x5a for one. The
    // first 100 stay as they were, so the stream still starts like a real one.
    for (size_t i = 100; i < 200; ++i) damaged[i] = static_cast<char>(damaged[i] ^ 0x5a);
    const std::pair<const char*, std::string> cases[] = {
        {"cut", packed.substr(0, packed.size() / 2)},
        {"damaged", damaged},
        {"not brotli", std::string(5000, 'x')},
    };
    for (const auto& [what, bytes] : cases) {
        WriteFile(dir.Path() + "bad.br", bytes);
        auto source = OpenDataSource(dir.Path() + "bad.br");
        bool failed = false;
        const std::string out = ReadAllFrom(*source, failed);
        EXPECT_TRUE(failed) << what;
        // Bytes decoded before the fault may be handed out, but not as many as the whole data
        // holds.
        EXPECT_LT(out.size(), data.size()) << what;
    }
}

TEST(BrotliStream, PlainNamesStayPlain) {
    TempDir dir;
    // The name has no .br ending, so the sink must store the three bytes unpacked.
    auto sink = CreateDataSink(dir.Path() + "system.new.dat");
    ASSERT_TRUE(sink->Write("abc", 3));
    ASSERT_TRUE(sink->Finish());
    EXPECT_EQ(ReadFile(dir.Path() + "system.new.dat"), "abc");
    EXPECT_FALSE(OpenDataSource(dir.Path() + "missing.br"));
}

}  // namespace
}  // namespace tolvin::block
