#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

// A fresh empty folder below the system's temporary folder, named after the running test
// and the process, so parallel test runs never share one.
inline std::filesystem::path freshtestfolder(const std::string& prefix) {
    auto folder = std::filesystem::temp_directory_path() /
                  (prefix + "_" + std::to_string(::getpid()) + "_" +
                   ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    return folder;
}
