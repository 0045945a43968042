#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "fileutil/treeops.h"
#include "tests/unit/testfolder.h"

namespace fs = std::filesystem;

// Keeps every log call in order, error blocks marked with "E:".
struct CollectLog : TreeLog {
    std::vector<std::string> lines;
    void writelogfile(std::string_view line) override { lines.emplace_back(line); }
    void writeerrorlog(std::string_view text) override {
        lines.push_back("E:" + std::string(text));
    }
};

// A fresh temporary folder per test; restores the current directory afterwards, since the
// tree operations move it.
class TreeTest : public ::testing::Test {
  protected:
    void SetUp() override {
        base = freshtestfolder("treeops");
        saved = fs::current_path();
    }
    void TearDown() override {
        fs::current_path(saved);
        fs::remove_all(base);
    }

    // Writes content to base/relative, creating its folders.
    std::string put(const std::string& relative, const std::string& content) {
        return putat(base / relative, content);
    }
    static std::string putat(const fs::path& path, const std::string& content) {
        fs::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << content;
        return path.string();
    }
    static std::string get(const fs::path& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    std::string at(const std::string& relative) const { return (base / relative).string(); }

    // Every entry below folder as a sorted list of relative paths, folders ending in "/".
    static std::vector<std::string> listing(const fs::path& folder) {
        std::vector<std::string> names;
        for (const auto& entry : fs::recursive_directory_iterator(folder)) {
            std::string name = fs::relative(entry.path(), folder).string();
            names.push_back(entry.is_directory() && !entry.is_symlink() ? name + "/" : name);
        }
        std::sort(names.begin(), names.end());
        return names;
    }

    fs::path base, saved;
};
