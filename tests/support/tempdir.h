#pragma once
// Test fixture base: a fresh folder per test below the system's temporary folder, removed
// afterwards, and whole-file byte helpers.

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>

inline std::string readBytes(const std::string& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

inline void writeBytes(const std::string& file, const std::string& bytes) {
    std::ofstream(file, std::ios::binary) << bytes;
}

class TempDirTest : public ::testing::Test {
  protected:
    void SetUp() override {
        const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
        dir = std::filesystem::temp_directory_path() /
              (std::string(test->test_suite_name()) + "_" + test->name() + "_" +
               std::to_string(::getpid()));
        std::filesystem::remove_all(dir);
        std::filesystem::create_directory(dir);
    }
    // Code under test may leave the process inside the folder; the next test must not
    // start in a deleted directory.
    void TearDown() override {
        std::error_code error;
        const auto here = std::filesystem::current_path(error);
        if (error || here.string().starts_with(dir.string())) {
            std::filesystem::current_path(std::filesystem::temp_directory_path());
        }
        std::filesystem::remove_all(dir);
    }

    std::string file(const std::string& name) const { return (dir / name).string(); }

    std::filesystem::path dir;
};
