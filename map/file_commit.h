// The one place where the download and the index sort put a finished temporary
// file in the stead of the file it replaces.
#pragma once

// Flushes tmpfn to disk, then renames it over fn, so a crash leaves either the
// old or the new file whole. 0 on success; -1 with errno set (tmpfn stays, the
// caller removes it).
int map_file_commit(const char* tmpfn, const char* fn);
