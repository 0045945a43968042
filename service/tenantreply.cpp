#include "service/tenantreply.h"

#include "platform/codepage/codepage.h"

namespace {

void appendLine(std::string& out, const std::string& line) {
    out += line;
    out += '\r';
}

std::string statusLine(int32_t serverstatus) { return "Status=" + std::to_string(serverstatus); }

std::string tenantLines(const TMandanten& mandanten, int32_t datensaetze) {
    std::string out = "Mandanten=" + std::to_string(datensaetze) + '\r';
    for (int32_t n = 1; n <= datensaetze; ++n) {
        const TMandant& m = mandanten[n];
        appendLine(out, "Mandant=" + std::to_string(n) + ';' + std::to_string(m.status) + ';' +
                            m.bezeichnung + ';' + m.pw + ';' + m.user);
    }
    return out;
}

}  // namespace

std::string mandantenliste(int32_t serverstatus, const TMandanten& mandanten, int32_t datensaetze) {
    std::string out;
    appendLine(out, statusLine(serverstatus));
    return utf8ToCp1252(out + tenantLines(mandanten, datensaetze));
}

std::string globalliste(int32_t serverstatus, const std::string& version,
                        const TMandanten& mandanten, int32_t datensaetze) {
    std::string out;
    appendLine(out, statusLine(serverstatus));
    appendLine(out, "Version=" + version);
    return utf8ToCp1252(out + tenantLines(mandanten, datensaetze));
}
