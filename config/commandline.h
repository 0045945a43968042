#pragma once
// skribolantium-konf without a display: the same session as the window, driven
// by options. The command-line mode begins when the first argument is "--help",
// "--show" or an option "--set-..."; any other argument still opens the window
// and keeps the service stopped, as it always did.

#include <iosfwd>
#include <string>
#include <vector>

class ServiceControl;

// Whether the arguments (without the program name) ask for the command-line mode.
bool iscommandline(const std::vector<std::string>& arguments);

// Runs the command line; messages go to `err`, settings shown to `out`. Returns
// the exit status: 0 done, 1 a step failed (told on `err`), 2 wrong options.
int konfcommandline(const std::vector<std::string>& arguments, const std::string& programfolder,
                    ServiceControl& services, std::ostream& out, std::ostream& err);
