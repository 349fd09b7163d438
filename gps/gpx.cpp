// GPX export. Track points stand inside one <trkseg>, as the GPX 1.1 schema wants;
// runs of identical positions collapse into their first point.
#include "gps/gpx.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <ctime>

#include "core/log.h"

namespace {

// Character data: &, < and > as entities; bytes XML cannot carry (control
// characters, broken UTF-8) become '?' so the file always parses.
void put_text(FILE* f, const char* s) {
  const auto* p = reinterpret_cast<const unsigned char*>(s);
  while (*p) {
    unsigned char c = *p;
    if (c == '&') {
      fputs("&amp;", f);
    } else if (c == '<') {
      fputs("&lt;", f);
    } else if (c == '>') {
      fputs("&gt;", f);
    } else if (c < 0x20 && c != '\t') {
      fputc('?', f);
    } else if (c < 0x80) {
      fputc(c, f);
    } else {
      int len = (c & 0xe0) == 0xc0 ? 2 : (c & 0xf0) == 0xe0 ? 3 : (c & 0xf8) == 0xf0 ? 4 : 0;
      bool ok = len > 0 && c >= 0xc2 && c <= 0xf4;
      for (int i = 1; ok && i < len; i++) ok = (p[i] & 0xc0) == 0x80;
      if (ok && len == 3) ok = !(c == 0xe0 && p[1] < 0xa0) && !(c == 0xed && p[1] >= 0xa0);
      if (ok && len == 4) ok = !(c == 0xf0 && p[1] < 0x90) && !(c == 0xf4 && p[1] >= 0x90);
      if (!ok) {
        fputc('?', f);
      } else {
        fwrite(p, 1, static_cast<size_t>(len), f);
        p += len - 1;
      }
    }
    p++;
  }
}

// Point i repeats the position of the one before it and is not written.
bool repeats(const gps_route* gr, int i) {
  return i > 0 && gr->data[i].lon == gr->data[i - 1].lon && gr->data[i].lat == gr->data[i - 1].lat;
}

}  // namespace

int gpsroute_gpx_trkpts(const gps_route* gr) {
  int n = 0;
  for (int i = 0; gr && i < gr->cnt; i++) n += !repeats(gr, i);
  return n;
}

int gpsroute_exportgpx(const gps_route* gr, const char* filename) {
  if (!gr) return -1;
  char tmp[512];
  if (snprintf(tmp, sizeof(tmp), "%s.tmp", filename) >= static_cast<int>(sizeof(tmp))) {
    d_printf("gpx export: file name too long: %s", filename);
    return -1;
  }
  FILE* f = fopen(tmp, "w");
  if (!f) return -1;

  fprintf(f, "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"no\" ?>\n");
  fprintf(f, "  <gpx xmlns=\"http://www.topografix.com/GPX/1/1\" creator=\"varnel - %s\" version=\"1.1\">\n",
          GPX_CREATOR_URL);
  for (int i = 0; i < gr->pcnt; i++) {
    const gps_routepoidata& p = gr->pdata[i];
    fprintf(f, "    <wpt lat=\"%f\" lon=\"%f\">\n", static_cast<double>(p.lat), static_cast<double>(p.lon));
    fputs("       <name>", f);
    put_text(f, p.name);
    fputs("</name>\n", f);
    fputs("    </wpt>\n", f);
  }
  fputs("    <trk><name>noname</name>\n", f);
  fputs("      <trkseg>\n", f);
  for (int i = 0; i < gr->cnt; i++) {
    if (repeats(gr, i)) continue;
    const gps_routedata& d = gr->data[i];
    struct tm tm;
    char ts[32];
    time_t t = d.time;
    if (!gmtime_r(&t, &tm) || !strftime(ts, sizeof(ts), "%Y-%m-%dT%H:%M:%SZ", &tm)) ts[0] = 0;
    fprintf(f, "        <trkpt lat=\"%f\" lon=\"%f\"><time>%s</time></trkpt>\n", static_cast<double>(d.lat),
            static_cast<double>(d.lon), ts);
  }
  fputs("      </trkseg>\n", f);
  fputs("    </trk>\n", f);
  fputs("  </gpx>\n", f);

  bool bad = ferror(f) != 0;
  if (fclose(f) != 0) bad = true;
  if (bad || rename(tmp, filename) != 0) {
    d_printf("gpx export to %s failed", filename);
    unlink(tmp);
    return -1;
  }
  return 0;
}
