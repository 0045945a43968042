#include "service/tenantreply.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace {

TMandanten tableOf(std::initializer_list<TMandant> tenants) {
    TMandanten table;
    table.resizeFor(static_cast<int32_t>(tenants.size()));
    int32_t n = 1;
    for (const TMandant& m : tenants) table[n++] = m;
    return table;
}

TEST(Tenantreply, ListsTenantsWithCrLineEndsInWindows1252) {
    // Entries above the count are not listed; texts go in as they are, ";" included.
    TMandanten table = tableOf({{1, 1, "B\u00fcro; Nord", "g\u20acheim", "PC1"},
                                {2, 0, "unbenutzt", "", ""},
                                {3, 1, "nicht gez\u00e4hlt", "", ""}});
    EXPECT_EQ(mandantenliste(10, table, 2),
              "Status=10\rMandanten=2\rMandant=1;1;B\xfcro; Nord;g\x80heim;PC1\r"
              "Mandant=2;0;unbenutzt;;\r");
}

TEST(Tenantreply, CharactersOutsideTheCodePageBecomeQuestionMarks) {
    TMandanten table = tableOf({{1, 1, "\u4e2d\u6587", "", "\u0141ukasz"}});
    EXPECT_EQ(mandantenliste(0, table, 1), "Status=0\rMandanten=1\rMandant=1;1;??;;?ukasz\r");
}

TEST(Tenantreply, NoTenantsGiveTheTwoCountLines) {
    TMandanten table;
    table.resizeFor(0);
    EXPECT_EQ(mandantenliste(0, table, 0), "Status=0\rMandanten=0\r");
    EXPECT_EQ(globalliste(0, "1.0.0.0", table, 0), "Status=0\rVersion=1.0.0.0\rMandanten=0\r");
}

TEST(Tenantreply, GlobalCarriesTheVersionAfterTheStatus) {
    TMandanten table = tableOf({{1, 0, "unbenutzt", "", ""}});
    EXPECT_EQ(globalliste(0, "1.0.0.0", table, 1),
              "Status=0\rVersion=1.0.0.0\rMandanten=1\rMandant=1;0;unbenutzt;;\r");
}

TEST(Tenantreply, KeptGlobalReplyFollowsEveryChange) {
    // Each step changes what "global" must say in one way; the kept reply must never lag.
    TMandanten table = tableOf({{1, 1, "Nord", "", ""}, {2, 0, "unbenutzt", "", ""}});
    int32_t status = 0;
    int32_t count = 2;
    std::string version = "1.0.0.0";
    const std::vector<std::pair<const char*, std::function<void()>>> steps = {
        {"nothing", [] {}},
        {"a name", [&] { table[1].bezeichnung = "S\u00fcd"; }},
        {"a status through at()", [&] { table.at(2).status = 3; }},
        {"the server status", [&] { status = 10; }},
        {"the version", [&] { version = "1.0.0.1"; }},
        {"a new tenant", [&] {
             table.resizeFor(3);
             table[3] = {3, 0, "unbenutzt", "", ""};
             count = 3;
         }},
        {"the count alone", [&] { count = 2; }},
    };
    GlobalReply kept;
    for (const auto& [what, change] : steps) {
        change();
        EXPECT_EQ(kept.get(status, version, table, count),
                  globalliste(status, version, table, count))
            << "after " << what;
    }
    // A change read while it stands, then taken back: the reply returns to the old one.
    table.mark();
    table[2].user = "PC9";
    EXPECT_EQ(kept.get(status, version, table, count), globalliste(status, version, table, count));
    table.rollback();
    EXPECT_EQ(kept.get(status, version, table, count), globalliste(status, version, table, count));
}

}  // namespace
