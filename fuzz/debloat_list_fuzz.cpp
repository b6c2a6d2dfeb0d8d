// Removal lists are written by hand and passed around: any bytes must parse without a fault,
// whatever parses must plan against a listing, and a list written from the parsed entries must
// read back as the same entries.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "engine/archive/rom_contents.h"
#include "engine/rom/debloat_list.h"
#include "engine/rom/protected_apps.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto list = tolvin::ParseDebloatList(text);
    tolvin::RomContents listing;
    for (const auto& line : tolvin::ReadListLines(text)) {
        listing.Add({.Path = line.Text});
        listing.Add({.Path = line.Text + "/inner.odex"});
        (void)tolvin::IsProtectedApplication(line.Text);
    }
    const auto plan = tolvin::PlanListRemovals(listing, list.Entries);
    if (plan.Remove.size() > listing.Files().size()) std::abort();
    const auto written = tolvin::FormatDebloatList(list.Entries);
    if (!written || tolvin::ParseDebloatList(*written).Entries != list.Entries) std::abort();
    return 0;
}
