// Geodesy, the block grid and 2-D vectors. Distances are kilometres on a local flat
// approximation of a sphere of radius 6370 km; the grid cuts the world into cells of
// 1/80 degree whose indices are never negative (coordinates shifted by +180).
#pragma once

struct map_pos {
  float lon;
  float lat;
};

struct map_hashpos {
  int ilon;
  int ilat;
};

struct fPoint {
  float x;
  float y;
};

struct iPoint {
  int x;
  int y;
};

struct iRect {  // corners inclusive
  int x0, y0;
  int x1, y1;
};

constexpr int MAP_HASH_DEGFACTOR = 80;
constexpr double MAP_PI = 3.141592653589793;

float map_lon2km(float lon, float lat);
float map_lat2km(float lat);
float map_km2lon(float km, float lat);
float map_km2lat(float km);
// Grid index of a longitude or latitude; out of [-720, 720] is logged and read as 0.
int map_geo2igeo(float f);
// Western (southern) edge of grid cell i.
float map_igeo2geo(int i);
map_hashpos map_pos2ipos(map_pos pos);
float map_getdistance(map_pos p1, map_pos p2);
// Degree text (degrees, '"' minutes, '\'' seconds) into *dest; 0 for null input.
int map_text2geo(const char* text, float* dest);

fPoint vec_add(fPoint a, fPoint b);
fPoint vec_sub(fPoint a, fPoint b);
float vec_len(fPoint a);
fPoint vec_one(fPoint a);
fPoint vec_normale(fPoint a, fPoint b);
fPoint vec_turn90(fPoint a);
fPoint vec_mirror(fPoint a);
fPoint vec_mul(fPoint a, float f);
// The smallest rectangle holding points p[0..n-1]; n >= 1. This can't fail. Inline:
// every polygon drawn goes through it.
inline iRect ipoints_bounds(const iPoint* p, int n) {
  iRect r{p[0].x, p[0].y, p[0].x, p[0].y};
  for (int i = 1; i < n; i++) {
    r.x0 = p[i].x < r.x0 ? p[i].x : r.x0;
    r.x1 = p[i].x > r.x1 ? p[i].x : r.x1;
    r.y0 = p[i].y < r.y0 ? p[i].y : r.y0;
    r.y1 = p[i].y > r.y1 ? p[i].y : r.y1;
  }
  return r;
}
