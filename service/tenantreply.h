#pragma once
// The reply bodies that list the tenants. Lines end with a single CR; names, passwords
// and users go in unquoted. The result is Windows-1252 bytes, characters the code page
// lacks as "?".

#include <cstdint>
#include <optional>
#include <string>

#include "service/mandanten.h"

// "Status=", "Mandanten=" and one "Mandant=n;status;bezeichnung;pw;user" line per tenant
// 1 to datensaetze.
std::string mandantenliste(int32_t serverstatus, const TMandanten& mandanten, int32_t datensaetze);

// The same with a "Version=" line after the status line.
std::string globalliste(int32_t serverstatus, const std::string& version,
                        const TMandanten& mandanten, int32_t datensaetze);

// The reply of "global", kept until the status, the version, the table or its count
// changes: clients poll it far more often than anything changes, and it is built under
// the command lock that every other request waits for. Guarded by the table's lock.
class GlobalReply {
  public:
    const std::string& get(int32_t serverstatus, const std::string& version,
                           const TMandanten& mandanten, int32_t datensaetze);

  private:
    struct Key {
        int32_t serverstatus;
        std::string version;
        uint64_t generation;
        int32_t datensaetze;
        bool operator==(const Key&) const = default;
    };
    std::optional<Key> key_;
    std::string reply_;
};
