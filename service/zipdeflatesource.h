#pragma once

#include <zip.h>

// A libzip source that gives the content of the open file fd (from its start) already
// deflated at level 6 on all cores, declared as such in its stat, so that libzip copies
// the stream into the entry as it is; the CRC and the sizes follow once it is all read.
// The caller keeps fd open until the archive is closed. Gives nullptr with the archive's
// error set when the source cannot be made.
zip_source_t* deflatedfilesource(zip_t* archive, int fd);
