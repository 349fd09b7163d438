// GPX export. Track points stand inside one <trkseg>, as the GPX 1.1 schema wants;
// runs of identical positions collapse into their first point.
#include "gps/gpx.h"

#include <cstdio>
#include <cstring>
#include <ctime>

#include "core/file_replace.h"
#include "core/hooks.h"
#include "core/log.h"

// Each character is written whole or ends the loop. With outlen 6, "a&b" gives "a" and returns 1:
// the entity needs 5 bytes, but only 4 are left before the NUL. With outlen 0 nothing is written,
// not even the NUL.
int gpx_escape(const char* text, char* out, int outlen) {
  const auto* p = reinterpret_cast<const unsigned char*>(text);
  int n = 0;
  auto put = [&](const void* bytes, int len) {
    if (n + len > outlen - 1) return false;
    memcpy(out + n, bytes, static_cast<size_t>(len));
    n += len;
    return true;
  };
  for (bool room = outlen > 0; room && *p; p++) {
    unsigned char c = *p;
    if (c == '&') {
      room = put("&amp;", 5);
    } else if (c == '<') {
      room = put("&lt;", 4);
    } else if (c == '>') {
      room = put("&gt;", 4);
    } else if (c < 0x20 && c != '\t') {
      room = put("?", 1);
    } else if (c < 0x80) {
      room = put(p, 1);
    } else {
      // The lead byte gives the length; a stray continuation byte gets 0. 0xc0 and 0xc1 could only
      // start overlong forms, and lead bytes above 0xf4 lie beyond U+10FFFF.
      int len = (c & 0xe0) == 0xc0 ? 2 : (c & 0xf0) == 0xe0 ? 3 : (c & 0xf8) == 0xf0 ? 4 : 0;
      bool ok = len > 0 && c >= 0xc2 && c <= 0xf4;
      // The NUL is no continuation byte, so a sequence cut off by the end of the text stops the
      // check there and nothing behind it is read.
      for (int i = 1; ok && i < len; i++) ok = (p[i] & 0xc0) == 0x80;
      // no overlong forms, no surrogates, and not U+FFFE or U+FFFF, which XML lacks
      if (ok && len == 3)
        ok = !(c == 0xe0 && p[1] < 0xa0) && !(c == 0xed && p[1] >= 0xa0) && !(c == 0xef && p[1] == 0xbf && p[2] >= 0xbe);
      if (ok && len == 4) ok = !(c == 0xf0 && p[1] < 0x90) && !(c == 0xf4 && p[1] >= 0x90);
      if (!ok) {
        room = put("?", 1);
      } else {
        room = put(p, len);
        // The loop's own p++ takes the last byte of the sequence.
        p += len - 1;
      }
    }
  }
  if (outlen > 0) out[n] = 0;
  return n;
}

void gpx_put_text(file_replace* f, const char* s) {
  char buf[GPX_ESCAPED_MAX];
  file_replace_write(f, buf, static_cast<size_t>(gpx_escape(s, buf, sizeof(buf))));
}

// GPX longitudes lie in [-180, 180): the antimeridian is written as -180, also a
// longitude just below 180 that the six decimals round up to it.
const char* gpx_lon(float lon, char* buf, size_t len) {
  snprintf(buf, len, "%f", static_cast<double>(lon));
  if (!strcmp(buf, "180.000000")) snprintf(buf, len, "-180.000000");
  return buf;
}

// When the open fails, body is never called. The results of the single writes are not looked at
// here; the caller gets that of the commit.
int gpx_write(const char* filename, void (*body)(file_replace* f, const void* arg), const void* arg) {
  file_replace f;
  int rc = file_replace_open(&f, filename);
  if (rc != 0) return rc;
  file_replace_printf(&f, "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"no\" ?>\n");
  file_replace_printf(&f, "  <gpx xmlns=\"http://www.topografix.com/GPX/1/1\" creator=\"varnel - %s\" version=\"1.1\">\n",
                      GPX_CREATOR_URL);
  body(&f, arg);
  file_replace_printf(&f, "  </gpx>\n");
  return file_replace_commit(&f);
}

namespace {

// Point i repeats the position of the one before it and is not written.
bool repeats(const gps_route* gr, int i) {
  // The comparison is exact and with the direct neighbour only: positions A A B A are written as A
  // B A.
  return i > 0 && gr->data[i].lon == gr->data[i - 1].lon && gr->data[i].lat == gr->data[i - 1].lat;
}

}  // namespace

// Must skip by the same test as put_track, or the count would differ from the file.
int gpsroute_gpx_trkpts(const gps_route* gr) {
  int n = 0;
  for (int i = 0; gr && i < gr->cnt; i++) n += !repeats(gr, i);
  return n;
}

namespace {

// The waypoints come before the track because the GPX schema fixes that order.
void put_track(file_replace* f, const void* arg) {
  const auto* gr = static_cast<const gps_route*>(arg);
  char lon[32];
  for (int i = 0; i < gr->pcnt; i++) {
    const gps_routepoidata& p = gr->pdata[i];
    file_replace_printf(f, "    <wpt lat=\"%f\" lon=\"%s\">\n", static_cast<double>(p.lat),
                        gpx_lon(p.lon, lon, sizeof(lon)));
    file_replace_printf(f, "       <name>");
    gpx_put_text(f, p.name);
    file_replace_printf(f, "</name>\n    </wpt>\n");
  }
  file_replace_printf(f, "    <trk><name>noname</name>\n      <trkseg>\n");
  for (int i = 0; i < gr->cnt; i++) {
    // The first point of a run carries the time; the later times at that position are not
    // exported.
    if (repeats(gr, i)) continue;
    const gps_routedata& d = gr->data[i];
    struct tm tm;
    char ts[32];
    time_t t = d.time;
    // The time is written in UTC, as the Z says. If it cannot be converted, ts is emptied, since
    // its contents are undefined then, and the point keeps an empty time element.
    if (!gmtime_r(&t, &tm) || !strftime(ts, sizeof(ts), "%Y-%m-%dT%H:%M:%SZ", &tm)) ts[0] = 0;
    file_replace_printf(f, "        <trkpt lat=\"%f\" lon=\"%s\"><time>%s</time></trkpt>\n",
                        static_cast<double>(d.lat), gpx_lon(d.lon, lon, sizeof(lon)), ts);
  }
  file_replace_printf(f, "      </trkseg>\n    </trk>\n");
}

}  // namespace

int gpsroute_exportgpx(const gps_route* gr, const char* filename) {
  // A null track returns before the file is touched, without a log line or status text.
  if (!gr) return -1;
  const int rc = gpx_write(filename, put_track, gr);
  if (rc != 0) {
    d_printf("gpx export to %s failed", filename);
    char msg[256];
    snprintf(msg, sizeof(msg), "GPX export failed: %s", file_replace_error());
    main_wnd_status(msg, -1);
  }
  return rc;
}
