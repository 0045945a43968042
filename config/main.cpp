// skribolantium-konf: the administrator's window for the service's settings.
// Any command-line argument keeps the service stopped after closing.

#include <QApplication>

#include "config/form2.h"
#include "config/servicecontrol.h"
#include "platform/version/version.h"

int main(int argc, char* argv[]) {
    // Counted before Qt takes its own options out of the argument list.
    const bool startservice = argc <= 1;
    QApplication application(argc, argv);
    QApplication::setApplicationName(applicationtitle);
    KonfOptions options;
    options.programfolder = programFolder();
    options.startservice = startservice;
    ServiceControl services(options.programfolder);
    TForm2 window(options, services);
    window.show();
    return QApplication::exec();
}
