/*
 * Checks two name helpers: findCaseInsensitive turns a name into the path of a matching entry in a
 * folder, ignoring case, and isHiddenName treats names starting with a dot as hidden, except "."
 * and "..".
 */
#include "platform/fsquirks/names.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;

TEST(FindCaseInsensitive, PrefersExactThenAnyCase) {
    // The pid in the folder name keeps concurrent runs apart.
    const fs::path dir = fs::temp_directory_path() / ("names_" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directory(dir);
    std::ofstream(dir / "Skribolantium.ABS") << "";
    std::ofstream(dir / "DATA.zip") << "";
    std::ofstream(dir / "data.ZIP") << "";
    const std::string folder = dir.string();

    EXPECT_EQ(findCaseInsensitive(folder, "skribolantium.abs"), folder + "/Skribolantium.ABS");
    // A trailing slash on the folder is not doubled, and with no exact match among two case
    // variants, DATA.zip is returned.
    EXPECT_EQ(findCaseInsensitive(folder + "/", "Data.Zip"), folder + "/DATA.zip");
    // An exact match wins over an entry that differs only in case.
    EXPECT_EQ(findCaseInsensitive(folder, "data.ZIP"), folder + "/data.ZIP");
    // A missing entry, an empty name and a missing folder all give nullopt.
    EXPECT_EQ(findCaseInsensitive(folder, "missing"), std::nullopt);
    EXPECT_EQ(findCaseInsensitive(folder, ""), std::nullopt);
    EXPECT_EQ(findCaseInsensitive(folder + "/nofolder", "x"), std::nullopt);
    fs::remove_all(dir);
}

TEST(IsHiddenName, DotNamesButNotDotEntries) {
    EXPECT_TRUE(isHiddenName(".config"));
    EXPECT_TRUE(isHiddenName("..."));
    EXPECT_FALSE(isHiddenName("."));
    EXPECT_FALSE(isHiddenName(".."));
    EXPECT_FALSE(isHiddenName("a.b"));
    EXPECT_FALSE(isHiddenName(""));
}
