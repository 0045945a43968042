#pragma once
// Carries the data of changed roots over to their new folders when the
// configuration window closes: copied and verified, or moved.

#include <array>
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "config/ownership.h"
#include "config/settings.h"

// An input/output failure that ends the relocation; the message names the
// file and what failed.
class RelocationError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// What the relocation left out, one line each, naming the tenant, folder or file and why.
struct RelocationReport {
    std::vector<std::string> skipped;  // tenants whose new folder held data, on the answer
    std::vector<std::string> failed;   // roots, tenants and files that could not be carried
};

struct RelocationRequest {
    std::array<std::string, rootcount> fields;    // new roots as typed; a root
                                                  // that cannot be created is set back
    std::array<std::string, rootcount> oldroots;  // as the fields showed them at opening
    bool relocate = false;                        // "umkopieren" ticked
    bool move = false;                            // old data to be deleted
    int32_t datensaetze = 0;
    RelocationReport report;  // filled by the relocation
    ServiceOwnership owner;   // gets every folder and file the relocation makes
};

// Asked when a tenant's new folder already holds data: may it be overwritten?
using AskOverwrite = std::function<bool()>;

inline constexpr const char* tenantdatafile = contract::dataFile;
inline constexpr int relocationattempts = 4;

// Creates every root first, so that a relocation that ends early still leaves the
// service all its folders. A folder that cannot be listed holds nothing to carry; only
// an input/output failure while comparing ends the relocation, as RelocationError, and
// the roots not reached by then keep their data where it was.
void relocateonclose(RelocationRequest& request, const AskOverwrite& ask);

// Whether relocation into the tenant folder may go on: yes unless `filename`
// is there already and the administrator declines.
bool confirmtarget(const std::string& folder, const std::string& filename, const AskOverwrite& ask);

// Carries every plain, visible file lying directly in `source` into `target`,
// except the excluded names, each given to `owner`; a read-only file in `target` keeps
// its place. Answers what it could not carry over, one line each.
std::vector<std::string> relocatefiles(const std::string& source, const std::string& target,
                                       bool move, const ServiceOwnership& owner);

bool isexcludedname(const std::string& name);
