#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

// Header fields in the order received; names compare without regard to case.
class HttpHeaders {
  public:
    void add(std::string name, std::string value);
    // The first field of that name, or nullptr.
    const std::string* find(std::string_view name) const;
    // Every value of that name, in order.
    std::vector<std::string_view> all(std::string_view name) const;
    bool has(std::string_view name) const { return find(name) != nullptr; }
    const std::vector<std::pair<std::string, std::string>>& fields() const { return fields_; }

  private:
    std::vector<std::pair<std::string, std::string>> fields_;
};

bool equalsIgnoringCase(std::string_view a, std::string_view b);

// The comma-separated elements of a list-valued field (Connection, Transfer-Encoding),
// trimmed and lower-cased, across every field of that name.
std::vector<std::string> listElements(const HttpHeaders& headers, std::string_view name);
