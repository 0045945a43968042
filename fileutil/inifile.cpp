#include "fileutil/inifile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <system_error>
#include <utility>

#include "platform/codepage/codepage.h"

namespace {

const std::string kUtf8Bom = "\xEF\xBB\xBF";
const std::string kUtf16leBom = "\xFF\xFE";
const std::string kUtf16beBom = "\xFE\xFF";

bool isTrimmed(char c) { return static_cast<unsigned char>(c) <= 32; }

std::string trim(std::string_view s) {
    std::size_t begin = 0;
    std::size_t end = s.size();
    while (begin < end && isTrimmed(s[begin])) ++begin;
    while (end > begin && isTrimmed(s[end - 1])) --end;
    return std::string(s.substr(begin, end - begin));
}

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

bool startsWith(std::string_view s, std::string_view prefix) {
    return s.substr(0, prefix.size()) == prefix;
}

std::system_error fileError(int err, const std::string& what, const std::string& path) {
    return std::system_error(err, std::generic_category(), what + " " + path);
}

std::string readWholeFile(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT) return {};
        throw fileError(errno, "cannot read configuration file", path);
    }
    std::string content;
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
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
        if (c == '\r' || c == '\n') c = ' ';
    }
    return text;
}

std::string folderOf(const std::string& path) {
    const auto slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

void writeAll(int fd, std::string_view data, const std::string& path) {
    while (!data.empty()) {
        const ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) throw fileError(errno, "cannot write configuration file", path);
        data.remove_prefix(static_cast<std::size_t>(n));
    }
}

// A new file gets rw-r--r--; a replaced one keeps its permission bits.
mode_t modeFor(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0) return st.st_mode & 07777;
    return 0644;
}

// Root saving the service's file (the configuration program run by root) must
// not take it away from the service's user.
bool keepOwner(int fd, const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || (st.st_uid == ::geteuid() && st.st_gid == ::getegid())) {
        return true;
    }
    // Only root may give a file away; anyone else saves it as their own, as before.
    return ::fchown(fd, st.st_uid, st.st_gid) == 0 || errno == EPERM;
}

void syncFolder(const std::string& folder) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

void replaceAtomically(const std::string& path, std::string_view bytes) {
    const std::string folder = folderOf(path);
    std::string temp = folder + "/.inifile-XXXXXX";
    const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0) throw fileError(errno, "cannot create temporary file for", path);
    try {
        writeAll(fd, bytes, path);
        if (::fchmod(fd, modeFor(path)) != 0 || !keepOwner(fd, path) || ::fsync(fd) != 0) {
            throw fileError(errno, "cannot write configuration file", path);
        }
    } catch (...) {
        ::close(fd);
        ::unlink(temp.c_str());
        throw;
    }
    if (::close(fd) != 0) {
        const int err = errno;
        ::unlink(temp.c_str());
        throw fileError(err, "cannot write configuration file", path);
    }
    if (::rename(temp.c_str(), path.c_str()) != 0) {
        const int err = errno;
        ::unlink(temp.c_str());
        throw fileError(err, "cannot replace configuration file", path);
    }
    syncFolder(folder);
}

}  // namespace

IniFile::IniFile(std::string path) : path_(std::move(path)) {
    const std::string bytes = readWholeFile(path_);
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
        if (line.empty() || line[0] == ';') continue;
        if (line.front() == '[' && line.back() == ']' && line.size() >= 2) {
            const std::string name = trim(std::string_view(line).substr(1, line.size() - 2));
            current = findSection(name);
            if (!current) current = &sections_.emplace_back(Section{name, {}});
            continue;
        }
        const auto eq = rawLine.find('=');
        if (!current || eq == std::string_view::npos) continue;
        const std::string_view raw = rawLine.substr(eq + 1);
        current->entries.push_back(Entry{trim(rawLine.substr(0, eq)), trim(raw), std::string(raw)});
    }
}

const IniFile::Section* IniFile::findSection(const std::string& name) const {
    for (const Section& section : sections_) {
        if (equalsIgnoreCase(section.name, name)) return &section;
    }
    return nullptr;
}

IniFile::Section* IniFile::findSection(const std::string& name) {
    return const_cast<Section*>(std::as_const(*this).findSection(name));
}

const IniFile::Entry* IniFile::findEntry(const std::string& section, const std::string& key) const {
    const Section* s = findSection(section);
    if (!s) return nullptr;
    for (const Entry& entry : s->entries) {
        if (equalsIgnoreCase(entry.key, key)) return &entry;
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
        for (const Entry& entry : s->entries) names.push_back(entry.key);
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
        if (text.size() == 2 || ec != std::errc() || ptr != end) return def;
        return static_cast<int32_t>(bits);
    }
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
    Section* s = findSection(section);
    if (!s) s = &sections_.emplace_back(Section{section, {}});
    for (Entry& entry : s->entries) {
        if (equalsIgnoreCase(entry.key, key)) {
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

void IniFile::eraseSection(const std::string& section) {
    std::erase_if(sections_, [&](const Section& s) { return equalsIgnoreCase(s.name, section); });
}

std::string IniFile::text() const {
    std::string out;
    for (const Section& section : sections_) {
        out += "[" + section.name + "]\r\n";
        for (const Entry& entry : section.entries) out += entry.key + "=" + entry.raw + "\r\n";
        out += "\r\n";
    }
    return out;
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
            replaceAtomically(path_, utf8ToCp1252(content));
            break;
    }
}
