#pragma once

#include <zip.h>

// A libzip source over an open file that an archive is written into in place and read back
// from: libzip writes no file of its own beside it, so writing needs room for one archive.
// Beginning to write empties the file; committing leaves putting it on disk to the caller.
// The caller keeps fd open until the archive is closed. Gives nullptr with error set when
// the source cannot be made.
zip_source_t* archivefilesource(int fd, zip_error_t* error);
