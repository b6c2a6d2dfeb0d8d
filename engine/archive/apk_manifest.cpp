/*
 * Reads an Android application's compiled binary manifest from a byte span into an ApkManifest, or
 * reports why it could not. The input is a sequence of sized chunks: ReadCompiledManifest starts a
 * ManifestReader, which walks them in order, keeps the string pool and the resource map, and picks
 * facts out of the start elements near the root. Elements refer to strings and attribute ids by
 * index, so the pool and the map must come before the elements that need them. All reads go
 * through the bounds-checked Bytes, and a broken rule throws a Failure that ReadCompiledManifest
 * turns into the returned problem.
 */
#include "engine/archive/apk_manifest.h"

#include <algorithm>
#include <set>
#include <string_view>
#include <utility>

namespace tolvin {

namespace {

// Chunk types of Android's compiled XML (ResourceTypes.h).
constexpr std::uint16_t kXmlChunk = 0x0003;
constexpr std::uint16_t kStringPoolChunk = 0x0001;
constexpr std::uint16_t kResourceMapChunk = 0x0180;
constexpr std::uint16_t kStartElementChunk = 0x0102;
constexpr std::uint16_t kEndElementChunk = 0x0103;

// A bit in the pool's flags word; when it is clear the strings are UTF-16.
constexpr std::uint32_t kUtf8Pool = 0x100;
// Stands for "no string" wherever a pool index is expected, so it has to be tested before a
// lookup, which would reject it as out of range.
constexpr std::uint32_t kNoIndex = 0xFFFFFFFF;

// Typed values.
constexpr std::uint8_t kTypeString = 0x03;
constexpr std::uint8_t kTypeIntDec = 0x10;
constexpr std::uint8_t kTypeIntHex = 0x11;
constexpr std::uint8_t kTypeIntBoolean = 0x12;

// The framework's attribute ids; a compiled manifest names its android: attributes by these,
// whatever its string pool calls them.
constexpr std::uint32_t kAttrName = 0x01010003;
constexpr std::uint32_t kAttrProtectionLevel = 0x01010009;
constexpr std::uint32_t kAttrVersionCode = 0x0101021b;
constexpr std::uint32_t kAttrVersionName = 0x0101021c;
constexpr std::uint32_t kAttrExtractNativeLibs = 0x010104ea;

// protectionLevel bits.
constexpr std::uint32_t kBaseLevelMask = 0xF;
constexpr std::uint32_t kSignatureOrSystem = 3;
constexpr std::uint32_t kPrivilegedFlag = 0x10;

// Bounds on what one manifest may make us keep: framework-res declares about a thousand
// permissions, an application asks for at most a few hundred.
constexpr std::size_t kMostElements = 200'000;
// Applied separately to the requested and to the declared permissions.
constexpr std::size_t kMostNames = 20'000;
// Counted in the pool's own units, bytes or UTF-16 units, so 1024 units of UTF-16 can decode to as
// much as 3072 bytes.
constexpr std::size_t kLongestString = 1024;

// Thrown from any depth of the parse and caught in ReadCompiledManifest; other exceptions, such as
// a failed allocation, pass through to the caller.
struct Failure {
    ManifestProblem Problem;
};

// A non-owning little-endian view: the data behind the span must outlive it. Positions come
// straight from the input, so each read checks its range first and throws Damaged instead of
// reading past the end.
class Bytes {
public:
    explicit Bytes(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

    std::size_t Size() const { return bytes_.size(); }
    bool Holds(std::size_t at, std::size_t length) const {
        // The first comparison keeps the subtraction from wrapping, and at + length is never
        // formed because that sum could overflow.
        return at <= bytes_.size() && length <= bytes_.size() - at;
    }
    std::uint8_t U8(std::size_t at) const {
        Need(at, 1);
        return bytes_[at];
    }
    std::uint16_t U16(std::size_t at) const {
        Need(at, 2);
        return static_cast<std::uint16_t>(bytes_[at] | bytes_[at + 1] << 8);
    }
    std::uint32_t U32(std::size_t at) const {
        Need(at, 4);
        // Widened before shifting: a byte would otherwise promote to signed int, and 0x80 or more
        // shifted by 24 would reach the sign bit.
        return static_cast<std::uint32_t>(bytes_[at]) |
               static_cast<std::uint32_t>(bytes_[at + 1]) << 8 |
               static_cast<std::uint32_t>(bytes_[at + 2]) << 16 |
               static_cast<std::uint32_t>(bytes_[at + 3]) << 24;
    }

private:
    void Need(std::size_t at, std::size_t length) const {
        if (!Holds(at, length)) throw Failure{ManifestProblem::Damaged};
    }
    std::span<const std::uint8_t> bytes_;
};

// Expects a code point up to 0x10FFFF that is not a surrogate; Utf16At ensures both. For example
// 0x20AC takes the three-byte branch and gives E2 82 AC.
void AppendUtf8(std::string& out, std::uint32_t codePoint) {
    if (codePoint < 0x80) {
        out += static_cast<char>(codePoint);
    } else if (codePoint < 0x800) {
        out += static_cast<char>(0xC0 | codePoint >> 6);
        out += static_cast<char>(0x80 | (codePoint & 0x3F));
    } else if (codePoint < 0x10000) {
        out += static_cast<char>(0xE0 | codePoint >> 12);
        out += static_cast<char>(0x80 | (codePoint >> 6 & 0x3F));
        out += static_cast<char>(0x80 | (codePoint & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | codePoint >> 18);
        out += static_cast<char>(0x80 | (codePoint >> 12 & 0x3F));
        out += static_cast<char>(0x80 | (codePoint >> 6 & 0x3F));
        out += static_cast<char>(0x80 | (codePoint & 0x3F));
    }
}

// The string pool, decoded on demand: a manifest refers to few of its strings, and a hostile
// one may refer to one long string many times.
class StringPool {
public:
    // The caller has checked that the chunk lies within the bytes. The pool keeps a reference to
    // the Bytes, so that object must stay in place as long as the pool is used.
    StringPool(const Bytes& bytes, std::size_t chunk, std::size_t chunkSize) : bytes_(bytes) {
        const std::size_t headerSize = bytes.U16(chunk + 2);
        // 28 bytes are the 8-byte chunk header and five 32-bit fields, of which count, flags and
        // the strings' start are read here.
        if (headerSize < 28 || headerSize > chunkSize) throw Failure{ManifestProblem::Damaged};
        count_ = bytes.U32(chunk + 8);
        const std::uint32_t flags = bytes.U32(chunk + 16);
        const std::size_t stringsStart = bytes.U32(chunk + 20);
        utf8_ = (flags & kUtf8Pool) != 0;
        offsets_ = chunk + headerSize;
        // Dividing avoids an overflowing count * 4. With a 100-byte chunk and a 28-byte header, at
        // most 72 / 4 = 18 offsets fit.
        if (count_ > (chunkSize - headerSize) / 4 || stringsStart > chunkSize) {
            throw Failure{ManifestProblem::Damaged};
        }
        // The strings' start counts from the beginning of the chunk, while the offset table begins
        // right after the header.
        strings_ = chunk + stringsStart;
        end_ = chunk + chunkSize;
    }

    std::uint32_t Count() const { return count_; }

    std::string At(std::uint32_t index) const {
        const auto [at, length] = Locate(index);
        // Checked before decoding, so an oversized string is refused without being built.
        if (length > kLongestString) throw Failure{ManifestProblem::TooLarge};
        return utf8_ ? Utf8At(at, length) : Utf16At(at, length);
    }

    // Whether string index is the ASCII text, decoding no more than that text's length: tag and
    // attribute names are compared this way, so a long name costs nothing.
    bool Is(std::uint32_t index, std::string_view text) const {
        const auto [at, length] = Locate(index);
        // Comparing lengths works in both encodings because an ASCII character takes one byte or
        // one UTF-16 unit.
        if (length != text.size()) return false;
        return (utf8_ ? Utf8At(at, length) : Utf16At(at, length)) == text;
    }

private:
    // A length of one unit, or of two when the first has its high bit set.
    std::size_t Utf8Length(std::size_t& at) const {
        if (!InPool(at, 1)) throw Failure{ManifestProblem::Damaged};
        std::size_t length = bytes_.U8(at++);
        if (length & 0x80) {
            if (!InPool(at, 1)) throw Failure{ManifestProblem::Damaged};
            // The low seven bits of the first byte are the high part: 0x81 0x05 gives 1 << 8 | 5 =
            // 261. Because at is a reference, the caller ends up just past the length.
            length = (length & 0x7F) << 8 | bytes_.U8(at++);
        }
        return length;
    }

    // Where string index starts, past its lengths, and how many bytes (UTF-8) or units
    // (UTF-16) it has.
    std::pair<std::size_t, std::size_t> Locate(std::uint32_t index) const {
        if (index >= count_) throw Failure{ManifestProblem::Damaged};
        // The offset is relative to the string data and still unchecked here; the InPool tests
        // that follow reject one that leaves the pool.
        std::size_t at = strings_ + bytes_.U32(offsets_ + std::size_t{index} * 4);
        if (utf8_) {
            Utf8Length(at);  // the length in UTF-16 units, of no use here
            const std::size_t length = Utf8Length(at);
            return {at, length};
        }
        if (!InPool(at, 2)) throw Failure{ManifestProblem::Damaged};
        std::size_t length = bytes_.U16(at);
        at += 2;
        if (length & 0x8000) {
            if (!InPool(at, 2)) throw Failure{ManifestProblem::Damaged};
            // The first unit holds the high 15 bits: 0x8001 then 0x0002 gives 0x10002, or 65538
            // units.
            length = (length & 0x7FFF) << 16 | bytes_.U16(at);
            at += 2;
        }
        return {at, length};
    }

    std::string Utf8At(std::size_t at, std::size_t length) const {
        if (!InPool(at, length)) throw Failure{ManifestProblem::Damaged};
        std::string text;
        for (std::size_t i = 0; i < length; ++i) text += static_cast<char>(bytes_.U8(at + i));
        return text;
    }

    std::string Utf16At(std::size_t at, std::size_t length) const {
        // The length is compared with half the remaining bytes before it is doubled, and the min
        // keeps end_ - at from wrapping when at is past the end.
        if (length > (end_ - std::min(at, end_)) / 2 || !InPool(at, length * 2)) {
            throw Failure{ManifestProblem::Damaged};
        }
        std::string text;
        for (std::size_t i = 0; i < length; ++i) {
            std::uint32_t unit = bytes_.U16(at + i * 2);
            if (unit >= 0xD800 && unit < 0xDC00 && i + 1 < length) {
                const std::uint32_t low = bytes_.U16(at + (i + 1) * 2);
                if (low >= 0xDC00 && low < 0xE000) {
                    // Each half of a surrogate pair carries ten bits: D83D DE00 gives 0x10000 +
                    // (0x3D << 10) + 0x200 = 0x1F600. The extra increment then skips the low half.
                    AppendUtf8(text, 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00));
                    ++i;
                    continue;
                }
            }
            if (unit >= 0xD800 && unit < 0xE000) unit = 0xFFFD;  // a lone surrogate
            AppendUtf8(text, unit);
        }
        return text;
    }

    // Confines a range to the string data, which is stricter than Bytes: a read may not stray into
    // the offset table or the chunks that follow.
    bool InPool(std::size_t at, std::size_t length) const {
        return at >= strings_ && at <= end_ && length <= end_ - at;
    }

    const Bytes& bytes_;
    std::uint32_t count_ = 0;
    bool utf8_ = false;
    std::size_t offsets_ = 0;
    std::size_t strings_ = 0;
    std::size_t end_ = 0;
};

// What Data means depends on Type: a pool index for a string, the value itself for an integer or
// boolean.
struct Attribute {
    std::uint32_t Id = 0;           // the framework's attribute id, 0 for one without
    std::uint32_t Name = kNoIndex;  // the pool's name, for attributes without an id ("package")
    std::uint32_t RawString = kNoIndex;
    std::uint8_t Type = 0;
    std::uint32_t Data = 0;
};

// Good for one Read, which moves the result out. It should not be copied or moved once the pool
// exists, since the pool refers to this object's bytes_.
class ManifestReader {
public:
    explicit ManifestReader(std::span<const std::uint8_t> data) : bytes_(data) {}

    ApkManifest Read() {
        if (!bytes_.Holds(0, 8) || bytes_.U16(0) != kXmlChunk) {
            throw Failure{ManifestProblem::NotCompiledXml};
        }
        const std::size_t headerSize = bytes_.U16(2);
        // Bytes after the declared document size are ignored, and a declared size beyond the real
        // data is cut down to it.
        const std::size_t total = std::min<std::size_t>(bytes_.U32(4), bytes_.Size());
        std::size_t at = headerSize;
        std::size_t elements = 0;
        while (at + 8 <= total) {
            const std::uint16_t type = bytes_.U16(at);
            const std::size_t size = bytes_.U32(at + 4);
            // A size below 8 cannot even cover the chunk header, and a size of 0 would keep the
            // loop on the same chunk forever.
            if (size < 8 || !bytes_.Holds(at, size)) throw Failure{ManifestProblem::Damaged};
            // The first pool stays in force; a later one is skipped like any unknown chunk, so
            // indexes do not change meaning midway.
            if (type == kStringPoolChunk && !pool_) {
                pool_.emplace(bytes_, at, size);
            } else if (type == kResourceMapChunk) {
                ReadResourceMap(at, size);
            } else if (type == kStartElementChunk) {
                if (++elements > kMostElements) throw Failure{ManifestProblem::TooLarge};
                StartElement(at, size);
            } else if (type == kEndElementChunk) {
                // A surplus end element is ignored, because the unsigned depth would wrap below
                // zero.
                if (depth_ > 0) --depth_;
            }
            at += size;
        }
        // A root without a usable package name counts as no manifest too.
        if (!sawManifest_ || manifest_.Package.empty()) throw Failure{ManifestProblem::NoManifest};
        return std::move(manifest_);
    }

private:
    // Entry i of the map is the framework id of the attribute whose name is string i of the pool.
    // A later map replaces the earlier one.
    void ReadResourceMap(std::size_t at, std::size_t size) {
        const std::size_t headerSize = bytes_.U16(at + 2);
        if (headerSize > size) throw Failure{ManifestProblem::Damaged};
        resourceIds_.clear();
        for (std::size_t i = at + headerSize; i + 4 <= at + size; i += 4) {
            resourceIds_.push_back(bytes_.U32(i));
        }
    }

    // An element that needs a string before any pool has been read makes the manifest damaged.
    const StringPool& Pool() const {
        if (!pool_) throw Failure{ManifestProblem::Damaged};
        return *pool_;
    }

    // Decodes the attribute table of a start element. The table's position counts from the
    // extension after the chunk header: with a 16-byte header, a start of 20 and a stride of 20,
    // the attributes lie 36, 56, 76 bytes into the chunk.
    std::vector<Attribute> AttributesOf(std::size_t at, std::size_t size) const {
        const std::size_t headerSize = bytes_.U16(at + 2);
        const std::size_t extension = at + headerSize;
        if (headerSize < 16 || headerSize > size || !bytes_.Holds(extension, 20) ||
            extension + 20 > at + size) {
            throw Failure{ManifestProblem::Damaged};
        }
        const std::size_t first = extension + bytes_.U16(extension + 8);
        const std::size_t stride = bytes_.U16(extension + 10);
        const std::size_t count = bytes_.U16(extension + 12);
        // Each entry is read as 20 bytes, so a smaller stride would overlap them; a larger one is
        // accepted and its extra bytes skipped.
        if (count > 0 && stride < 20) throw Failure{ManifestProblem::Damaged};
        std::vector<Attribute> attributes;
        for (std::size_t i = 0; i < count; ++i) {
            const std::size_t attribute = first + i * stride;
            if (attribute + 20 > at + size) throw Failure{ManifestProblem::Damaged};
            Attribute read;
            const std::uint32_t name = bytes_.U32(attribute + 4);
            // A name index beyond the map leaves Id at 0, and Find then compares such an attribute
            // by its text.
            if (name < resourceIds_.size()) read.Id = resourceIds_[name];
            read.Name = name;
            read.RawString = bytes_.U32(attribute + 8);
            read.Type = bytes_.U8(attribute + 15);
            read.Data = bytes_.U32(attribute + 16);
            attributes.push_back(std::move(read));
        }
        return attributes;
    }

    // The typed string wins over the raw text. A value of another type without raw text, such as a
    // bare resource reference, yields nothing.
    std::optional<std::string> StringOf(const Attribute& attribute) const {
        if (attribute.Type == kTypeString) return Pool().At(attribute.Data);
        if (attribute.RawString != kNoIndex) return Pool().At(attribute.RawString);
        return std::nullopt;
    }

    // Digits held as a string do not count as a number, nor does a resource reference.
    static std::optional<std::uint32_t> NumberOf(const Attribute& attribute) {
        if (attribute.Type == kTypeIntDec || attribute.Type == kTypeIntHex ||
            attribute.Type == kTypeIntBoolean) {
            return attribute.Data;
        }
        return std::nullopt;
    }

    // With a nonzero id the name is ignored; with id 0 only attributes without a framework id are
    // compared by name, so an android: attribute whose pool name is "package" cannot pass for the
    // real one. The first match wins. The result points into the vector, which must outlive it.
    const Attribute* Find(const std::vector<Attribute>& attributes, std::uint32_t id,
                          std::string_view name) const {
        for (const auto& attribute : attributes) {
            const bool matches = id != 0 ? attribute.Id == id
                                         : attribute.Id == 0 && attribute.Name != kNoIndex &&
                                               Pool().Is(attribute.Name, name);
            if (matches) return &attribute;
        }
        return nullptr;
    }

    // Depth counts the element being opened, so the root is at 1 and its children at 2. Deeper
    // elements only change the depth, which keeps a nested tag of the same name from being taken
    // for a top-level one.
    void StartElement(std::size_t at, std::size_t size) {
        ++depth_;
        const std::size_t headerSize = bytes_.U16(at + 2);
        if (!bytes_.Holds(at + headerSize, 8)) throw Failure{ManifestProblem::Damaged};
        const std::uint32_t nameIndex = bytes_.U32(at + headerSize + 4);
        const auto is = [&](std::string_view tag) {
            return nameIndex != kNoIndex && Pool().Is(nameIndex, tag);
        };
        if (depth_ == 1 && !sawManifest_ && is("manifest")) {
            sawManifest_ = true;
            ReadManifestElement(AttributesOf(at, size));
        } else if (depth_ == 2 && sawManifest_) {
            // Both tags feed one list, without a record of which tag a name came from.
            if (is("uses-permission") || is("uses-permission-sdk-23")) {
                AddUsedPermission(AttributesOf(at, size));
            } else if (is("application")) {
                const auto attributes = AttributesOf(at, size);
                const Attribute* extract = Find(attributes, kAttrExtractNativeLibs, {});
                // A missing or non-numeric value leaves the field as it was. Any nonzero number
                // means true, since compiled booleans usually store true as 0xFFFFFFFF.
                if (extract && NumberOf(*extract))
                    manifest_.ExtractNativeLibs = *NumberOf(*extract) != 0;
            } else if (is("permission")) {
                AddDeclaredPermission(AttributesOf(at, size));
            }
        }
    }

    void ReadManifestElement(const std::vector<Attribute>& attributes) {
        if (const Attribute* package = Find(attributes, 0, "package")) {
            manifest_.Package = StringOf(*package).value_or("");
        }
        if (const Attribute* code = Find(attributes, kAttrVersionCode, {});
            code && NumberOf(*code)) {
            manifest_.VersionCode = *NumberOf(*code);
        }
        if (const Attribute* name = Find(attributes, kAttrVersionName, {})) {
            manifest_.VersionName = StringOf(*name).value_or("");
        }
    }

    void AddUsedPermission(const std::vector<Attribute>& attributes) {
        const Attribute* name = Find(attributes, kAttrName, {});
        const auto text = name ? StringOf(*name) : std::nullopt;
        // The set drops repeats while the vector keeps the order of first appearance; repeats
        // therefore do not count towards the limit.
        if (!text || text->empty() || !usedNames_.insert(*text).second) return;
        if (manifest_.UsesPermissions.size() >= kMostNames)
            throw Failure{ManifestProblem::TooLarge};
        manifest_.UsesPermissions.push_back(*text);
    }

    // Unlike requested permissions, repeated declarations are all kept. A missing or non-numeric
    // level is stored as 0, Android's normal level.
    void AddDeclaredPermission(const std::vector<Attribute>& attributes) {
        const Attribute* name = Find(attributes, kAttrName, {});
        const auto text = name ? StringOf(*name) : std::nullopt;
        if (!text || text->empty()) return;
        if (manifest_.Permissions.size() >= kMostNames) throw Failure{ManifestProblem::TooLarge};
        const Attribute* level = Find(attributes, kAttrProtectionLevel, {});
        manifest_.Permissions.push_back(
            DeclaredPermission{*text, level ? NumberOf(*level).value_or(0) : 0});
    }

    // Declared before pool_, which refers to it, so it is destroyed after the pool.
    Bytes bytes_;
    std::optional<StringPool> pool_;
    std::vector<std::uint32_t> resourceIds_;
    std::set<std::string> usedNames_;
    ApkManifest manifest_;
    std::size_t depth_ = 0;
    bool sawManifest_ = false;
};

}  // namespace

// Either the flag or the old combined base level is enough: 0x12 passes by its flag, 0x3 by its
// base level, and 0x2, plain signature, does not pass.
bool DeclaredPermission::Privileged() const {
    return (ProtectionLevel & kPrivilegedFlag) != 0 ||
           (ProtectionLevel & kBaseLevelMask) == kSignatureOrSystem;
}

// Gives either a manifest or a problem: after a failure the manifest is empty, and nothing
// gathered before it is returned.
ManifestReading ReadCompiledManifest(std::span<const std::uint8_t> bytes) {
    try {
        return ManifestReading{ManifestReader(bytes).Read(), {}};
    } catch (const Failure& failure) {
        return ManifestReading{std::nullopt, failure.Problem};
    }
}

}  // namespace tolvin
