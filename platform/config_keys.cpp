// The keys of config.cfg in file order. Saved files have always listed them so;
// keeping the order keeps old files, diffs and hand edits meaningful.
#include "platform/config_keys.h"

#include "core/config.h"
#include "draw/view.h"
#include "gps/gps.h"

namespace {

const config_key* const program_keys[] = {
    &config_datapath_key, &config_logpath_key, &view_lon_key,        &view_lat_key,        &view_scale_key,
    &gps_log_key,         &gps_device_key,     &view_debug_key,      &config_map_host_key, &config_map_port_key,
};

}  // namespace

void shell_config_register() {
  for (const config_key* k : program_keys) config_key_add(k);
}
