#pragma once
// The name rules of the clients' file system, applied to the paths clients send.

#include <string>
#include <string_view>

// The path with trailing blanks and dots dropped from each name, as the clients' file
// system drops them ("a.txt. " names "a.txt"); "." and ".." stay, and a name of blanks and
// dots only becomes empty. "/" and "\" both separate names.
std::string withoutTrailingBlanksAndDots(std::string_view path);

// True when a name in the path holds a character the clients' file system refuses in
// names: < > : " | ? * or a control character (codes 1 to 31).
bool holdsForbiddenNameCharacter(std::string_view path);
