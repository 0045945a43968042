#include "config/failuretext.h"

#include <system_error>

#include "platform/systemtext/systemtext.h"

std::string failuretext(const std::exception& failure) {
    const auto* system = dynamic_cast<const std::system_error*>(&failure);
    if (!system) return failure.what();
    const int error = system->code().value();
    const std::string german =
        systemErrorText(error).value_or("Systemfehler " + std::to_string(error));
    // what() is "<what the program said>: <the library's text>".
    std::string text = system->what();
    const std::string english = ": " + system->code().message();
    if (text.ends_with(english))
        return text.substr(0, text.size() - english.size()) + ": " + german;
    if (text == system->code().message()) return german;
    return text + ": " + german;
}
