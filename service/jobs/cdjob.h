#pragma once
// The CD image job: packs backups into an ISO image in the CD-image root, from where the
// fourth FTP server offers it. While it builds, serverstatus reads 10; a job that finds
// the status taken ends without a trace.

#include <cstdint>
#include <string>

#include "service/jobs/workerthread.h"

inline constexpr const char* isovolumename = "Skribolantium Backup";

// Full path of the next archive image: folder + "/" + prefix + three-digit number + ".iso",
// one above the largest number of the ordinary files that match prefix + "???.iso" without
// regard to case (a number that is no three digits counts as 0). Throws std::runtime_error
// when 999 is taken, since a fourth digit would no longer match and names would repeat,
// and std::system_error when the folder cannot be listed (a missing one holds nothing).
std::string nextisoname(const std::string& folder, const std::string& prefix);

class TBackupaufcdThread : public TWorkerThread {
  public:
    // wpara 1: prune the imaged folder after a successful image. lpara: the tenant number,
    // 0 for the whole backup root.
    using TWorkerThread::TWorkerThread;

    void Execute() override;

    // Builds the image of source in a hidden temporary file of the image's folder and
    // renames it to imagefile; true on success. On failure the temporary file is gone and
    // the failure's message is logged as an error entry. An archive image never replaces
    // an existing entry.
    bool writeiso(const std::string& source, const std::string& volume,
                  const std::string& imagefile);

    std::string isofilename;

  private:
    void build();
    std::string startline() const;
    std::string chooseisofilename() const;
    std::string sourcefolder() const;
    void logfailure(const std::string& text) noexcept;
    // The tenant number; it counts as unsigned, as in the names it makes.
    uint32_t tenant() const { return static_cast<uint32_t>(Flparam); }
};
