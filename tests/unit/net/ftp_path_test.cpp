/*
 * Checks resolveClientPath, which joins a client's path argument to the current directory and
 * produces a normalised absolute path. Backslashes count as separators, repeated and trailing
 * slashes collapse, "." is dropped, and ".." removes one component but stops at the root, so no
 * argument reaches above "/". Names such as "..." or ones containing spaces stay ordinary
 * components.
 */
#include "net/ftp/ftp_path.h"

#include <gtest/gtest.h>

namespace {

using skr::ftp::resolveClientPath;

TEST(FtpPath, ResolvesAgainstCurrentDirectoryAndNeverClimbsAboveRoot) {
    struct Case {
        const char* current;
        const char* argument;
        const char* expected;
    };
    const Case cases[] = {
        {"/", "", "/"},
        {"/a/b", "", "/a/b"},
        {"/a/b", "c", "/a/b/c"},
        {"/a/b", "./c/.", "/a/b/c"},
        {"/a/b", "..", "/a"},
        {"/a/b", "../..", "/"},
        {"/a/b", "../../../..", "/"},
        {"/a", "../../etc/passwd", "/etc/passwd"},
        {"/a", "/../../etc/passwd", "/etc/passwd"},
        {"/a", "/x/../../y", "/y"},
        {"/a", "\\x\\y", "/x/y"},
        {"/a", "x\\..\\y", "/a/y"},
        {"/a", "//x///y//", "/x/y"},
        {"/a", "/", "/"},
        {"/", "Sk00007/", "/Sk00007"},
        {"/", "...", "/..."},
        {"/", "a b/ c", "/a b/ c"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(resolveClientPath(c.current, c.argument), c.expected)
            << c.current << " + " << c.argument;
}

}  // namespace
