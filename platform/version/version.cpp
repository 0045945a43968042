/*
 * Reads the version resource that the build embeds in an ELF section of a program file, and finds
 * the running program and its state folder. readVersionResource opens the file through FilePieces,
 * which loads only the byte ranges asked for. ElfSections walks the section header table to the
 * named section's bytes, and decode parses them by the layout in versionformat.h into a
 * VersionResource. versionstring and fileversiontext turn that into display text, with a fixed
 * fallback when the resource is missing or malformed. programFilePath, programFolder and
 * stateFolder resolve paths through /proc/self/exe and the optional state link.
 */
#include "platform/version/version.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <system_error>

#include "platform/version/versionformat.h"

namespace {

// Reads little- or big-endian numbers from a byte buffer; every read is bounds-checked and
// a failed one marks the reader bad, so callers check once at the end of a block.
class ByteReader {
  public:
    ByteReader(std::string_view bytes, bool bigEndian) : bytes_(bytes), bigEndian_(bigEndian) {}

    // Reads size bytes at pos as one unsigned number, most significant byte first: from the start
    // when big-endian, from the end when little-endian. For example, bytes 01 02 give 0x0102
    // big-endian and 0x0201 little-endian. The bounds test subtracts instead of adding, so pos +
    // size cannot overflow.
    uint64_t number(std::size_t pos, int size) {
        if (pos > bytes_.size() || bytes_.size() - pos < static_cast<std::size_t>(size)) {
            bad_ = true;
            return 0;
        }
        uint64_t value = 0;
        for (int i = 0; i < size; ++i) {
            const auto b =
                static_cast<unsigned char>(bytes_[pos + (bigEndian_ ? i : size - 1 - i)]);
            value = (value << 8) | b;
        }
        return value;
    }
    // Gives a view into the buffer, valid only while the bytes it was built on live; an
    // out-of-range request marks the reader bad and gives an empty view.
    std::string_view text(std::size_t pos, std::size_t size) {
        if (pos > bytes_.size() || bytes_.size() - pos < size) {
            bad_ = true;
            return {};
        }
        return bytes_.substr(pos, size);
    }
    bool bad() const { return bad_; }

  private:
    std::string_view bytes_;
    bool bigEndian_;
    bool bad_ = false;
};

struct SectionHeader {
    uint32_t name = 0;
    uint32_t type = 0;
    uint64_t offset = 0;
    uint64_t size = 0;
    uint32_t link = 0;
};

constexpr uint32_t kNoBits = 8;              // SHT_NOBITS: the section has no bytes in the file
constexpr uint32_t kExtendedIndex = 0xFFFF;  // SHN_XINDEX
constexpr uint64_t kMaxRead = 64u << 20;     // no honest header table or name table is larger

// Reads pieces of a file by offset, so only the headers and one section are loaded.
class FilePieces {
  public:
    // The size is measured once here, and read rejects any range past it. A failed tellg (-1) is
    // clamped to 0, so every later read fails.
    explicit FilePieces(const std::string& file) : in_(file, std::ios::binary) {
        if (in_) {
            in_.seekg(0, std::ios::end);
            size_ = static_cast<uint64_t>(std::max<std::streamoff>(in_.tellg(), 0));
        }
    }
    bool isOpen() const { return static_cast<bool>(in_); }

    // Ranges beyond the measured size or above kMaxRead are refused before allocating, so a size
    // field in the file can never make this allocate more than 64 MiB. A short read also gives
    // nullopt.
    std::optional<std::string> read(uint64_t offset, uint64_t size) {
        if (offset > size_ || size > size_ - offset || size > kMaxRead) return std::nullopt;
        std::string bytes(static_cast<std::size_t>(size), '\0');
        in_.seekg(static_cast<std::streamoff>(offset));
        in_.read(bytes.data(), static_cast<std::streamsize>(size));
        if (!in_) return std::nullopt;
        return bytes;
    }

  private:
    std::ifstream in_;
    uint64_t size_ = 0;
};

// Finds a section by name through the ELF section header table (32 or 64 bit, either byte
// order). Every offset and size taken from the file is checked before use.
class ElfSections {
  public:
    explicit ElfSections(FilePieces& file) : file_(file) {}

    std::optional<std::string> find(std::string_view wanted) {
        // By the ELF standard, the first six bytes hold the magic, the class (1 for 32-bit, 2 for
        // 64-bit) and the data encoding (1 for little-endian, 2 for big-endian).
        const std::optional<std::string> ident = file_.read(0, 6);
        if (!ident || ident->compare(0, 4,
                                     "\x7F"
                                     "ELF") != 0)
            return std::nullopt;
        const char elfClass = (*ident)[4];
        const char data = (*ident)[5];
        if ((elfClass != 1 && elfClass != 2) || (data != 1 && data != 2)) return std::nullopt;
        wide_ = elfClass == 2;
        bigEndian_ = data == 2;

        const std::optional<std::string> elfHeader = file_.read(0, wide_ ? 64 : 52);
        if (!elfHeader) return std::nullopt;
        ByteReader in(*elfHeader, bigEndian_);
        // e_shoff, e_shentsize, e_shnum and e_shstrndx sit at these ELF header offsets; they are
        // shifted in the 64-bit layout by the wider address fields before them.
        const uint64_t tableOffset = in.number(wide_ ? 0x28 : 0x20, wide_ ? 8 : 4);
        entrySize_ = in.number(wide_ ? 0x3A : 0x2E, 2);
        uint64_t count = in.number(wide_ ? 0x3C : 0x30, 2);
        uint64_t namesIndex = in.number(wide_ ? 0x3E : 0x32, 2);
        // An entry smaller than the standard section header (64 or 40 bytes) would make parse read
        // into the next entry, so it is refused. A larger entry is accepted and its extra bytes
        // are skipped.
        if (in.bad() || tableOffset == 0 || entrySize_ < (wide_ ? 64u : 40u)) return std::nullopt;

        // With very many sections the real count and name table index live in section 0.
        const std::optional<SectionHeader> first = header(tableOffset);
        if (!first) return std::nullopt;
        if (count == 0) count = first->size;
        if (namesIndex == kExtendedIndex) namesIndex = first->link;
        // namesIndex must name an existing section, and count * entrySize_ must stay within
        // kMaxRead. Dividing instead of multiplying keeps the test itself from overflowing.
        if (namesIndex >= count || count > kMaxRead / entrySize_) return std::nullopt;

        const std::optional<std::string> table = file_.read(tableOffset, count * entrySize_);
        if (!table) return std::nullopt;
        ByteReader headers(*table, bigEndian_);
        // The namesIndex < count test above keeps this entry inside the loaded table.
        const SectionHeader names = parse(headers, namesIndex * entrySize_);
        const std::optional<std::string> nameTable = file_.read(names.offset, names.size);
        if (!nameTable) return std::nullopt;
        for (uint64_t i = 0; i < count; ++i) {
            const SectionHeader h = parse(headers, i * entrySize_);
            // SHT_NOBITS sections are skipped because their offset and size describe no bytes in
            // the file. The first section with the wanted name wins, and its read still goes
            // through the size checks of FilePieces.
            if (h.type != kNoBits && nameAt(*nameTable, h.name) == wanted) {
                return file_.read(h.offset, h.size);
            }
        }
        return std::nullopt;
    }

  private:
    // Reads one entry straight from the file. It is used for section 0, before the real count is
    // known and the whole table can be loaded.
    std::optional<SectionHeader> header(uint64_t at) {
        const std::optional<std::string> bytes = file_.read(at, entrySize_);
        if (!bytes) return std::nullopt;
        ByteReader in(*bytes, bigEndian_);
        return parse(in, 0);
    }

    // Offsets follow the ELF section header layout of the class: sh_offset and sh_size are
    // address-sized, while sh_name, sh_type and sh_link are 32-bit in both layouts.
    SectionHeader parse(ByteReader& in, uint64_t at) const {
        const auto pos = static_cast<std::size_t>(at);
        const int word = wide_ ? 8 : 4;
        SectionHeader h;
        h.name = static_cast<uint32_t>(in.number(pos, 4));
        h.type = static_cast<uint32_t>(in.number(pos + 4, 4));
        h.offset = in.number(pos + (wide_ ? 0x18 : 0x10), word);
        h.size = in.number(pos + (wide_ ? 0x20 : 0x14), word);
        h.link = static_cast<uint32_t>(in.number(pos + (wide_ ? 0x28 : 0x18), 4));
        return h;
    }

    // A name runs from offset to the next NUL or to the table's end; an offset outside the table
    // gives an empty name.
    static std::string_view nameAt(std::string_view table, uint32_t offset) {
        if (offset >= table.size()) return {};
        const std::string_view rest = table.substr(offset);
        return rest.substr(0, rest.find('\0'));
    }

    FilePieces& file_;
    bool wide_ = true;
    bool bigEndian_ = false;
    uint64_t entrySize_ = 0;
};

// Parses by the little-endian layout of versionformat.h. next and nextText advance pos even after
// a failed read, but that read marks the reader bad, so the loops stop and the result is nullopt.
// Bytes after the last table are ignored.
std::optional<VersionResource> decode(std::string_view blob) {
    using skrversion::kMagic;
    if (blob.substr(0, kMagic.size()) != kMagic) return std::nullopt;
    ByteReader in(blob, false);
    std::size_t pos = kMagic.size();
    auto next = [&](int size) {
        const uint64_t value = in.number(pos, size);
        pos += static_cast<std::size_t>(size);
        return value;
    };
    auto nextText = [&] {
        const auto length = static_cast<std::size_t>(next(2));
        const std::string_view text = in.text(pos, length);
        pos += length;
        return std::string(text);
    };

    VersionResource resource;
    // A different signature only clears hasFixedInfo; the four version words are still read, so
    // the later fields stay aligned.
    resource.hasFixedInfo = next(4) == skrversion::kFixedInfoSignature;
    resource.fileVersionMS = static_cast<uint32_t>(next(4));
    resource.fileVersionLS = static_cast<uint32_t>(next(4));
    resource.productVersionMS = static_cast<uint32_t>(next(4));
    resource.productVersionLS = static_cast<uint32_t>(next(4));
    // Counts are 16-bit, so there are at most 65535 tables and 65535 strings per table, and each
    // must find its bytes in the blob.
    const auto tables = next(2);
    for (uint64_t t = 0; t < tables && !in.bad(); ++t) {
        VersionStringTable& table = resource.stringTables.emplace_back();
        table.language = static_cast<uint16_t>(next(2));
        table.codepage = static_cast<uint16_t>(next(2));
        const auto strings = next(2);
        for (uint64_t s = 0; s < strings && !in.bad(); ++s) {
            std::string key = nextText();
            std::string value = nextText();
            table.strings.emplace_back(std::move(key), std::move(value));
        }
    }
    if (in.bad()) return std::nullopt;
    return resource;
}

}  // namespace

// Goes through the tables in order, skipping those of another language or code page, and returns
// the first value whose key matches.
std::optional<std::string> VersionResource::queryValue(uint16_t language, uint16_t codepage,
                                                       std::string_view key) const {
    for (const VersionStringTable& table : stringTables) {
        if (table.language != language || table.codepage != codepage) continue;
        for (const auto& [name, value] : table.strings) {
            if (name == key) return value;
        }
    }
    return std::nullopt;
}

std::string programFilePath() {
    std::string path(4096, '\0');
    // readlink writes no terminating NUL and returns the byte count, so the buffer is cut to n; a
    // failure throws with errno.
    const ssize_t n = ::readlink("/proc/self/exe", path.data(), path.size());
    if (n < 0) throw std::system_error(errno, std::generic_category(), "cannot find program file");
    path.resize(static_cast<std::size_t>(n));
    return path;
}

std::string programFolder() {
    const std::string path = programFilePath();
    const auto slash = path.rfind('/');
    // For example, /opt/skr/bin/prog gives /opt/skr/bin and /prog gives /; a path without any
    // slash also gives /.
    return slash == 0 || slash == std::string::npos ? "/" : path.substr(0, slash);
}

std::string stateFolder(const std::string& programFolder) {
    // Avoids a double slash for the root: / gives /state, and /opt/skr gives /opt/skr/state.
    const std::string link = (programFolder == "/" ? "" : programFolder) + "/" + stateLinkName;
    struct stat linkInfo {};
    struct stat target {};
    // lstat checks that the entry itself is a symlink, and stat that its target is a folder. A
    // plain folder named state, a dangling link or a link to a file all leave the program folder
    // in use.
    if (::lstat(link.c_str(), &linkInfo) != 0 || !S_ISLNK(linkInfo.st_mode)) return programFolder;
    if (::stat(link.c_str(), &target) != 0 || !S_ISDIR(target.st_mode)) return programFolder;
    // The folder's own name: systemd's paths and the messages name the real place.
    std::unique_ptr<char, decltype(&std::free)> real(::realpath(link.c_str(), nullptr), &std::free);
    // When realpath fails, the program folder is used rather than the unresolved link.
    return real ? std::string(real.get()) : programFolder;
}

std::optional<VersionResource> readVersionResource(const std::string& file) {
    FilePieces pieces(file);
    if (!pieces.isOpen()) return std::nullopt;
    const std::optional<std::string> section = ElfSections(pieces).find(skrversion::kSectionName);
    if (!section) return std::nullopt;
    return decode(*section);
}

std::string versionstring(const std::string& programFile) {
    const std::optional<VersionResource> resource = readVersionResource(programFile);
    // hasFixedInfo is false when the signature did not match, and then the numbers are not shown.
    if (!resource || !resource->hasFixedInfo) return "Keine Versionsinformationen";
    // For example, fileVersionMS 0x00010002 and fileVersionLS 0x0003019C give 1.2.3.412.
    return std::to_string(resource->fileVersionMS >> 16) + "." +
           std::to_string(resource->fileVersionMS & 0xFFFF) + "." +
           std::to_string(resource->fileVersionLS >> 16) + "." +
           std::to_string(resource->fileVersionLS & 0xFFFF);
}

std::string versionstring() { return versionstring(programFilePath()); }

std::string fileversiontext(const std::string& programFile) {
    constexpr uint16_t german = 0x0407;
    constexpr uint16_t windows1252 = 0x04E4;
    const std::optional<VersionResource> resource = readVersionResource(programFile);
    if (!resource) return "1.0";
    // Any failure gives 1.0: an unreadable resource, no German Windows-1252 table, or no
    // FileVersion key in it.
    return resource->queryValue(german, windows1252, "FileVersion").value_or("1.0");
}
