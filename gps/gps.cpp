// GPS device string and flags (the interpretation and devices build on these).
#include "gps/gps.h"

#include <cstdio>

#include "core/log.h"

int gpsflags = GPSFLAG_LOG;

namespace {
char gpsdevice[256] = "serial:com1,38400";
}

void gps_set_device(const char* device) {
  d_printf("%s:%d gps_set_device (%s)", "gps", __LINE__, device);
  snprintf(gpsdevice, sizeof(gpsdevice), "%s", device);
}

const char* gps_get_device() {
  d_printf("%s:%d gps_get_device (%s)", "gps", __LINE__, gpsdevice);
  return gpsdevice;
}
