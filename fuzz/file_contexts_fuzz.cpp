// A system image's plat_file_contexts comes from the ROM: any bytes must parse without a
// fault, and every lookup must end, within PCRE2's limits, in either a label or the pattern
// that stood in the way, never in a hang, a crash or a label from nowhere.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "engine/image/file_contexts.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using tolvin::block::FileContexts;
    using tolvin::block::FileKind;
    using tolvin::block::LabelError;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const FileContexts contexts = FileContexts::Parse(text);
    static const char* const kPaths[] = {
        "/system",
        "/system/app/Maps",
        "/system/app/Maps/Maps.apk",
        "/system/priv-app/Wallet/Wallet.apk",
        "/system/lib/libmaps.so",
        "/app/Zoo/Zoo.apk",
        "",
    };
    for (const char* path : kPaths) {
        for (const FileKind kind : {FileKind::File, FileKind::Folder}) {
            const auto lookup = contexts.LabelFor(path, kind);
            if (lookup.Ok() && lookup.Label != tolvin::block::kDefaultSystemLabel &&
                (lookup.Label.empty() || text.find(lookup.Label) == std::string_view::npos)) {
                std::abort();
            }
            if (!lookup.Ok() && (lookup.Error == LabelError::Stopped || lookup.Pattern.empty() ||
                                 text.find(lookup.Pattern) == std::string_view::npos)) {
                std::abort();
            }
        }
    }
    return 0;
}
