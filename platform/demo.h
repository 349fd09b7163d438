// The demo an installed program starts with: on a first start (no config.cfg yet)
// the data directory, the view and the GPS device point at the demo town and its
// recorded drive, which the installation puts beside the program in
// ../share/varnel/demo (the build tree has them in the same place).
#pragma once

// The demo directory for a program at exe (the path of its executable), with a
// trailing slash, into out; 0 when it holds no demo map (nothing is changed then).
int shell_demo_dir(const char* exe, char* out, int len);
// On a first start, points the configuration at the demo of demo_dir: datapath,
// the view of its demo.cfg and gps_device=file:...varnel-demo.nmea. first is 1
// when config.cfg did not exist. Returns 1 when the demo was set up. Logged.
int shell_demo_setup(int first, const char* demo_dir);
