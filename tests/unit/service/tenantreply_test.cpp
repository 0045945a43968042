/*
 * Tests the reply texts built from a locked TenantTable. mandantenliste gives the status, the
 * count and one Mandant line per tenant up to the count, and globalliste puts the version after
 * the status. keptgloballiste hands out a kept global reply that must equal a fresh one after any
 * change. Lines end with a lone CR, and texts are encoded in Windows-1252.
 */
#include "service/tenantreply.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace {

// Sets the tenants 1.. of the locked table and the count to all of them.
void setTenants(TenantTable::Locked& table, std::initializer_list<TMandant> tenants) {
    // The count is set first, then entries from index 1 up, matching the numbers in the replies.
    table.setDatensaetze(static_cast<int32_t>(tenants.size()));
    int32_t n = 1;
    for (const TMandant& m : tenants) table.Mandanten()[n++] = m;
}

TEST(Tenantreply, ListsTenantsWithCrLineEndsInWindows1252) {
    // Entries above the count are not listed; texts go in as they are, ";" included.
    TenantTable tenants;
    TenantTable::Locked table = tenants.lock();
    // Fields appear as number, status, name, password and user, joined with ; and not escaped, so
    // the ; inside a name stays.
    setTenants(table, {{1, 1, "B\u00fcro; Nord", "g\u20acheim", "PC1"},
                       {2, 0, "unbenutzt", "", ""},
                       {3, 1, "nicht gez\u00e4hlt", "", ""}});
    // Lowering the count to 2 hides the third entry even though it stays in the table.
    table.setDatensaetze(2);
    EXPECT_EQ(mandantenliste(10, table),
              "Status=10\rMandanten=2\rMandant=1;1;B\xfcro; Nord;g\x80heim;PC1\r"
              "Mandant=2;0;unbenutzt;;\r");
}

TEST(Tenantreply, CharactersOutsideTheCodePageBecomeQuestionMarks) {
    TenantTable tenants;
    TenantTable::Locked table = tenants.lock();
    setTenants(table, {{1, 1, "\u4e2d\u6587", "", "\u0141ukasz"}});
    // ü and € exist in Windows-1252 and are kept. Each CJK character and Ł becomes a single ?.
    EXPECT_EQ(mandantenliste(0, table), "Status=0\rMandanten=1\rMandant=1;1;??;;?ukasz\r");
}

TEST(Tenantreply, NoTenantsGiveTheTwoCountLines) {
    TenantTable tenants;
    TenantTable::Locked table = tenants.lock();
    setTenants(table, {});
    EXPECT_EQ(mandantenliste(0, table), "Status=0\rMandanten=0\r");
    EXPECT_EQ(globalliste(0, "1.0.0.0", table), "Status=0\rVersion=1.0.0.0\rMandanten=0\r");
}

TEST(Tenantreply, GlobalCarriesTheVersionAfterTheStatus) {
    TenantTable tenants;
    TenantTable::Locked table = tenants.lock();
    setTenants(table, {{1, 0, "unbenutzt", "", ""}});
    EXPECT_EQ(globalliste(0, "1.0.0.0", table),
              "Status=0\rVersion=1.0.0.0\rMandanten=1\rMandant=1;0;unbenutzt;;\r");
}

TEST(Tenantreply, KeptGlobalReplyFollowsEveryChange) {
    // Each step changes what "global" must say in one way; the kept reply must never lag.
    TenantTable tenants;
    TenantTable::Locked table = tenants.lock();
    setTenants(table, {{1, 1, "Nord", "", ""}, {2, 0, "unbenutzt", "", ""}});
    int32_t status = 0;
    std::string version = "1.0.0.0";
    // Each step touches one input of the reply: an entry through operator[], another through at(),
    // the server status, the version, the count raised together with a new entry, and the count
    // alone.
    const std::vector<std::pair<const char*, std::function<void()>>> steps = {
        {"nothing", [] {}},
        {"a name", [&] { table.Mandanten()[1].bezeichnung = "S\u00fcd"; }},
        {"a status through at()", [&] { table.Mandanten().at(2).status = 3; }},
        {"the server status", [&] { status = 10; }},
        {"the version", [&] { version = "1.0.0.1"; }},
        {"a new tenant",
         [&] {
             table.setDatensaetze(3);
             table.Mandanten()[3] = {3, 0, "unbenutzt", "", ""};
         }},
        {"the count alone", [&] { table.setDatensaetze(2); }},
    };
    for (const auto& [what, change] : steps) {
        change();
        EXPECT_EQ(*keptgloballiste(status, version, table), globalliste(status, version, table))
            << "after " << what;
    }
    // A change read while it stands, then taken back: the reply returns to the old one.
    table.Mandanten().mark();
    table.Mandanten()[2].user = "PC9";
    EXPECT_EQ(*keptgloballiste(status, version, table), globalliste(status, version, table));
    // rollback undoes the user change made after mark, and the kept reply has to drop it as well.
    table.Mandanten().rollback();
    EXPECT_EQ(*keptgloballiste(status, version, table), globalliste(status, version, table));
}

}  // namespace
