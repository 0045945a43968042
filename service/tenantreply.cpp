/*
 * Builds the tenant list replies as Windows-1252 text from a locked TenantTable, and keeps the
 * global reply inside the table for reuse. Both lists share a "Status=" line and the tenant lines
 * from appendTenants; globalliste adds the version between them. keptgloballiste compares status,
 * version, the entries' generation and the count with what it kept.
 */
#include "service/tenantreply.h"

#include <algorithm>
#include <optional>
#include <utility>

#include "platform/codepage/codepage.h"

namespace {

// The replies are built under the table's lock on every request, so texts go straight
// into the Windows-1252 result; the common all-ASCII text is copied as it is.
void appendCp1252(std::string& out, const std::string& utf8) {
    const bool ascii = std::all_of(utf8.begin(), utf8.end(),
                                   [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    out += ascii ? utf8 : utf8ToCp1252(utf8);
}

void appendNumberLine(std::string& out, const char* name, int64_t value) {
    out += name;
    out += std::to_string(value);
    out += '\r';
}

void appendTenants(std::string& out, const TenantTable::Locked& table) {
    const TMandanten& mandanten = table.Mandanten();
    const int32_t datensaetze = table.datensaetze();
    appendNumberLine(out, "Mandanten=", datensaetze);
    // Entries are numbered from 1, so index 0 of Mandanten is never listed; a count of 0 or below
    // gives only the "Mandanten=" line.
    for (int32_t n = 1; n <= datensaetze; ++n) {
        const TMandant& m = mandanten[n];
        out += "Mandant=";
        out += std::to_string(n);
        out += ';';
        out += std::to_string(m.status);
        out += ';';
        appendCp1252(out, m.bezeichnung);
        out += ';';
        appendCp1252(out, m.pw);
        out += ';';
        appendCp1252(out, m.user);
        out += '\r';
    }
}

std::string withCapacity(int32_t datensaetze) {
    std::string out;
    // Reserves 48 bytes per tenant: 10 tenants reserve 544 bytes. A negative count is clamped to 0
    // so the cast to size_t cannot produce a huge request.
    out.reserve(64 + 48 * static_cast<std::size_t>(std::max(datensaetze, 0)));
    return out;
}

}  // namespace

std::string mandantenliste(int32_t serverstatus, const TenantTable::Locked& table) {
    std::string out = withCapacity(table.datensaetze());
    appendNumberLine(out, "Status=", serverstatus);
    appendTenants(out, table);
    return out;
}

std::string globalliste(int32_t serverstatus, const std::string& version,
                        const TenantTable::Locked& table) {
    std::string out = withCapacity(table.datensaetze());
    appendNumberLine(out, "Status=", serverstatus);
    out += "Version=";
    appendCp1252(out, version);
    out += '\r';
    appendTenants(out, table);
    return out;
}

std::shared_ptr<const std::string> keptgloballiste(int32_t serverstatus, const std::string& version,
                                                   TenantTable::Locked& table) {
    std::optional<KeptReply>& kept = table.keptGlobalReply();
    const uint64_t generation = std::as_const(table).Mandanten().generation();
    // All four values must match; a change to any one, such as serverstatus going from 0 to 9,
    // builds a new text.
    const bool holds = kept && kept->serverstatus == serverstatus && kept->version == version &&
                       kept->generation == generation && kept->datensaetze == table.datensaetze();
    if (!holds)
        kept = KeptReply{
            serverstatus, version, generation, table.datensaetze(),
            std::make_shared<const std::string>(globalliste(serverstatus, version, table))};
    // Replacing kept frees the old text only once no connection still holds its shared pointer.
    return kept->text;
}
