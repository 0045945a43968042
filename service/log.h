#pragma once
// The service's plain-text log "skribolantium_srvc.log" in the program folder, written in
// Windows-1252 with CR LF line ends. Each entry opens, appends and closes the file; a log
// above 1,000,000 bytes is first moved aside to "skribolantium_srvc.logold".

#include <ctime>
#include <mutex>
#include <string>
#include <string_view>

// "dd.mm.yyyy hh:mm:ss"; at exactly midnight only "dd.mm.yyyy".
std::string logtimestamp(const std::tm& when);

class ServiceLog {
  public:
    explicit ServiceLog(std::string programFolder);

    // One line: time stamp, blank, text. Throws std::system_error when the log cannot be
    // opened or written.
    void writelogfile(std::string_view utf8text);
    // The banner, the time stamp, the text and an empty line. Throws as writelogfile.
    void writeerrorlog(std::string_view utf8text);

    std::string path() const;

  private:
    enum class Entry { line, error };
    void append(Entry kind, std::string_view utf8text);

    std::string folder_;
    std::mutex mutex_;
};
