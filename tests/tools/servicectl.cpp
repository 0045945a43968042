// Test tool: the service control calls on the command line, for the end-to-end
// tests. Usage: servicectl query|start|stop <program folder> <service name>
// "query" prints "state check-point wait-hint"; start and stop exit 0 when the
// request was accepted.

#include <iostream>
#include <string>

#include "platform/service/servicecontrol.h"

int main(int argc, char** argv) {
    if (argc != 4) {
        std::cerr << "usage: servicectl query|start|stop <program folder> <service name>\n";
        return 2;
    }
    std::string command = argv[1];
    if (command == "query") {
        skr::ServiceStatus status = skr::queryService(argv[2], argv[3]);
        std::cout << static_cast<unsigned>(status.state) << " " << status.checkPoint << " "
                  << status.waitHint << "\n";
        return 0;
    }
    if (command == "start") return skr::startService(argv[2], argv[3]) ? 0 : 1;
    if (command == "stop") return skr::stopService(argv[2], argv[3]) ? 0 : 1;
    std::cerr << "unknown command " << command << "\n";
    return 2;
}
