// Subcommands of varnel-map; each returns the process exit status.
#pragma once

int mapcmd_check(int argc, char** argv);
int mapcmd_dump(int argc, char** argv);
int mapcmd_defrag(int argc, char** argv);
int mapcmd_build(int argc, char** argv);
int mapcmd_merge(int argc, char** argv);
int mapcmd_fetch(int argc, char** argv);
int mapcmd_index(int argc, char** argv);
int mapcmd_render(int argc, char** argv);       // in varnel-map-render
int mapcmd_render_exec(int argc, char** argv);  // runs varnel-map-render
int mapcmd_route(int argc, char** argv);

struct rtdata;
// The steps of a found route as JSON lines on stdout (route --steps); -1 when a way
// of the route cannot be read.
int route_print_steps(const rtdata* r);
