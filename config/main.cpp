// skribolantium-konf: the administrator's window for the service's settings,
// or, when the first argument is one of its options, the same on the command line.
// Any other command-line argument keeps the service stopped after closing.

#include <QApplication>
#include <iostream>
#include <string>
#include <vector>

#include "config/commandline.h"
#include "config/form2.h"
#include "config/servicecontrol.h"
#include "platform/version/version.h"

int main(int argc, char* argv[]) {
    const std::vector<std::string> arguments(argv + 1, argv + argc);
    if (iscommandline(arguments)) {
        ServiceControl services(stateFolder(programFolder()));
        return konfcommandline(arguments, stateFolder(programFolder()), services, std::cout,
                               std::cerr);
    }
    // Counted before Qt takes its own options out of the argument list.
    const bool startservice = argc <= 1;
    QApplication application(argc, argv);
    QApplication::setApplicationName(applicationtitle);
    KonfOptions options;
    options.programfolder = stateFolder(programFolder());
    options.startservice = startservice;
    ServiceControl services(options.programfolder);
    TForm2 window(options, services);
    window.show();
    return QApplication::exec();
}
