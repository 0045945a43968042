/*
 * Keeps the tenant table in memory with an undo record of its changes, and moves tenants between
 * the table and the configuration sections. readMandanten sizes the table from the stored count
 * and fills tenants 1..count. putMandanten and putCounts only change the file's contents in
 * memory, so saving stays with the caller. Every change through operator[], resizeFor or rollback
 * advances generation_. After mark(), each change is also remembered in undo_, so that rollback()
 * can restore the table.
 */
#include "service/mandanten.h"

#include <algorithm>
#include <iterator>
#include <stdexcept>
#include <utility>

#include "fileutil/contract.h"
#include "platform/codepage/codepage.h"

namespace {

using namespace contract;

}  // namespace

void TMandanten::resizeFor(int32_t datensaetze) {
    if (datensaetze > kMaxDatensaetze) {
        throw std::length_error("Die Anzahl der Mandanten " + std::to_string(datensaetze) +
                                " ist größer als " + std::to_string(kMaxDatensaetze));
    }
    // Computed in 64 bits. At kMaxDatensaetze this is 20 × 1,000,001 = 20,000,020 entries; a count
    // of -5 gives -80, which the next line turns into 0.
    const int64_t entries = 20 * (int64_t{datensaetze} + 1);
    const std::size_t size = entries > 0 ? static_cast<std::size_t>(entries) : 0;
    // Remembers the old size and copies of the entries a shrink will drop, those from keep on. On
    // growth keep is the old size, so nothing is copied.
    if (undo_.marked()) {
        const auto keep = static_cast<std::ptrdiff_t>(std::min(size, entries_.size()));
        undo_.remember({entries_.size(), {}, true, {entries_.begin() + keep, entries_.end()}});
    }
    entries_.resize(size);
    ++generation_;
}

TMandant& TMandanten::operator[](std::size_t n) {
    // Both the generation and the undo record change on every non-const access, even one that only
    // reads. n must be below size(); at() is the checked form.
    ++generation_;
    if (undo_.marked()) undo_.remember({n, entries_[n], false, {}});
    return entries_[n];
}

TMandant& TMandanten::at(int64_t n) {
    if (!contains(n)) throw std::out_of_range("no tenant entry " + std::to_string(n));
    return (*this)[static_cast<std::size_t>(n)];
}

void TMandanten::mark() { undo_.mark(); }

// For a resize, the table is cut to the old size (or kept if shorter), the dropped copies are
// appended, and the table is then set to the old size. Example: shrinking 40 entries to 20
// recorded at=40 and entries 20..39, so rollback trims to 20, appends 20 and ends at 40. Undoing
// growth from 20 to 40 ends at 20.
void TMandanten::rollback() {
    ++generation_;
    undo_.rollback([this](Undo& undo) {
        if (!undo.resized) {
            entries_[undo.at] = std::move(undo.before);
            return;
        }
        entries_.resize(std::min(undo.at, entries_.size()));
        std::move(undo.dropped.begin(), undo.dropped.end(), std::back_inserter(entries_));
        entries_.resize(undo.at);
    });
}

const TMandant& TMandanten::at(int64_t n) const {
    if (!contains(n)) throw std::out_of_range("no tenant entry " + std::to_string(n));
    return entries_[static_cast<std::size_t>(n)];
}

// Reading back through Windows-1252 as well (not byte = code point) keeps the characters
// where the two differ, such as "€", equal after a restart; the file bytes are the same.
std::string scramblepw(const std::string& text, int /*mode*/) {
    std::string bytes = utf8ToCp1252(text);
    if (bytes.empty()) return text;
    // Complementing twice gives back each byte, so both modes do the same: 0x41 becomes 0xBE and
    // 0xBE becomes 0x41.
    for (char& b : bytes) b = static_cast<char>(~static_cast<unsigned char>(b));
    return cp1252ToUtf8(bytes);
}

bool passwordStorable(const std::string& pw) {
    const std::u32string chars = utf8ToUtf32(pw);
    for (std::size_t i = 0; i < chars.size(); ++i) {
        const int code = unicodeToCp1252(chars[i]);
        if (code < 0) return false;
        // The stored byte is the complement: a code of 242 stores 13, a carriage return, and is
        // refused.
        const int stored = 255 - code;
        if (stored == '\r' || stored == '\n') return false;
        // A code of 223 stores 32, a blank, which would be trimmed when it stands first or last.
        if ((i == 0 || i + 1 == chars.size()) && stored <= 32) return false;
    }
    return true;
}

int32_t readMandanten(const IniFile& ini, TMandanten& mandanten) {
    // With no count in the file, one tenant is assumed.
    int32_t datensaetze = ini.readInteger(countSection, countKey, 1);
    if (datensaetze < 0) datensaetze = 0;
    mandanten.resizeFor(datensaetze);
    for (int32_t n = 1; n <= datensaetze; ++n) {
        const std::string section = std::to_string(n);
        // Goes through the non-const operator[], so each loaded tenant advances generation_ and is
        // recorded for undo once the table is marked.
        TMandant& m = mandanten.at(n);
        m.nr = n;
        m.status = ini.readInteger(section, tenantStatusKey, 0);
        if (m.status == 2 || m.status == 3) m.status = 1;
        m.bezeichnung = ini.readString(section, tenantNameKey, "unbenutzt");
        m.pw = scramblepw(ini.readRawString(section, tenantPasswordKey, ""), 0);
        m.user.clear();
    }
    return datensaetze;
}

int32_t readSicherungen(const IniFile& ini) {
    return ini.readInteger(modeSection, modeKey, modeIsoImage);
}

void putMandanten(IniFile& ini, const TMandanten& mandanten, int32_t a, int32_t e) {
    // A 64-bit counter, so an e of INT32_MAX still ends the loop instead of overflowing n.
    for (int64_t n = a; n <= e; ++n) {
        const TMandant& m = mandanten.at(n);
        const std::string section = std::to_string(n);
        ini.writeInteger(section, tenantNumberKey, m.nr);
        ini.writeInteger(section, tenantStatusKey, m.status);
        ini.writeString(section, tenantNameKey, m.bezeichnung);
        ini.writeString(section, tenantPasswordKey, scramblepw(m.pw, 1));
        ini.writeString(section, tenantUserKey, m.user);
    }
}

void putCounts(IniFile& ini, int32_t datensaetze, int32_t sicherungen) {
    ini.writeInteger(countSection, countKey, datensaetze);
    ini.writeInteger(modeSection, modeKey, sicherungen);
}
