// The catalogue of lines: every kind of event has its entry, every line has English and a look,
// English counts agree with their numbers, and the log keeps the program's own sentence.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "services/event_lines.h"

namespace tolvin {
namespace {

// Counts the kinds by the value of the last one, so ScanDone has to stay last in the enumeration,
// with no gaps before it. A kind placed after it would not be visited by the test.
constexpr int kKinds = static_cast<int>(JobEventKind::ScanDone) + 1;

// Characters of the Chinese script or its full-width punctuation: an English line has none.
bool HasChinese(const std::string& text) {
    // Walks the UTF-8 text one character at a time, since the ranges below are code points and not
    // bytes.
    for (std::size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x80) {
            ++i;
            continue;
        }
        // The lead byte gives the length of the sequence, and the mask on the next line keeps its
        // payload bits.
        const int length = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : 2;
        char32_t point = c & (length == 4 ? 0x07 : length == 3 ? 0x0F : 0x1F);
        // Each following byte adds six bits: for 中, E4 B8 AD, the point grows from 0x4 to 0x138 to
        // 0x4E2D. The bound on i + k keeps a sequence cut off at the end of the text from being
        // read past it.
        for (int k = 1; k < length && i + k < text.size(); ++k) {
            point = (point << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
        }
        // The ranges are CJK punctuation such as 。 (U+3002), the common ideographs, and full-width
        // forms such as ： (U+FF1A). Accented letters and typographic quotes fall outside and are
        // allowed in English.
        if ((point >= 0x3000 && point <= 0x303F) || (point >= 0x4E00 && point <= 0x9FFF) ||
            (point >= 0xFF00 && point <= 0xFFEF)) {
            return true;
        }
        i += static_cast<std::size_t>(length);
    }
    return false;
}

// A check with many faults at once, so that one line has to phrase them together. The lists hold
// one or four names, and the unsupported methods come both with and without a name.
OutputCheckResult Troubled() {
    OutputCheckResult check;
    check.Listed = true;
    check.StagedMissing = {"a", "b", "c", "d"};
    check.RemovedPresent = {"e"};
    check.UnsupportedMethods = {{"f", ""}, {"g", "BZip2"}};
    check.OversizedEntries = {"h"};
    check.PackageOversized = true;
    check.SourceSigned = true;
    check.SignatureInvalidated = true;
    return check;
}

// A check with nothing to complain of. The counts test below also starts from it and changes only
// the fields its sentences depend on.
OutputCheckResult Sound() {
    OutputCheckResult check;
    check.Listed = true;
    check.HasUpdateBinary = true;
    check.StagedCount = 1;
    check.RemovedCount = 3;
    check.SourceSigned = true;
    return check;
}

// Events of a kind with every field a line may use, and each choice a line depends on.
std::vector<JobEvent> Samples(JobEventKind kind) {
    // The subject contains "%1" on purpose: a filler that went over inserted names again would
    // alter it, and the search for the subject in the English line would fail.
    const JobEvent base{.Kind = kind,
                        .Subject = "S %1.zip",
                        .ExitCode = 2,
                        .Count = 2,
                        .Succeeded = 1,
                        .Failed = 2,
                        .StepsFailed = 1,
                        .Output = "O.zip",
                        .Items = {"x", "y", "z", "w"},
                        .Check = Sound(),
                        .Detail = "D",
                        .Reason = "words",
                        .NeedBytes = 3 << 20,
                        .FreeBytes = 1 << 20,
                        .Apps = 3};
    std::vector<JobEvent> events{base};
    // Each variant starts from a fresh copy of base, so changes do not pile up from one sample to
    // the next.
    auto add = [&](auto change) {
        JobEvent event = base;
        change(event);
        events.push_back(event);
    };
    add([](JobEvent& e) { e.Check = Troubled(); });
    add([](JobEvent& e) { e.Check = OutputCheckResult{}; });
    // Reason comes in two shapes, plain words in base and an errno code here, and a line must be
    // able to word both.
    add([](JobEvent& e) { e.Reason = "errno=28"; });
    add([](JobEvent& e) {
        e.LimitBytes = 2 << 20;
        e.MissingBytes = 1 << 20;
        e.BeforeBytes = 1 << 20;
        e.AfterBytes = 2 << 20;
    });
    // Empty names and zero counts, for lines that leave a part out or word it differently when
    // there is nothing to say.
    add([](JobEvent& e) {
        e.Detail.clear();
        e.Output.clear();
        e.Succeeded = 0;
        e.ExitCode = 0;
    });
    // The loops over enumerations run from 0 to a named last value, so a value added after that
    // one is not sampled until the bound is moved.
    for (int r = 0; r <= static_cast<int>(RemovalRefusal::NotInRom); ++r) {
        add([r](JobEvent& e) { e.Refusal = static_cast<RemovalRefusal>(r); });
    }
    // Layouts, formats and application counts are combined for these two kinds only; the other
    // kinds keep the defaults, which keeps their sample lists short.
    if (kind == JobEventKind::BlockRomFound || kind == JobEventKind::BlockRomUnsupported) {
        for (int l = 0; l <= static_cast<int>(block::RomLayout::PartitionImage); ++l) {
            for (int f = 0; f <= static_cast<int>(block::ImageFormat::Super); ++f) {
                for (int apps : {-1, 3}) {
                    // Capturing by reference is enough, because add calls the change before the
                    // loop variables move on.
                    add([&](JobEvent& e) {
                        e.Layout = static_cast<block::RomLayout>(l);
                        e.Format = static_cast<block::ImageFormat>(f);
                        e.Apps = apps;
                    });
                }
            }
        }
    }
    if (kind == JobEventKind::ImageStepDone || kind == JobEventKind::ImageStepFailed) {
        for (int s = 0; s <= static_cast<int>(block::BlockStep::WritePackage); ++s) {
            for (int p = 0; p <= static_cast<int>(block::BlockFailure::Stopped); ++p) {
                add([&](JobEvent& e) {
                    e.Step = static_cast<block::BlockStep>(s);
                    e.Problem = static_cast<block::BlockFailure>(p);
                });
            }
        }
    }
    return events;
}

TEST(LineCatalogue, EveryKindHasItsEntryAndEveryLineEnglishAndALook) {
    for (int k = 0; k < kKinds; ++k) {
        const auto kind = static_cast<JobEventKind>(k);
        SCOPED_TRACE(k);
        const LineEntry& entry = EntryFor(kind);
        // An assertion that stops the test: with the wrong entry, the checks after it would judge
        // another kind's line.
        ASSERT_EQ(entry.Kind, kind);
        // A line has a look; what is no line has none.
        EXPECT_EQ(entry.Say != nullptr, entry.Look != LineLook::None);
        for (const JobEvent& event : Samples(kind)) {
            const auto said = SaidFor(event);
            // Some events give no line, and those have no wording to check.
            if (!said) continue;
            const std::string source = InSource(*said);
            const std::string english = InEnglish(*said);
            // LineFor, which the log uses, must give the same sentence as the source side of what
            // was said.
            EXPECT_EQ(LineFor(event), source);
            EXPECT_FALSE(english.empty());
            EXPECT_FALSE(HasChinese(english)) << english;
            // What the event names is named in both languages, as it is.
            if (source.find(event.Subject) != std::string::npos) {
                EXPECT_NE(english.find(event.Subject), std::string::npos) << english;
            }
        }
    }
}

TEST(LineCatalogue, EnglishCountsAgreeWithTheirNumbers) {
    struct Case {
        JobEvent Event;
        std::string English;
    };
    // Sound with its update binary, signature and removals taken away: the missing binary gives
    // the warning, and with no removals the sentence has no clause about removed entries. The
    // second check, two, has two added files and one removed entry, to turn both nouns the other
    // way.
    OutputCheckResult one = Sound();
    one.HasUpdateBinary = false;
    one.SourceSigned = false;
    one.RemovedCount = 0;
    OutputCheckResult two = one;
    two.StagedCount = 2;
    two.RemovedCount = 1;
    // Only 1 takes the singular; 0 goes with the plural, as in "0 failed steps".
    const std::vector<Case> cases = {
        {{.Kind = JobEventKind::JobSummary,
          .Subject = "/w/NewRom/",
          .Succeeded = 1,
          .Failed = 0,
          .StepsFailed = 1},
         "1 ROM package processed, 0 failed; 1 failed step. Folder of the new ROM packages: "
         "/w/NewRom/"},
        {{.Kind = JobEventKind::JobSummary,
          .Subject = "/w/NewRom/",
          .Succeeded = 2,
          .Failed = 1,
          .StepsFailed = 0},
         "2 ROM packages processed, 1 failed; 0 failed steps. Folder of the new ROM packages: "
         "/w/NewRom/"},
        {{.Kind = JobEventKind::JobWarnings, .Count = 1},
         "1 warning to read before using the new ROM packages:"},
        {{.Kind = JobEventKind::JobWarnings, .Count = 2},
         "2 warnings to read before using the new ROM packages:"},
        {{.Kind = JobEventKind::OutputCheckWarned, .Subject = "r.zip", .Check = one},
         "Check of the new ROM package r.zip: the 1 added file is in it at its size, every entry "
         "is stored or deflated, entries and package are under 4 GB. Warning: "
         "META-INF/com/google/android/update-binary is missing, so recovery cannot install it."},
        {{.Kind = JobEventKind::OutputCheckWarned, .Subject = "r.zip", .Check = two},
         "Check of the new ROM package r.zip: the 2 added files are in it at their size, the 1 "
         "removed entry is gone, every entry is stored or deflated, entries and package are "
         "under 4 GB. Warning: META-INF/com/google/android/update-binary is missing, so recovery "
         "cannot install it."},
        {{.Kind = JobEventKind::BlockRomFound,
          .Subject = "ota.zip",
          .Layout = block::RomLayout::TransferList,
          .Format = block::ImageFormat::Ext4,
          .Apps = 1},
         "The ROM package ota.zip is a block-based package with an ext4 system partition, with 1 "
         "pre-installed application: Tolvin unpacks its system partition image, adds and removes "
         "applications in it, checks it and writes a new ROM package."},
    };
    for (const auto& c : cases) {
        const auto said = SaidFor(c.Event);
        // Stops here when there is no line, since the next line dereferences the result.
        ASSERT_TRUE(said);
        EXPECT_EQ(InEnglish(*said), c.English);
    }
}

TEST(LineCatalogue, NamesAreFilledInOnceAndAsTheyAre) {
    // The name put in for %1 itself holds "%2" and must stay as it is; a second pass over the text
    // would give "ab and b".
    EXPECT_EQ(FillTemplate("%1 and %2", {"a%2", "b"}, {0, 0}), "a%2 and b");
    // The form in braces is chosen by the number at that position, 3 for "files" and 1 for "file",
    // and a percent sign that starts no placeholder is kept.
    EXPECT_EQ(FillTemplate("%1 %{1|file|files}, 100%", {"3"}, {3}), "3 files, 100%");
    EXPECT_EQ(FillTemplate("%1 %{1|file|files}", {"1"}, {1}), "1 file");
    // The same rule through the whole path from event to line: a file name that looks like
    // placeholders comes out unchanged.
    EXPECT_EQ(LineFor({JobEventKind::PackageCopied, "%1 %2.apk"}), "复制文件%1 %2.apk完成。");
}

// The warnings a user must read are warnings in the window, and the job says them again.
TEST(LineCatalogue, TheWarningsBeforeFlashingAreWarningsRecalledAtTheEnd) {
    for (const auto kind : {JobEventKind::VerifiedBootWarning, JobEventKind::PrivAppWarning}) {
        EXPECT_EQ(LookOf(kind), LineLook::Warning);
        EXPECT_TRUE(IsRecalledAtEnd(kind));
    }
    EXPECT_EQ(LookOf(JobEventKind::JobWarnings), LineLook::Warning);
    EXPECT_EQ(LookOf(JobEventKind::JobRefused), LineLook::Failure);
    // Being worded as a warning is not enough to be repeated at the end; recall is a separate
    // property of the kind.
    EXPECT_FALSE(IsRecalledAtEnd(JobEventKind::OutputCheckWarned));
}

}  // namespace
}  // namespace tolvin
