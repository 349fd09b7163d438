// The map download: single files over HTTP/1.0 from the map server (map_host,
// map_port) below "/varnel/map/" into the map data directory. A download writes
// into a temporary beside the local file (file_replace) and replaces it only when
// the whole body arrived; on every other outcome the local file stays as it was.
#pragma once

#include <vector>

#include "core/geo.h"

constexpr int MAP_WEBLOAD_HEADMAX = 16384;  // longest response header accepted
// A place index is sorted in memory: no larger body is taken.
constexpr long long MAP_WEBLOAD_INDEXMAX = 900000000;

// A server that sends nothing for this long fails the download (tests shorten it).
extern int map_webload_timeout_ms;
// No download takes longer than this plus a second for every MAP_WEBLOAD_MINRATE
// bytes announced (or received, without a Content-Length), so a server trickling
// a byte now and then cannot keep it running for ever (tests shorten it).
extern int map_webload_total_ms;
constexpr long long MAP_WEBLOAD_MINRATE = 16384;
// Why the last map_webload failed; "" after a complete download.
extern char map_webload_error[256];

// Resolves host (IPv4 or IPv6, every address tried in turn) and connects to the
// decimal port. Returns the socket, or -1 (logged).
int tcp_connect(const char* host, const char* port);
// One send of len bytes (no SIGPIPE); returns what send returns.
int tcp_send(int sock, const char* data, int len);
// Waits briefly for the socket to become readable, then receives at most len
// bytes into data and stores a NUL behind them (data holds len + 1 bytes).
// Returns the count, 0 when nothing arrived, -1 when the peer closed the
// connection, -2 when the receive failed (logged).
int tcp_get(int sock, int len, char* data);
void tcp_close(int sock);

// The response header as far as the download needs it.
struct http_head {
  int status;        // code of the status line
  long long length;  // Content-Length, -1 when the server gave none
  int chunked;       // 1 when a transfer coding other than identity is announced
  int headlen;       // bytes of the header up to and including its blank line
};
// Scans the first len bytes of a response. 1: the header is complete and h is
// filled; 0: more bytes are needed; -1: this is no HTTP/1.x response header
// (junk, a bad status line or a bad Content-Length). Lines may end in LF alone.
int map_webload_scanhead(const char* buf, int len, http_head* h);

// Downloads remotefn (relative to the remote directory) into localfn, showing
// progress behind the prefix statustext (may be null) in the status line. Saves
// and empties the block cache around the transfer. Returns 0 when the file
// arrived whole and replaced localfn, -1 otherwise (reason in map_webload_error).
// What may replace localfn depends on remotefn: "mlon*lat*.mapdata" only a map
// file that `varnel-map check` passes for that cell (and holds a block);
// "search.mapidx" only place index records, sorted into the index in the same
// step (a failed sort keeps the old index); any other name, the bytes as they came.
int map_webload(const char* remotefn, const char* localfn, const char* statustext);
// After a map file arrived: its side file of turn restrictions (the map file's names
// with ".turns" for ".mapdata"). A server without one answers 404: 0, a log line,
// and nothing removed. A body that is no well-formed side file keeps the old one: -1.
int map_webload_turns(const char* mapremote, const char* maplocal);
// Downloads the .mapdata file of the one-degree cell holding (lon, lat), then its
// side file of turn restrictions.
int map_refresh(float lon, float lat);
// Grid positions (cell origins, multiples of 80) of every one-degree cell that
// touches the rectangle of start and end widened by delta km on each side: rows
// south to north, each west to east. Rows stop at the poles; a row that crosses
// the date line continues on its other side.
std::vector<map_hashpos> map_refreshblock_cells(map_pos start, map_pos end, float delta);
// Downloads every cell of map_refreshblock_cells, one connection each; a failed
// cell does not stop the others. Returns the number of cells that failed.
int map_refreshblock(map_pos start, map_pos end, float delta);
