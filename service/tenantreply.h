#pragma once
// The reply bodies that list the tenants. Lines end with a single CR; names, passwords
// and users go in unquoted. The result is Windows-1252 bytes, characters the code page
// lacks as "?".

#include <cstdint>
#include <memory>
#include <string>

#include "service/tenanttable.h"

// "Status=", "Mandanten=" and one "Mandant=n;status;bezeichnung;pw;user" line per tenant
// 1 to datensaetze. Built under the table's lock, so it never shows a half-done change.
std::string mandantenliste(int32_t serverstatus, const TenantTable::Locked& table);

// The same with a "Version=" line after the status line.
std::string globalliste(int32_t serverstatus, const std::string& version,
                        const TenantTable::Locked& table);

// globalliste's reply, made again only when the status, the version, the entries or the
// count changed since the table last kept it: clients poll "global" far more often than
// anything changes, and every other command waits for the lock while it is made. The
// connections that send it share it.
std::shared_ptr<const std::string> keptgloballiste(int32_t serverstatus, const std::string& version,
                                                   TenantTable::Locked& table);
