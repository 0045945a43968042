/*
 * Checks the version helpers on two probe programs, one with a version resource and one without.
 * versionstring formats the fixed file version or falls back to a fixed German text.
 * readVersionResource gives the fixed fields and string values looked up by language and code
 * page, and stateFolder decides where the programs write. Damaged copies of the probe check that
 * reading bad ELF data yields no version and throws nothing.
 */
#include "platform/version/version.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <iterator>
#include <vector>

#include "tests/support/tempdir.h"

namespace fs = std::filesystem;

TEST(Version, ProgramWithResourceGivesFixedFileVersion) {
    // fileVersionMS 0x0001FFFF splits into 1 and 65535 and fileVersionLS 0 into 0 and 0, giving
    // "1.65535.0.0".
    EXPECT_EQ(versionstring(VERSION_PROBE), "1.65535.0.0");
    const auto resource = readVersionResource(VERSION_PROBE);
    ASSERT_TRUE(resource);
    EXPECT_EQ(resource->fileVersionMS, 0x0001FFFFu);
    EXPECT_EQ(resource->fileVersionLS, 0u);
    // A string value is found only by language and code page together, so the same code page under
    // 0x0409 finds nothing.
    EXPECT_EQ(resource->queryValue(0x0407, 0x04E4, "FileVersion"), "1.65535.0.0");
    EXPECT_EQ(resource->queryValue(0x0407, 0x04E4, "ProductName"), "Skribolantium");
    // Values come back as UTF-8.
    EXPECT_EQ(resource->queryValue(0x0407, 0x04E4, "FileDescription"), "Probe f\xC3\xBCr Tests");
    EXPECT_EQ(resource->queryValue(0x0409, 0x04E4, "FileVersion"), std::nullopt);
    EXPECT_EQ(resource->queryValue(0x0407, 0x04E4, "Missing"), std::nullopt);
}

TEST(Version, ProgramWithoutResource) {
    // Without a resource, or without a file, versionstring gives this fixed text.
    EXPECT_EQ(versionstring(VERSION_PROBE_PLAIN), "Keine Versionsinformationen");
    EXPECT_EQ(readVersionResource(VERSION_PROBE_PLAIN), std::nullopt);
    EXPECT_EQ(versionstring(), "Keine Versionsinformationen");  // this test program has none
    EXPECT_EQ(versionstring("/nonexistent/program"), "Keine Versionsinformationen");
}

TEST(Version, ProgramFileOfTheRunningProcess) {
    // programFilePath is the running test binary, and programFolder the folder that holds it.
    EXPECT_EQ(fs::path(programFilePath()).filename(), "unit_platform");
    EXPECT_EQ(programFolder(), fs::path(programFilePath()).parent_path().string());
}

class StateFolder : public TempDirTest {};

// Only a link named "state" to a folder moves what the programs write out of the
// program folder; anything else there leaves it beside the programs.
TEST_F(StateFolder, ALinkToAFolderNamesIt) {
    const fs::path state = dir / "var";
    fs::create_directory(state);
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> make;  // makes "state" in the program folder
        fs::path expected;                          // empty: the program folder
    };
    // A relative link is taken from the program folder, so "../var" reaches the same folder as the
    // absolute link, while a plain folder, a link to a file and a dangling link all count as no
    // link.
    const std::vector<Case> cases = {
        {"no link", [](const fs::path&) {}, {}},
        {"a link to a folder", [&](const fs::path& p) { fs::create_directory_symlink(state, p); },
         state},
        {"a relative link", [](const fs::path& p) { fs::create_directory_symlink("../var", p); },
         state},
        {"a plain folder", [](const fs::path& p) { fs::create_directory(p); }, {}},
        {"a link to a file",
         [&](const fs::path& p) {
             writeBytes((dir / "file").string(), "x");
             fs::create_symlink(dir / "file", p);
         },
         {}},
        {"a dangling link", [&](const fs::path& p) { fs::create_symlink(dir / "gone", p); }, {}},
    };
    // The program folder is rebuilt for each case so no state entry from an earlier case is left.
    for (const Case& c : cases) {
        const fs::path program = dir / "program";
        fs::remove_all(program);
        fs::create_directory(program);
        c.make(program / stateLinkName);
        const fs::path expected = c.expected.empty() ? program : c.expected;
        EXPECT_EQ(stateFolder(program.string()), expected.string()) << c.name;
    }
}

// Truncated and damaged program files must give no resource, never a crash or a read
// outside the file (the sanitizer build checks the latter).
TEST(Version, GarbageAndDamagedFilesGiveNoVersion) {
    const std::string file =
        (fs::temp_directory_path() / ("version_garbage_" + std::to_string(::getpid()))).string();
    const std::string probe = readBytes(VERSION_PROBE);
    ASSERT_GT(probe.size(), 1000u);

    // Cases: an empty file, the ELF magic alone, 4096 bytes of 0xFF, a 64-bit little-endian header
    // start padded with 0xFF to 64 bytes, and the probe cut to its header, to half, and by its
    // last byte.
    for (const std::string& bytes : {std::string(),
                                     std::string("\x7F"
                                                 "ELF"),
                                     std::string(4096, '\xFF'),
                                     std::string("\x7F"
                                                 "ELF\x02\x01") +
                                         std::string(58, '\xFF'),
                                     probe.substr(0, 64), probe.substr(0, probe.size() / 2),
                                     probe.substr(0, probe.size() - 1)}) {
        writeBytes(file, bytes);
        EXPECT_EQ(versionstring(file), "Keine Versionsinformationen") << bytes.size();
    }
    // Damage each field of the ELF header that locates the section table.
    for (std::size_t at = 0x28; at < 0x40; ++at) {
        // Bytes 0x28 to 0x3F are flipped one at a time, and only the absence of an exception is
        // required, since some flips leave a valid file.
        std::string damaged = probe;
        damaged[at] = static_cast<char>(damaged[at] ^ 0xFF);
        writeBytes(file, damaged);
        EXPECT_NO_THROW(versionstring(file)) << at;
    }
    // Damage the section header table itself.
    uint64_t tableOffset = 0;
    // Reads the 8-byte section table offset stored at 0x28.
    std::memcpy(&tableOffset, probe.data() + 0x28, sizeof tableOffset);
    // Sets every seventh byte from the table to the end of the file to 0xFF, one at a time.
    for (std::size_t at = tableOffset; at < probe.size(); at += 7) {
        std::string damaged = probe;
        damaged[at] = static_cast<char>(0xFF);
        writeBytes(file, damaged);
        EXPECT_NO_THROW(versionstring(file)) << at;
    }
    // Removes the scratch file shared by all cases.
    fs::remove(file);
}
