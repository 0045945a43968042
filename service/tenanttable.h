#pragma once
// The tenant table with what belongs to it: the in-memory configuration IniFile1, the count
// datensaetze and the entries Mandanten, behind one mutex. The only way in is a Locked
// handle, which holds the mutex as long as it lives, so that every read sees a change and
// its save whole and no resize happens under a reader.

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "fileutil/inifile.h"
#include "service/mandanten.h"

// A reply made from the table, with what it was made from, so that its maker can tell
// whether it still holds.
struct KeptReply {
    int32_t serverstatus = 0;
    std::string version;
    uint64_t generation = 0;  // of the entries (TMandanten::generation)
    int32_t datensaetze = 0;
    std::string text;
};

class TenantTable {
  public:
    class Locked {
      public:
        Locked(Locked&&) noexcept = default;
        Locked& operator=(Locked&&) noexcept = default;
        Locked(const Locked&) = delete;
        Locked& operator=(const Locked&) = delete;

        // Reads the configuration file at path (a missing file is an empty configuration)
        // and from it the count, the backup mode and the tenants. A count the table cannot
        // hold throws std::length_error with the file loaded and no tenants; on any other
        // failure the table keeps what it held.
        void open(const std::string& path);
        // Drops the configuration; handles taken later find none (loaded() is false).
        void release();
        bool loaded() const;

        // Throws std::logic_error when no configuration is loaded.
        IniFile& IniFile1();
        TMandanten& Mandanten();
        const TMandanten& Mandanten() const;
        int32_t datensaetze() const;
        // Resizes the table for the count first: the count follows only a resize that
        // happened.
        void setDatensaetze(int32_t count);

        // Writes the counts and tenants a to e (none when e < a) into IniFile1 and saves.
        void writeinifile(int32_t a, int32_t e);
        // Saves IniFile1; what is saved becomes the state undoChange returns to.
        void saveinifile();
        // Changes to the entries, the count and IniFile1 begin here; until they are saved,
        // undoChange takes all three back.
        void beginChange();
        void undoChange();

        // The reply of "global" as last made, nothing before; tenantreply.h keeps it current.
        std::optional<KeptReply>& keptGlobalReply();

      private:
        friend class TenantTable;
        explicit Locked(TenantTable& table) : table_(&table), lock_(table.mutex_) {}
        // Throws std::logic_error for a handle that was moved from.
        TenantTable& table() const;

        TenantTable* table_;
        std::unique_lock<std::mutex> lock_;
    };

    // Waits for the table's mutex.
    Locked lock() { return Locked(*this); }

    // Tenants 1 to datensaetze with status 2 or 3. Takes the lock itself.
    int32_t busycount();

  private:
    std::mutex mutex_;
    std::unique_ptr<IniFile> IniFile1_;
    TMandanten Mandanten_;
    int32_t datensaetze_ = 0;
    // "Modus" as read; writeinifile writes it back with the count.
    int32_t sicherungen_ = 0;
    int32_t savedDatensaetze_ = 0;
    // Nothing until made; dropped when another configuration is opened.
    std::optional<KeptReply> keptGlobalReply_;
};
