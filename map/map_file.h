// The .mapdata container: one file per degree cell holding the 80 x 80 blocks of
// 1/80 degree inside it, and the table of open files in order of use.
//
// File layout (little-endian, no magic, no version):
//
//   offset 0       6400 x 12  block index, entry nr = (ilon % 80) * 80 + ilat % 80
//   offset 76800   4096 x 12  free list; entry 0: pos = count, size = byte total
//   offset 125952  ...        stored blocks, each where its index entry points
//
//   entry (12 bytes): pos u64 (0 = no block), size u32
//
// Saves only append; the index on disk is written when a file's entry is closed.
// A rewrite builds the new file beside the old one (through core/file_replace) and
// puts it in place only once it is complete: a failure at any step leaves the old
// file as it was under its name and removes the temporary one.
#pragma once

#include <cstdint>

#include "core/geo.h"

struct file_replace;

constexpr int MAP_LSHASHFACTOR = 80;
constexpr int MAP_LSSTAT_MAX = 128;
constexpr int MAP_LS_INDEXCNT = MAP_LSHASHFACTOR * MAP_LSHASHFACTOR;  // 6400
constexpr int MAP_LS_FREECNT = 4096;
constexpr int MAP_LS_ENTRYSIZE = 12;
constexpr int MAP_LS_FREEOFFSET = MAP_LS_INDEXCNT * MAP_LS_ENTRYSIZE;                    // 76800
constexpr int MAP_LS_HEADERSIZE = MAP_LS_FREEOFFSET + MAP_LS_FREECNT * MAP_LS_ENTRYSIZE;  // 125952
// A save that supersedes a block rewrites the file once the free list holds more
// entries than this, so the list (4095 entries behind its header) never fills.
constexpr int MAP_LS_FREE_REWRITE = MAP_LS_FREECNT - 3;  // 4093
// During a rewrite the new file's own free list grows; past this many entries the
// rewrite is finished at once (the entry is closed).
constexpr int MAP_LS_FREE_FINISH = MAP_LS_FREECNT / 2 - 1;  // 2047
// A stored block larger than this is taken for damage (no real block comes near).
constexpr uint32_t MAP_LS_MAXBLOCK = 256u * 1024 * 1024;

struct map_lshmap {
  uint64_t pos;   // byte position in the file; 0: no block
  uint32_t size;  // stored length
};

// The life of an entry of the open-file table: its state, with r_fd and w_fd.
//
//   open ─┬─> MLS_MISSING   no file (r_fd -1); the first save creates it ──> MLS_CREATED
//         ├─> MLS_UNUSABLE  exists but failed to open or is damaged (r_fd -1): never written over
//         ├─> MLS_READONLY  open for reading only (r_fd): saves refused
//         └─> MLS_OPEN      open for reading and writing (r_fd)
//   MLS_CREATED: made by a save since it was opened (r_fd); its index written ──> MLS_OPEN.
//   Closed without its index, a created file is removed again: before, there was none.
//
// In MLS_CREATED and MLS_OPEN a rewrite may run: w_fd is its new file until the
// rewrite is finished or dropped (-1 otherwise). Beside the state, `changed`: the
// index in memory differs from the file's; `failed`: a save failed (in any state),
// later saves are refused and the close leaves the file as its index on disk knows
// it. A close returns the entry to a free one: no name, MLS_MISSING, no descriptors.
enum map_ls_state : uint8_t { MLS_MISSING, MLS_UNUSABLE, MLS_READONLY, MLS_CREATED, MLS_OPEN };

struct map_lsstat {
  char fname[128];                          // empty: free table entry
  char fnametmp[128];                       // new file's name during a rewrite
  file_replace* w_fr;                       // the replacement that makes the new file
  const char* w_who;                        // operation named by a rewrite's log lines
  map_lshmap r_lshpos[MAP_LS_INDEXCNT];     // index of the file read through r_fd
  map_lshmap w_lshpos[MAP_LS_INDEXCNT];     // index of the new file during a rewrite
  map_lshmap w_free[MAP_LS_FREECNT];        // free list, entry 0 the header
  map_ls_state state = MLS_MISSING;         // see the picture above
  int r_fd = -1;                            // the file; -1 without one
  int w_fd = -1;                            // new file during a rewrite, else -1
  bool changed = false;                     // index must be written back on close
  bool failed = false;                      // a save into the file failed
  uint64_t r_len;                           // length of the file its index on disk knows
  unsigned char r_bad[MAP_LS_INDEXCNT];     // blocks found damaged: answered as missing
};

// The open-file table, most recently used first; null before map_init.
extern map_lsstat** mlsstat;

// Failed saves and closes (each one logged) since map_ls_failures_take last ran.
extern int map_ls_failed;
// The reason of the last failure or refusal, without the file's name, and the
// file it concerns, for a tool's message ("" before the first).
extern char map_ls_lasterr[256];
extern char map_ls_lastfile[128];

// Scratch buffers shared by the loader and the block encoding.
extern char* lsrw_data;
extern int lsrw_data_size;
extern char* lshash_data;
extern int lshash_data_size;

// "mlon%dlat%d.mapdata" of the degree cell of (ilon, ilat); returns snprintf's count.
int map_ls_get_filename_only(char* fn, int len, int ilon, int ilat);
// The same behind datapath.
int map_ls_get_filename(char* fn, int len, int ilon, int ilat);
// Slot of a block inside its file, 0..6399, or -1 for a negative grid position.
int map_ls_slot(int ilon, int ilat);
// Grid cell of slot nr (0..6399) of the file of degree cell (lon_deg, lat_deg), the
// numbers in its name. Can't fail.
map_hashpos map_ls_slot_cell(int lon_deg, int lat_deg, int nr);

// Unpacks the index and free list from the MAP_LS_HEADERSIZE bytes at image into
// index[MAP_LS_INDEXCNT] and freelist[MAP_LS_FREECNT]. Can't fail.
void map_ls_unpack_index(const char* image, map_lshmap* index, map_lshmap* freelist);
// 1 when entry e (pos != 0) names bytes that a file of length bytes holds behind
// its index and free list, at most MAP_LS_MAXBLOCK of them; 0 for damage.
int map_ls_entry_inside(const map_lshmap& e, uint64_t length);

// The table entry of fname, opened when not in the table; becomes entry 0. Never null.
map_lsstat* map_ls_statget(const char* fname);
// Reads a file's index into the one static state record; not entered into the table.
map_lsstat* map_ls_statopen(const char* fname);
// Finishes a rewrite (the new file replaces the old one), else writes the index
// back when changed; closes the handles and empties the entry. 0 when everything
// was written; -1 on a failure (logged, counted in map_ls_failed): a rewrite is
// then dropped with its temporary file, the old file staying as it was.
int map_ls_statclose(map_lsstat* lsstat);
// Stored bytes of a block in lshash_data (valid until the next load or encode);
// null when the file or block does not exist or cannot be read (logged).
char* map_ls_loaddata(map_lsstat* lsstat, int* size, int ilon, int ilat);
// Appends a new stored version of a block and updates the index in memory.
// Returns 1 when written; 0 when refused or failed (logged, counted in
// map_ls_failed). After a failure every later save into the file is refused and
// its close leaves it as it was when its index was last written: each file ends
// up with all of its saves or none.
int map_ls_savedata(map_lsstat* lsstat, const char* data, int size, int ilon, int ilat);
// Starts a rewrite of an open entry: a new file with an empty index and free list
// is made beside the file (the target of a link) as w_fd; r_fd, the old file,
// stays under its name. Log lines name who. 0 on success; -1 on failure (logged,
// counted), nothing changed.
int map_ls_rewrite_begin(map_lsstat* lsstat, const char* who);
// Number of failures counted since the last call, and starts counting afresh.
int map_ls_failures_take();
// Remembers that the stored block of (ilon, ilat) failed to decode.
void map_ls_markbad(map_lsstat* lsstat, int ilon, int ilat);

// Make lsrw_data / lshash_data hold at least size bytes, keeping their contents
// (map_ls_rwdatacheck(0) releases lsrw_data). Running out of memory is fatal.
void map_ls_rwdatacheck(int size);
void map_ls_hashdatacheck(int size);
// The same, moving *pos, a cursor into the old buffer, to the same offset in the
// new one.
void map_ls_rwdatacheckpos(int size, char** pos);
void map_ls_hashdatacheckpos(int size, char** pos);

// Creates the open-file table with every entry free (map_init). Can't fail.
void map_ls_table_init();
// Closes every open entry and empties the table (map_clear); its storage is kept
// for the map_init that follows. Failed closes are logged and counted.
void map_ls_table_release();
