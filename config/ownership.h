#pragma once
// Who owns what the configuration program makes: new roots, tenant folders, relocated
// files and the configuration file belong to the account the service runs as, so that
// the service can write them whoever ran the configuration program.

#include <sys/types.h>

#include <string>

class ServiceOwnership {
  public:
    // Hands nothing over: everything stays with whoever makes it.
    ServiceOwnership() = default;
    // The service's account is the owner and group of the folder it keeps its files in.
    // Only root can hand a file to another account; for anyone else, what they make is
    // theirs, which is the service's account when they are it.
    explicit ServiceOwnership(const std::string& servicefolder);

    // Gives `path` (a link itself, not its target) to the service's account; a folder
    // also gets the owner's read, write and search rights. A file keeps its mode: one
    // nobody may write stays read-only. False when the path could not be handed over.
    bool give(const std::string& path) const;

  private:
    bool handover_ = false;
    uid_t uid_ = 0;
    gid_t gid_ = 0;
};
