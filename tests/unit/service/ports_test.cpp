/*
 * Tests validatePorts, which replaces out-of-range ports with fallbacks and resets all five when
 * any two are equal, and readPorts and writePorts against an IniFile.
 */
#include "service/ports.h"

#include <gtest/gtest.h>

#include "fileutil/inifile.h"

namespace {

TEST(ValidatePorts, RangeAndDuplicateRules) {
    struct Case {
        const char* name;
        ServicePorts in;
        ServicePorts out;
    } cases[] = {
        {"valid ports stay", {443, 21, 990, 2121, 32767}, {443, 21, 990, 2121, 32767}},
        {"http 0", {0, 8036, 8037, 8038, 8039}, {8079, 8036, 8037, 8038, 8039}},
        {"http above 32767", {32768, 8036, 8037, 8038, 8039}, {8079, 8036, 8037, 8038, 8039}},
        {"ftp ports negative or too big",
         {8035, -1, 40000, 65535, 0},
         {8035, 8021, 8022, 8023, 8024}},
        {"lowest port 1", {1, 2, 3, 4, 5}, {1, 2, 3, 4, 5}},
        {"ftp3 equals ftp1 resets all five",
         {8035, 9000, 8037, 9000, 8039},
         {8079, 8021, 8022, 8023, 8024}},
        {"replacement collides with a configured port",
         {0, 8036, 8037, 8038, 8079},
         {8079, 8021, 8022, 8023, 8024}},
        {"http equals ftp4", {8039, 8036, 8037, 8038, 8039}, {8079, 8021, 8022, 8023, 8024}},
    };
    // Valid ports run from 1 to 32767. An invalid http port falls back to 8079 and each invalid
    // ftp port to 8021 through 8024. A duplicate after that, such as a replaced http 8079 meeting
    // a configured 8079, sets all five to the fallbacks.
    for (const auto& c : cases) EXPECT_EQ(validatePorts(c.in), c.out) << c.name;
}

TEST(Ports, MissingKeysGiveTheDefaultsAndWrittenPortsReadBack) {
    IniFile ini;
    ini.writeInteger("ports", "HTTP", 9443);  // names match without regard to case
    // Missing ftp keys read back as 8036 to 8039, not as the validation fallbacks.
    EXPECT_EQ(readPorts(ini), (ServicePorts{9443, 8036, 8037, 8038, 8039}));

    writePorts(ini, fallbackPorts);
    EXPECT_EQ(readPorts(ini), fallbackPorts);
    // writePorts writes exactly five keys, found here under a differently cased section name.
    EXPECT_EQ(ini.keyNames("Ports").size(), 5u);
}

}  // namespace
