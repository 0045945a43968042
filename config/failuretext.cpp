/*
 * Turns a caught exception into a message: for a std::system_error, the text from systemErrorText
 * for its code, falling back to "Systemfehler N"; for any other exception, what().
 */
#include "config/failuretext.h"

#include <system_error>

#include "platform/systemtext/systemtext.h"

std::string failuretext(const std::exception& failure) {
    const auto* system = dynamic_cast<const std::system_error*>(&failure);
    if (!system) return failure.what();
    const int error = system->code().value();
    return systemErrorText(error).value_or("Systemfehler " + std::to_string(error));
}
