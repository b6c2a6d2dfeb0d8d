/*
 * Takes paths and archive entry names apart by plain text search, without touching the disk.
 */
#include "engine/path_rules.h"

namespace tolvin {

std::string FileNamePart(std::string_view path) {
    auto slash = path.rfind(kSeparator);
    return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

std::string FolderPart(std::string_view path) {
    auto slash = path.rfind(kSeparator);
    return slash == std::string_view::npos ? std::string() : std::string(path.substr(0, slash + 1));
}

std::string ExtensionOf(std::string_view path) {
    auto dot = path.rfind('.');
    if (dot == std::string_view::npos) return {};
    auto tail = path.substr(dot);
    // A dot inside a folder name is no extension: "a.b/file" gives an empty result, as does "v1.
    // final".
    if (tail.find(kSeparator) != std::string_view::npos ||
        tail.find(' ') != std::string_view::npos) {
        return {};
    }
    return std::string(tail);
}

std::string LowerAscii(std::string_view text) {
    std::string lower(text);
    for (char& c : lower) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return lower;
}

std::string CompanionEntry(std::string_view entry) {
    auto extension = ExtensionOf(entry);
    // Cuts by the length ExtensionOf reports, so "app/Net.apk" becomes "app/Net.odex", and an
    // entry without an extension just gains ".odex".
    std::string companion(entry.substr(0, entry.size() - extension.size()));
    return companion + ".odex";
}

}  // namespace tolvin
