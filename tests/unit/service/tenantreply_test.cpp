#include "service/tenantreply.h"

#include <gtest/gtest.h>

namespace {

// Sets the tenants 1.. of the locked table and the count to all of them.
void setTenants(TenantTable::Locked& table, std::initializer_list<TMandant> tenants) {
    table.setDatensaetze(static_cast<int32_t>(tenants.size()));
    int32_t n = 1;
    for (const TMandant& m : tenants) table.Mandanten()[n++] = m;
}

TEST(Tenantreply, ListsTenantsWithCrLineEndsInWindows1252) {
    // Entries above the count are not listed; texts go in as they are, ";" included.
    TenantTable tenants;
    TenantTable::Locked table = tenants.lock();
    setTenants(table, {{1, 1, "B\u00fcro; Nord", "g\u20acheim", "PC1"},
                       {2, 0, "unbenutzt", "", ""},
                       {3, 1, "nicht gez\u00e4hlt", "", ""}});
    table.setDatensaetze(2);
    EXPECT_EQ(mandantenliste(10, table),
              "Status=10\rMandanten=2\rMandant=1;1;B\xfcro; Nord;g\x80heim;PC1\r"
              "Mandant=2;0;unbenutzt;;\r");
}

TEST(Tenantreply, CharactersOutsideTheCodePageBecomeQuestionMarks) {
    TenantTable tenants;
    TenantTable::Locked table = tenants.lock();
    setTenants(table, {{1, 1, "\u4e2d\u6587", "", "\u0141ukasz"}});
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

}  // namespace
