#pragma once
// The tenant table and its place in the configuration file: one section per tenant number
// with "Nummer", "Status", "Bezeichnung", "PW" (stored form) and "User", and the count in
// "Anzahl"/"Datensätze".

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fileutil/inifile.h"
#include "fileutil/undolog.h"

struct TMandant {
    int32_t nr = 0;
    int32_t status = 0;
    std::string bezeichnung, pw, user;
};

// Tenant n is entry n; entry 0 is never a tenant. The table holds 20 × (count + 1) entries,
// so entries above the count exist and keep what they last held.
class TMandanten {
  public:
    static constexpr int32_t kMaxDatensaetze = 1000000;

    // Resizes to 20 × (datensaetze + 1) entries, none for a negative count; kept entries
    // keep their fields, new ones start empty. Throws std::length_error above
    // kMaxDatensaetze, which no installation reaches but a damaged file could ask for.
    void resizeFor(int32_t datensaetze);

    std::size_t size() const { return entries_.size(); }
    bool contains(int64_t n) const { return n >= 0 && static_cast<uint64_t>(n) < entries_.size(); }

    // An entry reached for change is remembered as it was, once the table is marked.
    TMandant& operator[](std::size_t n);
    const TMandant& operator[](std::size_t n) const { return entries_[n]; }
    // Throws std::out_of_range for an index outside the table.
    TMandant& at(int64_t n);
    const TMandant& at(int64_t n) const;

    // The changes made after mark() can be taken back by rollback(): a command whose save
    // failed leaves the table as it was. Each mark() forgets the changes before it; before
    // the first, nothing is recorded.
    void mark();
    void rollback();

    // Changes with every entry reached for change, every resize and every rollback, so
    // that what is derived from the table can tell it is out of date. An entry counts as
    // changed when it is reached: change it before generation() is read again.
    uint64_t generation() const { return generation_; }

  private:
    // An entry as it was, or the size and the dropped entries before a resize.
    struct Undo {
        std::size_t at;
        TMandant before;
        bool resized;
        std::vector<TMandant> dropped;
    };

    std::vector<TMandant> entries_;
    UndoLog<Undo> undo_;
    uint64_t generation_ = 0;
};

// Converts between a password and its stored form: the Windows-1252 bytes of the text,
// each complemented, read again as Windows-1252. Mode 1 makes the stored form, any other
// mode reads it back; both directions are the same operation. An empty conversion returns
// text unchanged.
std::string scramblepw(const std::string& text, int mode);

// False for a password whose stored form would not read back equal: characters outside
// Windows-1252, characters that complement to a line break, and first or last characters
// that complement to a blank or control character, which readers of the file trim.
bool passwordStorable(const std::string& pw);

// Loads the count and the tenants 1..count from the configuration; statuses 2 and 3 become
// 1, names default to "unbenutzt", users are empty. Returns the count (a negative count is
// taken as 0: no tenants).
int32_t readMandanten(const IniFile& ini, TMandanten& mandanten);

// "Sicherungen"/"Modus", default 1.
int32_t readSicherungen(const IniFile& ini);

// Writes the keys of tenants a..e (none when e < a) in memory, without the counts and
// without saving. Throws std::out_of_range for a tenant outside the table.
void putMandanten(IniFile& ini, const TMandanten& mandanten, int32_t a, int32_t e);

// Writes "Anzahl"/"Datensätze" and "Sicherungen"/"Modus" in memory.
void putCounts(IniFile& ini, int32_t datensaetze, int32_t sicherungen);
