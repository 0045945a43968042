#pragma once
// Folder operations of the configuration window: creating a root, the trial
// that tells whether a typed root can be created, and telling the same folder
// under two spellings.

#include <string>

#include "config/ownership.h"

// A typed path as this system reads it: "\" is a separator.
std::string nativepath(const std::string& typed);

// The typed path as an absolute path without "." or ".." steps, doubled or trailing
// separators; empty when the path is not absolute.
std::string normalpath(const std::string& typed);

// Creates the folder and every missing parent, each given to `owner`. Leaves the
// current directory at "/", so the program never holds a root it may have to
// remove again.
bool createfolder(const std::string& typed, const ServiceOwnership& owner);

// Whether the folder exists or can be created. A folder the trial creates is
// removed again, and so is every parent it created; folders that existed
// before, empty or not, stay.
bool trialcreate(const std::string& typed);

// Whether both paths name one existing folder (same device and inode), however
// they are spelled: other separators, "..", symbolic links.
bool samefolder(const std::string& a, const std::string& b);
