#!/usr/bin/env python3
"""A hand-made worst case for the route search, as OSM XML on stdout: a grid of
long one-way streets in alternating directions (each street one way from edge to
edge), two-way primaries every tenth line, and closed one-way rings (roundabouts
stored as one way) at every fifth crossing, half of them closing at the crossing
itself and half at a point beside it. Usage: worst_case.py [N] > grid.osm"""
import sys

n = int(sys.argv[1]) if len(sys.argv) > 1 else 60
lon0, lat0, step = 10.0, 50.0, 0.002
out = ['<?xml version="1.0" encoding="UTF-8"?>', '<osm version="0.6" generator="worst_case.py">',
       f'  <bounds minlat="{lat0 - 0.01}" minlon="{lon0 - 0.01}" maxlat="{lat0 + n * step + 0.01}" '
       f'maxlon="{lon0 + n * step + 0.01}"/>']
nid = [0]


def node(lon, lat):
    nid[0] += 1
    out.append(f'  <node id="{nid[0]}" version="1" lat="{lat:.7f}" lon="{lon:.7f}"/>')
    return nid[0]


grid = [[node(lon0 + i * step, lat0 + j * step) for j in range(n)] for i in range(n)]
ways = []


def way(nodes, tags):
    ways.append((nodes, tags))


for j in range(n):  # rows
    main = j % 10 == 0
    row = [grid[i][j] for i in range(n)]
    if not main and j % 2:
        row.reverse()
    way(row, {"highway": "primary" if main else "residential", **({} if main else {"oneway": "yes"})})
for i in range(n):  # columns
    main = i % 10 == 0
    col = [grid[i][j] for j in range(n)]
    if not main and i % 2:
        col.reverse()
    way(col, {"highway": "primary" if main else "residential", **({} if main else {"oneway": "yes"})})
r = step / 4
for i in range(2, n - 2, 5):
    for j in range(2, n - 2, 5):
        c = grid[i][j]
        lon, lat = lon0 + i * step, lat0 + j * step
        ring = [node(lon + r, lat + r), node(lon - r, lat + r), node(lon - r, lat - r), node(lon + r, lat - r)]
        ring = [c] + ring if (i + j) % 2 else ring[:2] + [c] + ring[2:]
        way(ring + [ring[0]], {"highway": "tertiary", "junction": "roundabout"})
for k, (nodes, tags) in enumerate(ways):
    out.append(f'  <way id="{k + 1}" version="1">')
    out += [f'    <nd ref="{x}"/>' for x in nodes]
    out += [f'    <tag k="{a}" v="{b}"/>' for a, b in tags.items()]
    out.append('  </way>')
out.append('</osm>')
print("\n".join(out))
