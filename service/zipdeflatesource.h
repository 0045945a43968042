#pragma once

#include <zip.h>

#include <vector>

#include "fileutil/stoprequest.h"
#include "service/paralleldeflate.h"

// What writing an archive may use: the deflate threads shared by all jobs and the stop it
// looks at between blocks.
struct ArchiveWork {
    DeflatePool& pool;
    const StopRequest& stop;
};

// How a data source hands over the file: deflated already (at level 6 on the threads of the
// pool, declared as such in its stat, so that libzip copies the stream into the entry as it
// is; the CRC and the sizes follow once it is all read), or as it is, for libzip to store.
enum class SourceData { deflated, plain };

// A libzip source that gives the content of the open file fd from its start, taking its
// modification time from the file. Reading it throws nothing through libzip: a stop shows
// as a read error, after which work.stop tells it apart. The caller keeps fd open until the
// archive is closed. A deflated source puts the chunks of its stream into chunks once it is
// all read. Gives nullptr with the archive's error set when the source cannot be made.
zip_source_t* datafilesource(zip_t* archive, int fd, SourceData data, const ArchiveWork& work,
                             std::vector<StreamChunk>& chunks);
