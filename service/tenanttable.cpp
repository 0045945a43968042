/*
 * Implements the Locked handle's operations; every accessor reaches the table through table(),
 * which refuses a handle that no longer owns the mutex, so all reads and writes happen under the
 * lock. open replaces the configuration, entries, count and backup mode together and drops the
 * kept global reply. A change runs beginChange, then edits, then writeinifile or saveinifile,
 * whose save sets a new mark; undoChange rolls the entries, configuration and count back to the
 * last mark.
 */
#include "service/tenanttable.h"

#include <exception>
#include <stdexcept>
#include <utility>

void TenantTable::Locked::open(const std::string& path) {
    auto ini = std::make_unique<IniFile>(path);
    TMandanten mandanten;
    int32_t count = 0;
    // The file stays loaded all the same, so that the start can still read its ports and
    // write them back.
    std::exception_ptr tooLarge;
    // readMandanten runs before the table is touched, so any failure other than length_error
    // leaves the table as it was.
    try {
        count = readMandanten(*ini, mandanten);
    } catch (const std::length_error&) {
        tooLarge = std::current_exception();
        mandanten = TMandanten();
    }
    TenantTable& t = table();
    t.sicherungen_ = readSicherungen(*ini);
    t.Mandanten_ = std::move(mandanten);
    t.datensaetze_ = count;
    t.IniFile1_ = std::move(ini);
    t.keptGlobalReply_.reset();  // made from entries that are gone
    // Rethrown only once the file and the empty entries are in place, so a caller catching
    // length_error still finds loaded() true.
    if (tooLarge) std::rethrow_exception(tooLarge);
}

void TenantTable::Locked::release() { table().IniFile1_.reset(); }

bool TenantTable::Locked::loaded() const { return table().IniFile1_ != nullptr; }

IniFile& TenantTable::Locked::IniFile1() {
    if (!loaded()) throw std::logic_error("no configuration loaded");
    return *table().IniFile1_;
}

TMandanten& TenantTable::Locked::Mandanten() { return table().Mandanten_; }

const TMandanten& TenantTable::Locked::Mandanten() const { return table().Mandanten_; }

int32_t TenantTable::Locked::datensaetze() const { return table().datensaetze_; }

void TenantTable::Locked::setDatensaetze(int32_t count) {
    // If resizeFor throws, datensaetze_ keeps the old count, which still matches the entries.
    Mandanten().resizeFor(count);
    table().datensaetze_ = count;
}

void TenantTable::Locked::writeinifile(int32_t a, int32_t e) {
    putCounts(IniFile1(), datensaetze(), table().sicherungen_);
    // With e < a only the counts are written; for example, a=1 and e=0 writes no tenant.
    if (e >= a) putMandanten(IniFile1(), Mandanten(), a, e);
    saveinifile();
}

void TenantTable::Locked::saveinifile() {
    IniFile1().updateFile();
    beginChange();
}

void TenantTable::Locked::beginChange() {
    Mandanten().mark();
    IniFile1().mark();
    table().savedDatensaetze_ = datensaetze();
}

void TenantTable::Locked::undoChange() {
    Mandanten().rollback();
    IniFile1().rollback();
    table().datensaetze_ = table().savedDatensaetze_;
}

std::optional<KeptReply>& TenantTable::Locked::keptGlobalReply() {
    return table().keptGlobalReply_;
}

TenantTable& TenantTable::Locked::table() const {
    if (!lock_.owns_lock()) throw std::logic_error("tenant table handle without its lock");
    return *table_;
}

int32_t TenantTable::busycount() {
    const Locked locked = lock();
    const TMandanten& mandanten = locked.Mandanten();
    int32_t busy = 0;
    // Entries are indexed from 1 to datensaetze; index 0 is not counted.
    for (int32_t n = 1; n <= locked.datensaetze(); ++n) {
        if (mandanten[n].status == 2 || mandanten[n].status == 3) ++busy;
    }
    return busy;
}
