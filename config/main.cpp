// skribolantium-konf: the administrator's window for the service's settings,
// or, when the arguments are its options, the same on the command line.
// Any other command-line argument keeps the service stopped after closing.

#include <QApplication>
#include <cstdlib>
#include <iostream>
#include <string>
#include <utility>
#include <vector>

#include "config/commandline.h"
#include "config/form2.h"
#include "config/german.h"
#include "config/servicecontrol.h"
#include "platform/version/version.h"

namespace {

QtMessageHandler qthandler = nullptr;
// Qt's messages while it looks for a display, held back until it has found one.
std::vector<std::pair<QtMsgType, QString>> heldback;

// Qt aborts when the window finds no display; nothing has been touched by then, so the
// administrator gets a German hint and status 2 instead of Qt's English lines and a
// core dump.
void windowwithoutdisplay(QtMsgType type, const QMessageLogContext&, const QString& message) {
    if (type != QtFatalMsg) {
        heldback.emplace_back(type, message);
        return;
    }
    std::cerr << "Das Konfigurationsfenster kann nicht geöffnet werden: keine Anzeige.\n"
                 "Ohne Anzeige arbeitet das Programm mit Optionen, siehe "
                 "skribolantium-konf --help.\n";
    std::_Exit(2);
}

void passheldback() {
    qInstallMessageHandler(qthandler);
    for (const auto& [type, message] : heldback) qthandler(type, QMessageLogContext(), message);
    heldback.clear();
}

}  // namespace

int main(int argc, char* argv[]) {
    const std::vector<std::string> arguments(argv + 1, argv + argc);
    if (iscommandline(arguments)) {
        ServiceControl services(stateFolder(programFolder()));
        return konfcommandline(arguments, stateFolder(programFolder()), services, std::cout,
                               std::cerr);
    }
    // Counted before Qt takes its own options out of the argument list.
    const bool startservice = argc <= 1;
    qthandler = qInstallMessageHandler(windowwithoutdisplay);
    QApplication application(argc, argv);
    passheldback();
    QApplication::setApplicationName(applicationtitle);
    usegermanqt(application);
    KonfOptions options;
    options.programfolder = stateFolder(programFolder());
    options.startservice = startservice;
    ServiceControl services(options.programfolder);
    TForm2 window(options, services);
    window.show();
    return QApplication::exec();
}
