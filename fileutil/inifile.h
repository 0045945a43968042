#pragma once
// The configuration file in INI form, held in memory and written back as a whole.
// Read in the encoding its byte order mark names (UTF-8, UTF-16 LE or BE), else in
// Windows-1252, and written back in the same encoding; a new file is Windows-1252 without
// a mark. Section and key names compare without regard to case; order is preserved.

#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "fileutil/undolog.h"

// Not synchronised: the service guards its one instance with its configuration lock.
class IniFile {
  public:
    enum class Encoding { cp1252, utf8, utf16le, utf16be };

    IniFile() = default;
    // Loads the file; a missing file gives an empty configuration. Throws std::system_error
    // when the file exists but cannot be read.
    explicit IniFile(std::string path);

    const std::string& fileName() const { return path_; }
    Encoding encoding() const { return encoding_; }

    bool sectionExists(const std::string& section) const;
    bool valueExists(const std::string& section, const std::string& key) const;
    std::vector<std::string> sectionNames() const;
    std::vector<std::string> keyNames(const std::string& section) const;

    std::string readString(const std::string& section, const std::string& key,
                           const std::string& def) const;
    // The value exactly as it stood after the "=", without trimming: stored passwords may
    // begin or end with blanks and control characters.
    std::string readRawString(const std::string& section, const std::string& key,
                              const std::string& def) const;
    // Decimal, or hexadecimal after "0x"/"0X"; a value that is no 32-bit integer gives def.
    int32_t readInteger(const std::string& section, const std::string& key, int32_t def) const;

    // Line breaks in the names or the value become blanks, so the file keeps its lines.
    void writeString(const std::string& section, const std::string& key, const std::string& value);
    void writeInteger(const std::string& section, const std::string& key, int32_t value);
    void eraseSection(const std::string& section);

    // The changes made after mark() can be taken back by rollback(), so that a caller whose
    // save failed keeps the content as it was. Each mark() forgets the changes before it;
    // before the first, nothing is recorded.
    void mark();
    void rollback();

    // Writes the whole content to fileName() atomically: a temporary file in the same folder
    // is written, synced and renamed over the file, so a crash leaves the old or the new
    // content. Throws std::system_error on failure.
    void updateFile();

    // The text updateFile writes, before encoding (lines end in CR LF).
    std::string text() const;

  private:
    struct Entry {
        std::string key;       // for a line without "=", the whole line (trimmed)
        std::string value;     // trimmed
        std::string raw;       // as written or read after the "="
        bool keyless = false;  // a line without "=": kept in its place, names no key
    };
    struct Section {
        std::string name;
        std::vector<Entry> entries;
    };

    // The state of one section before a change: kept, added or erased at its position.
    struct Undo {
        enum class Kind { changed, added, erased } kind;
        std::size_t at;
        Section before;
    };

    void parse(const std::string& utf8);
    static std::string serialised(const Entry& entry);
    const Section* findSection(const std::string& name) const;
    Section* findSection(const std::string& name);
    // The section to change, its old state remembered; made at the end when missing.
    Section& changeSection(const std::string& name);
    void rememberChanged(std::size_t at);
    const Entry* findEntry(const std::string& section, const std::string& key) const;
    void reindex();

    std::string path_;
    Encoding encoding_ = Encoding::cp1252;
    std::vector<Section> sections_;
    // Position of each section by its case-folded name: a file of tens of thousands of
    // tenant sections is looked up in constant time.
    std::unordered_map<std::string, std::size_t> index_;
    UndoLog<Undo> undo_;
};
