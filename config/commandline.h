#pragma once
// skribolantium-konf without a display: the same session as the window, driven
// by options. The command-line mode begins when any argument is an option ("--..."
// or "-h"), in any order, so that a mistyped one is named rather than opening a
// window; other arguments (plain words, Qt's own "-platform ...") still open the
// window and keep the service stopped, as they always did.

#include <iosfwd>
#include <string>
#include <vector>

class ServiceControl;

// Whether the arguments (without the program name) ask for the command-line mode.
bool iscommandline(const std::vector<std::string>& arguments);

// Runs the command line; messages go to `err`, settings shown to `out`. Returns
// the exit status: 0 done, 1 a step failed or a tenant was left out without an
// --overwrite answer (told on `err`), 2 wrong or contradictory options.
int konfcommandline(const std::vector<std::string>& arguments, const std::string& programfolder,
                    ServiceControl& services, std::ostream& out, std::ostream& err);
