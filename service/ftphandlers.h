#pragma once
// The FTP event handlers that IdFTPServer1 to IdFTPServer4 share. Each handler serves the
// data root of the server that owns the connection; client paths reach the file system
// only through ServedRoot (fileutil/servedroot.h).

#include <cstdint>
#include <string>

#include "net/ftp/ftp_listing.h"
#include "net/ftp/ftp_server.h"
#include "net/ftp/ftp_stream.h"

class ServedRoot;
class TSkribolantiumService;

// The root the server serves, opened at start: Skdatenlokalvz, Skbackuplokalvz,
// Skuserslokalvz or isovz for IdFTPServer1 to IdFTPServer4. Throws std::runtime_error for a
// server the module does not own or before the roots are open.
const ServedRoot& servedroot(const TSkribolantiumService& service,
                             const skr::ftp::FtpServer& server);

using skr::ftp::FtpListing;
using skr::ftp::FtpSessionInfo;
using skr::ftp::FtpStreamPtr;

// Handlers; errors are thrown and answered 550 (551 for XMKD and XRMD) with their text.
bool IdFTPServer1UserLogin(FtpSessionInfo& ASender, const std::string& AUsername,
                           const std::string& APassword);
// Creates every missing folder along the path; never fails for a folder it cannot make.
void IdFTPServer1ChangeDirectory(TSkribolantiumService& service, FtpSessionInfo& ASender,
                                 std::string& VDirectory);
// APath ends with "/"; hidden entries are left out, a missing folder lists empty.
void IdFTPServer1ListDirectory(TSkribolantiumService& service, FtpSessionInfo& ASender,
                               const std::string& APath, FtpListing& ADirectoryListing);
// The file opened without sharing; the stream holds it until the engine closes it.
FtpStreamPtr IdFTPServer1RetrieveFile(TSkribolantiumService& service, FtpSessionInfo& ASender,
                                      const std::string& AFileName);
// STOR creates or empties the file; AAppend opens an existing one.
FtpStreamPtr IdFTPServer1StoreFile(TSkribolantiumService& service, FtpSessionInfo& ASender,
                                   const std::string& AFileName, bool AAppend);
// Succeeds also when the file is missing or held open (and then stays).
void IdFTPServer1DeleteFile(TSkribolantiumService& service, FtpSessionInfo& ASender,
                            const std::string& APathName);
void IdFTPServer1MakeDirectory(TSkribolantiumService& service, FtpSessionInfo& ASender,
                               std::string& VDirectory);
void IdFTPServer1RemoveDirectory(TSkribolantiumService& service, FtpSessionInfo& ASender,
                                 std::string& VDirectory);
// 0 for a missing file, -1 for one held open elsewhere.
int64_t IdFTPServer1GetFileSize(TSkribolantiumService& service, FtpSessionInfo& ASender,
                                const std::string& AFilename);
