/*
 * Reads, edits and writes back an INI-style configuration file kept as ordered sections of
 * entries. The constructor reads the whole file, picks the encoding from a leading byte order mark
 * (otherwise it uses cp1252ToUtf8), and parses the resulting UTF-8 text. Sections are found
 * through index_, which maps case-folded names to positions in sections_ and must be shifted or
 * rebuilt whenever sections_ changes. Edits go through changeSection and eraseSection, which
 * record undo entries for rollback(), and updateFile serialises everything and replaces the file
 * in its original encoding.
 */
#include "fileutil/inifile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <system_error>
#include <utility>

#include "fileutil/fileio.h"
#include "platform/codepage/codepage.h"

namespace {

const std::string kUtf8Bom = "\xEF\xBB\xBF";
const std::string kUtf16leBom = "\xFF\xFE";
const std::string kUtf16beBom = "\xFE\xFF";

// Space and every control byte count as blanks; UTF-8 bytes, all at least 0x80, are never trimmed.
bool isTrimmed(char c) { return static_cast<unsigned char>(c) <= 32; }

std::string trim(std::string_view s) {
    std::size_t begin = 0;
    std::size_t end = s.size();
    while (begin < end && isTrimmed(s[begin])) ++begin;
    while (end > begin && isTrimmed(s[end - 1])) --end;
    return std::string(s.substr(begin, end - begin));
}

// CR LF, a lone CR and a lone LF each end a line: a, CR LF, LF, b gives a, an empty line and b,
// and a final break adds no empty line.
std::vector<std::string_view> splitLines(std::string_view text) {
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\r' && text[i] != '\n') continue;
        lines.push_back(text.substr(start, i - start));
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
        start = i + 1;
    }
    if (start < text.size()) lines.push_back(text.substr(start));
    return lines;
}

// The case-folded name in UTF-8. Section names are mostly short ASCII numbers, which stay
// inside the string itself: no allocation per lookup, no pointer to follow per comparison.
std::string folded(const std::string& name) {
    std::string key;
    key.reserve(name.size());
    const bool ascii = std::all_of(name.begin(), name.end(),
                                   [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    if (ascii) {
        for (char c : name) key += static_cast<char>(foldCase(static_cast<unsigned char>(c)));
        return key;
    }
    for (char32_t c : utf8ToUtf32(name)) appendUtf8(key, foldCase(c));
    return key;
}

bool startsWith(std::string_view s, std::string_view prefix) {
    return s.substr(0, prefix.size()) == prefix;
}

std::system_error fileError(int err, const std::string& what, const std::string& path) {
    return std::system_error(err, std::generic_category(), what + " " + path);
}

std::string readWholeFile(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        // A missing file reads as empty text, giving no sections, and updateFile writes it fresh.
        if (errno == ENOENT) return {};
        throw fileError(errno, "cannot read configuration file", path);
    }
    std::string content;
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            // errno is saved first because close may overwrite it.
            const int err = errno;
            ::close(fd);
            throw fileError(err, "cannot read configuration file", path);
        }
        if (n == 0) break;
        content.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return content;
}

// A line break inside a name or value would split its line and corrupt the file.
std::string withoutLineBreaks(std::string text) {
    for (char& c : text) {
        // Each CR or LF becomes a space, so a, LF, b is stored as "a b".
        if (c == '\r' || c == '\n') c = ' ';
    }
    return text;
}

void replaceAtomically(const std::string& path, std::string_view bytes) {
    try {
        replacefile(path, bytes);
    } catch (const std::system_error& error) {
        throw fileError(error.code().value(), "cannot replace configuration file", path);
    }
}

}  // namespace

IniFile::IniFile(std::string path) : path_(std::move(path)) {
    const std::string bytes = readWholeFile(path_);
    // The marks are checked in this order; each mark is stripped before parsing and its encoding
    // is kept for updateFile.
    if (startsWith(bytes, kUtf8Bom)) {
        encoding_ = Encoding::utf8;
        parse(bytes.substr(kUtf8Bom.size()));
    } else if (startsWith(bytes, kUtf16leBom)) {
        encoding_ = Encoding::utf16le;
        parse(utf16leToUtf8(std::string_view(bytes).substr(2)));
    } else if (startsWith(bytes, kUtf16beBom)) {
        encoding_ = Encoding::utf16be;
        parse(utf16beToUtf8(std::string_view(bytes).substr(2)));
    } else {
        parse(cp1252ToUtf8(bytes));
    }
}

void IniFile::parse(const std::string& utf8) {
    Section* current = nullptr;
    for (std::string_view rawLine : splitLines(utf8)) {
        const std::string line = trim(rawLine);
        // Blank lines and lines starting with ';' are dropped, so text() writes no comments back.
        if (line.empty() || line[0] == ';') continue;
        // A bracketed header whose name matches an existing section case-insensitively continues
        // that section, so its entries are appended there and no duplicate is made.
        if (line.front() == '[' && line.back() == ']' && line.size() >= 2) {
            const std::string name = trim(std::string_view(line).substr(1, line.size() - 2));
            current = findSection(name);
            if (!current) {
                index_.emplace(folded(name), sections_.size());
                current = &sections_.emplace_back(Section{name, {}});
            }
            continue;
        }
        // Lines before the first section header belong to no section and are dropped.
        if (!current) continue;
        const auto eq = rawLine.find('=');
        if (eq == std::string_view::npos) {
            // A line without '=' is kept as a keyless entry holding the trimmed line.
            current->entries.push_back(Entry{line, {}, {}, true});
            continue;
        }
        const std::string_view raw = rawLine.substr(eq + 1);
        // The line is split at the first '=' of the untrimmed line: "  Port = 80 " gives key
        // "Port", value "80" and raw " 80 ", and any later '=' stays in the value.
        current->entries.push_back(Entry{trim(rawLine.substr(0, eq)), trim(raw), std::string(raw)});
    }
}

const IniFile::Section* IniFile::findSection(const std::string& name) const {
    const auto found = index_.find(folded(name));
    return found == index_.end() ? nullptr : &sections_[found->second];
}

IniFile::Section* IniFile::findSection(const std::string& name) {
    // Reuses the const lookup; *this is non-const here, so the returned section may be modified.
    return const_cast<Section*>(std::as_const(*this).findSection(name));
}

const IniFile::Entry* IniFile::findEntry(const std::string& section, const std::string& key) const {
    const Section* s = findSection(section);
    if (!s) return nullptr;
    for (const Entry& entry : s->entries) {
        // Keyless lines never match, and when a key appears twice the first one wins.
        if (!entry.keyless && equalsIgnoreCase(entry.key, key)) return &entry;
    }
    return nullptr;
}

bool IniFile::sectionExists(const std::string& section) const {
    return findSection(section) != nullptr;
}

bool IniFile::valueExists(const std::string& section, const std::string& key) const {
    return findEntry(section, key) != nullptr;
}

std::vector<std::string> IniFile::sectionNames() const {
    std::vector<std::string> names;
    for (const Section& section : sections_) names.push_back(section.name);
    return names;
}

std::vector<std::string> IniFile::keyNames(const std::string& section) const {
    std::vector<std::string> names;
    if (const Section* s = findSection(section)) {
        for (const Entry& entry : s->entries)
            if (!entry.keyless) names.push_back(entry.key);
    }
    return names;
}

std::string IniFile::readString(const std::string& section, const std::string& key,
                                const std::string& def) const {
    const Entry* entry = findEntry(section, key);
    return entry ? entry->value : def;
}

std::string IniFile::readRawString(const std::string& section, const std::string& key,
                                   const std::string& def) const {
    const Entry* entry = findEntry(section, key);
    return entry ? entry->raw : def;
}

int32_t IniFile::readInteger(const std::string& section, const std::string& key,
                             int32_t def) const {
    const Entry* entry = findEntry(section, key);
    if (!entry) return def;
    std::string_view text = entry->value;
    const char* end = text.data() + text.size();
    if (startsWith(text, "0x") || startsWith(text, "0X")) {
        // Up to eight hexadecimal digits make the 32-bit pattern: 0xFFFFFFFF is -1.
        uint32_t bits = 0;
        const auto [ptr, ec] = std::from_chars(text.data() + 2, end, bits, 16);
        // A bare "0x", a non-digit, or more than eight significant digits (out of range for
        // uint32_t) gives def.
        if (text.size() == 2 || ec != std::errc() || ptr != end) return def;
        return static_cast<int32_t>(bits);
    }
    // An optional plus is dropped and from_chars handles a minus itself; "12abc" stops early and
    // "3000000000" overflows, and both give def.
    if (startsWith(text, "+")) text.remove_prefix(1);
    int32_t value = 0;
    const auto [ptr, ec] = std::from_chars(text.data(), end, value, 10);
    if (text.empty() || ec != std::errc() || ptr != end) return def;
    return value;
}

void IniFile::writeString(const std::string& sectionName, const std::string& keyName,
                          const std::string& text) {
    const std::string section = withoutLineBreaks(sectionName);
    const std::string key = withoutLineBreaks(keyName);
    const std::string value = withoutLineBreaks(text);
    Section* s = &changeSection(section);
    for (Entry& entry : s->entries) {
        // Only the first matching key is changed; a new key is appended at the section's end.
        if (!entry.keyless && equalsIgnoreCase(entry.key, key)) {
            entry.value = trim(value);
            entry.raw = value;
            return;
        }
    }
    s->entries.push_back(Entry{key, trim(value), value});
}

void IniFile::writeInteger(const std::string& section, const std::string& key, int32_t value) {
    writeString(section, key, std::to_string(value));
}

IniFile::Section& IniFile::changeSection(const std::string& name) {
    const auto found = index_.find(folded(name));
    if (found != index_.end()) {
        rememberChanged(found->second);
        return sections_[found->second];
    }
    // A new section is recorded by its position at the end, so rollback erases it there.
    undo_.remember({Undo::Kind::added, sections_.size(), {}});
    index_.emplace(folded(name), sections_.size());
    return sections_.emplace_back(Section{name, {}});
}

// Writing a tenant changes its section once per key; the state before the first of these
// changes in a row is all a rollback needs, so the section is copied only then.
void IniFile::rememberChanged(std::size_t at) {
    if (!undo_.marked()) return;
    const Undo* latest = undo_.latest();
    // A copy already recorded for this section, or its addition as the latest record, already
    // restores it: after mark(), writing three keys to one section records one copy.
    if (latest && latest->at == at && latest->kind != Undo::Kind::erased) return;
    undo_.remember({Undo::Kind::changed, at, sections_[at]});
}

void IniFile::eraseSection(const std::string& section) {
    const auto found = index_.find(folded(section));
    if (found == index_.end()) return;
    const std::size_t at = found->second;
    undo_.remember({Undo::Kind::erased, at, sections_[at]});
    sections_.erase(sections_.begin() + static_cast<std::ptrdiff_t>(at));
    index_.erase(found);
    // Usually the last section (the last tenant), which moves no other.
    if (at == sections_.size()) return;
    // Later sections moved down one place, so their positions drop by one to keep index_ in step
    // with sections_.
    for (auto& [name, position] : index_) {
        if (position > at) --position;
    }
}

void IniFile::mark() { undo_.mark(); }

void IniFile::rollback() {
    undo_.rollback([this](Undo& undo) {
        // A changed record puts back the saved copy, an added one removes the section, and an
        // erased one reinserts it at its old position.
        const auto at = sections_.begin() + static_cast<std::ptrdiff_t>(undo.at);
        switch (undo.kind) {
            case Undo::Kind::changed:
                *at = std::move(undo.before);
                break;
            case Undo::Kind::added:
                sections_.erase(at);
                break;
            case Undo::Kind::erased:
                sections_.insert(at, std::move(undo.before));
                break;
        }
    });
    // Positions changed during the rollback, so index_ is rebuilt from scratch.
    reindex();
}

void IniFile::reindex() {
    index_.clear();
    for (std::size_t i = 0; i < sections_.size(); ++i) index_.emplace(folded(sections_[i].name), i);
}

std::string IniFile::text() const {
    std::string out;
    for (const Section& section : sections_) {
        // Every line ends in CR LF, and each section is followed by an empty line.
        out += "[" + section.name + "]\r\n";
        for (const Entry& entry : section.entries) out += serialised(entry) + "\r\n";
        out += "\r\n";
    }
    return out;
}

// Values go out trimmed, as they read back; only a stored password keeps every character,
// since blanks and control characters at its ends are part of it.
std::string IniFile::serialised(const Entry& entry) {
    if (entry.keyless) return entry.key;
    return entry.key + "=" + (equalsIgnoreCase(entry.key, "PW") ? entry.raw : entry.value);
}

void IniFile::updateFile() {
    const std::string content = text();
    switch (encoding_) {
        case Encoding::utf8:
            replaceAtomically(path_, kUtf8Bom + content);
            break;
        case Encoding::utf16le:
            replaceAtomically(path_, kUtf16leBom + utf8ToUtf16le(content));
            break;
        case Encoding::utf16be:
            replaceAtomically(path_, kUtf16beBom + utf8ToUtf16be(content));
            break;
        case Encoding::cp1252:
            // A cp1252 file is written without a mark, while the three marked encodings get theirs
            // back.
            replaceAtomically(path_, utf8ToCp1252(content));
            break;
    }
}
