#!/usr/bin/env python3
"""Writes varnel-demo.osm: Varnelburg, a small fictional town with its villages.

The town is centred on lon 11.183, lat 48.736 (where the viewer starts) and is laid
out in metres around that point: an old town inside a ring road on the line of its
walls, with curved lanes round the market and a roundabout at the east gate; a grid
quarter of perimeter blocks to the north with a park, a school and a cemetery;
terraced suburbs west and east; an industrial estate with a siding by the railway;
the river Varn swinging round the south of the town. Around it lie woods, fields,
a lake with an island, a motorway junction, and country roads to five villages, one
of which (Westerbach) lies across longitude 11.0, so the map spans two map files.
Streets of every class, one-way streets and the usual points of interest are there.

Houses are set along the streets by a fixed pseudo-random sequence and kept clear of
the streets, of each other and of squares and parks. Everything is made up; only the
standard library is used and the output is the same on every run. Coordinates have
six decimals and lines no indentation, which keeps the file near 500 KB.

    demo/make_demo_osm.py [OUTPUT]     (default: varnel-demo.osm beside this script)
"""
import math
import os
import sys
from xml.sax.saxutils import quoteattr

nodes = {}      # id -> (lon, lat, tags)
node_at = {}    # (lon, lat) rounded -> id: streets meeting at a point share its node
ways = []       # (id, [node ids], tags)
relations = []  # (id, [(type, ref, role)], tags)
next_id = {"n": 1, "w": 1, "r": 1}


def new_id(kind):
    i = next_id[kind]
    next_id[kind] += 1
    return i


def pt(lon, lat, tags=None):
    """The node at (lon, lat); tagged nodes are always new."""
    key = (round(lon, 6), round(lat, 6))
    if not tags and key in node_at:
        return node_at[key]
    i = new_id("n")
    nodes[i] = (key[0], key[1], dict(tags or {}))
    if not tags:
        node_at[key] = i
    return i


def poi(lon, lat, **tags):
    return pt(lon, lat, {k.replace("__", ":"): v for k, v in tags.items()})


def way(points, **tags):
    ids = [p if isinstance(p, int) else pt(*p) for p in points]
    i = new_id("w")
    ways.append((i, ids, {k.replace("__", ":"): v for k, v in tags.items()}))
    return i


def closed(points, **tags):
    return way(list(points) + [points[0]], **tags)


def rect(lon0, lat0, lon1, lat1, **tags):
    return closed([(lon0, lat0), (lon1, lat0), (lon1, lat1), (lon0, lat1)], **tags)


def ring(clon, clat, rlon, rlat, n, phase=0.0, wobble=0.0):
    pts = []
    for k in range(n):
        a = 2 * math.pi * k / n + phase
        f = 1 + wobble * math.sin(3 * a)
        pts.append((clon + rlon * f * math.cos(a), clat + rlat * f * math.sin(a)))
    return pts


def multipolygon(outer, inners, **tags):
    members = [("way", way(outer + [outer[0]]), "outer")]
    members += [("way", way(r + [r[0]]), "inner") for r in inners]
    i = new_id("r")
    tags = dict(tags)
    tags["type"] = "multipolygon"
    relations.append((i, members, tags))
    return i


# --- local metres around the town centre -------------------------------------------
C_LON, C_LAT = 11.183, 48.736
KX = 111200.0 * math.cos(math.radians(C_LAT))   # metres per degree of longitude
KY = 111200.0                                   # metres per degree of latitude


def g(x, y):
    """(lon, lat) of the point x metres east and y metres north of the centre."""
    return (C_LON + x / KX, C_LAT + y / KY)


def m(lon, lat):
    return ((lon - C_LON) * KX, (lat - C_LAT) * KY)


def spline(ctrl, per=4):
    """A smooth curve through the control points (Catmull-Rom), in metres; the
    control points themselves are kept, so other streets can meet them."""
    if len(ctrl) < 3:
        return list(ctrl)
    ext = [ctrl[0]] + list(ctrl) + [ctrl[-1]]
    out = []
    for i in range(1, len(ext) - 2):
        p0, p1, p2, p3 = ext[i - 1], ext[i], ext[i + 1], ext[i + 2]
        out.append(p1)
        for k in range(1, per):
            t = k / per
            out.append(tuple(0.5 * (2 * p1[j] + (-p0[j] + p2[j]) * t
                                    + (2 * p0[j] - 5 * p1[j] + 4 * p2[j] - p3[j]) * t * t
                                    + (-p0[j] + 3 * p1[j] - 3 * p2[j] + p3[j]) * t ** 3) for j in (0, 1)))
    out.append(ctrl[-1])
    return out


streets = []    # (points in metres, half width, building kind or None): where houses go and where they may not


def street(ctrl, kind=None, curve=True, per=4, **tags):
    """A street given in metres; kind tells which houses line it."""
    pts = spline(ctrl, per) if curve else list(ctrl)
    half = {"primary": 13, "secondary": 12, "tertiary": 11, "residential": 9, "unclassified": 9,
            "living_street": 8, "service": 6, "pedestrian": 6, "footway": 4, "cycleway": 4,
            "steps": 3, "path": 3}.get(tags.get("highway"), 8)
    if tags.get("railway"):
        half = 9
    streets.append((pts, half, kind))
    return way([g(*p) for p in pts], **tags), pts


def mrect(x0, y0, x1, y1, **tags):
    return closed([g(x0, y0), g(x1, y0), g(x1, y1), g(x0, y1)], **tags)


def mpoly(pts, **tags):
    return closed([g(*p) for p in pts], **tags)


# --- the old town: a ring road on the line of the old walls, curved lanes, the market
RING_C, RING_RX, RING_RY = (0.0, 10.0), 380.0, 300.0


def ring_pt(deg):
    a = math.radians(deg)
    f = 1 + 0.04 * math.sin(3 * a)
    return (RING_C[0] + RING_RX * f * math.cos(a), RING_C[1] + RING_RY * f * math.sin(a))


def ring_arc(d0, d1):
    return [ring_pt(d) for d in range(d0, d1 + 1, 15)]


# The Torkreisel: the roundabout at the east gate where the B 13 leaves the old town.
RB_C, RB_R = (420.0, 5.0), 38.0
rb = [(RB_C[0] + RB_R * math.cos(2 * math.pi * k / 16), RB_C[1] + RB_R * math.sin(2 * math.pi * k / 16))
      for k in range(16)]
rb_e, rb_n, rb_w, rb_s = rb[0], rb[4], rb[8], rb[12]
mpoly(rb, highway="primary", junction="roundabout", name="Torkreisel")
streets.append((rb + [rb[0]], 12, None))

# The ring road, in arcs between its junctions; the part at the east gate runs into the roundabout.
street(ring_arc(15, 90), "old", curve=False, highway="tertiary", name="Oberer Graben")
street(ring_arc(90, 180), "old", curve=False, highway="tertiary", name="Oberer Graben")
street(ring_arc(180, 270), "old", curve=False, highway="tertiary", name="Unterer Graben")
street(ring_arc(270, 345), "old", curve=False, highway="tertiary", name="Unterer Graben", oneway="yes")
street([ring_pt(345), rb_s], curve=False, highway="tertiary", name="Unterer Graben", oneway="yes")
street([rb_n, ring_pt(15)], curve=False, highway="tertiary", name="Oberer Graben")

# Hauptstraße (B 13) through the old town, past the market.
H_W = [(-1250, 2), (-1000, 0), (-900, 0), (-760, 0), (-620, 0), (-480, 0)]
haupt_old = [ring_pt(180), (-260, -6), (-140, -22), (0, -30), (80, -28), (180, -16), (290, -4), rb_w]
street(haupt_old, "old", highway="primary", name="Hauptstraße", ref="B 13;St 2233")
street(H_W + [ring_pt(180)], "new", curve=False, highway="primary", name="Hauptstraße", ref="B 13")
H_E = [rb_e, (560, 2), (700, 0), (850, -2), (1000, 0), (1130, 0), m(11.200, 48.736), (1400, 0), (1600, 0),
       (1800, 0), m(11.210, 48.7359), m(11.2150, 48.736)]
street(H_E[:7], "new", curve=False, highway="primary", name="Hauptstraße", ref="B 13")
street(H_E[6:], "ind", curve=False, highway="primary", name="Hauptstraße", ref="B 13", maxspeed="70")
nodes[pt(11.200, 48.736)][2]["railway"] = "level_crossing"

# Marktstraße (St 2233) north-south, bending round the market square.
MKT = [(-55, -10), (75, -12), (80, 70), (-50, 75)]
markt_n = [(0, -30), (-75, -12), (-95, 60), (-45, 150), (-10, 230), ring_pt(90)]
street(markt_n, "old", highway="secondary", name="Marktstraße", ref="St 2233")
markt_s = [ring_pt(270), (10, -190), (0, -30)]
street(markt_s, "old", highway="secondary", name="Marktstraße", ref="St 2233")
street([(-75, -12), MKT[0], MKT[1], MKT[2], MKT[3], (-95, 60)], curve=False, highway="pedestrian",
       name="Marktplatz")
street([(80, 70), (130, 120), (190, 190), ring_pt(45)], "old", highway="residential", name="Kirchgasse",
       oneway="yes")
street([(-140, -22), (-170, -90), (-200, -160), ring_pt(225)], "old", highway="residential", name="Mühlgasse")
street([(180, -16), (175, -100), (160, -180), ring_pt(300)], "old", highway="living_street", name="Färbergasse")
street([(-45, 150), (-130, 150), (-230, 120), ring_pt(150)], "old", highway="residential", name="Webergasse",
       oneway="-1")
street([(-95, 60), (-190, 55), (-290, 40), ring_pt(165)], "old", highway="pedestrian", name="Schmiedgasse")
street([(75, -12), (80, -28)], curve=False, highway="steps", name="Kirchsteig")
street([(-10, 230), (60, 200), (130, 120)], "old", highway="living_street", name="Schulgasse")
street([(10, -190), (-90, -200), (-200, -160)], "old", highway="residential", name="Spitalgasse")
street([(10, -190), (90, -150), (175, -100)], "old", highway="footway", name="Badergässchen")
street([(290, -4), (300, 90), ring_pt(30)], "old", highway="residential", name="Torgasse")

# --- Neustadt: the grid of the nineteenth century north of the ring ----------------------
NX = [-560, -430, -300, -170, 0, 170, 300, 430, 560]
NY = [420, 530, 640, 750, 860]
row_names = ["Schillerstraße", "Goethestraße", "Lessingstraße", "Uhlandstraße", "Nordring"]
col_names = ["Amselweg", "Drosselweg", "Finkenweg", "Lerchenweg", None, "Meisenweg", "Starenweg",
             "Kiebitzweg", "Reiherweg"]
# Steinrieder Straße (St 2233) leaves by the north gate and crosses the grid.
north = [ring_pt(90)] + [(0, y) for y in NY] + [m(11.1835, 48.748), m(11.185, 48.756), m(11.1845, 48.765),
                                               m(11.186, 48.774), m(11.186, 48.780)]
street(north[:7], "new", curve=False, highway="secondary", name="Steinrieder Straße", ref="St 2233")
street(north[6:], curve=True, highway="secondary", name="Steinrieder Straße", ref="St 2233")
for j, y in enumerate(NY):
    pts = [(x, y) for x in NX]
    name = row_names[j]
    if j == 4:
        street([(-900, 800)] + pts + [(760, 820)], "new", highway="tertiary", name=name)
    elif j == 1:
        street(pts[:3], "new", curve=False, highway="residential", name=name)
        street(pts[2:7], "new", curve=False, highway="residential", name=name, oneway="yes")
        street(pts[6:], "new", curve=False, highway="residential", name=name)
    elif j == 2:
        street(pts[:4], "new", curve=False, highway="living_street", name="Spielstraße")
        street(pts[3:6], "new", curve=False, highway="residential", name=name)  # the park lies east of it
        street(pts[7:], "new", curve=False, highway="residential", name=name)
    else:
        street(pts, "new", curve=False, highway="residential", name=name)
for i, x in enumerate(NX):
    if x == 0:
        continue
    pts = [(x, y) for y in NY]
    if i == 6:
        street(pts[:2], "new", curve=False, highway="residential", name=col_names[i])
        street(pts[3:], "new", curve=False, highway="residential", name=col_names[i])
        continue
    street(pts, "new", curve=False, highway="unclassified" if i == 0 else "residential", name=col_names[i],
           **({"oneway": "-1"} if i == 7 else {}))
street([ring_pt(120), (-180, 340), (-170, 420)], "new", highway="residential", name="Torweg")
street([ring_pt(60), (180, 340), (170, 420)], "new", highway="residential", name="Gartenstraße")

# --- Südviertel: a newer grid west of the old town, down to the river ----------------------
SX = [-1000, -900, -760, -620, -480]
SY = [-130, -260, -390, -520]
for x in SX:
    street([(x, 0)] + [(x, y) for y in SY], "new", curve=False, highway="residential",
           name={-1000: "Am Stadtwald", -900: "Ulmenweg", -760: "Birkenweg", -620: "Eschenweg",
                 -480: "Ahornweg"}[x])
for j, y in enumerate(SY):
    name = ["Rosenstraße", "Tulpenweg", "Nelkenweg", "Am Flussufer"][j]
    pts = [(x, y) for x in SX]
    if j == 0:
        pts.append(ring_pt(195))
    if j == 1:
        pts.append(ring_pt(225))
    street(pts, "new", curve=False, highway="residential", name=name)

# --- Ostviertel and the station quarter between the old town and the railway -------------------
street([rb_n, (460, 120), (650, 200), (900, 250), m(11.1996, 48.7388)], "new", highway="tertiary",
       name="Bahnhofstraße")
# A slip lane past the roundabout for traffic from the east turning north.
street([(560, 2), (530, 60), (460, 120)], highway="primary_link", oneway="yes")
street([(560, 2), (570, -120), (560, -240), (560, -360)], "new", highway="residential", name="Ostweg")
street([(850, -2), (850, -120), (850, -240), (850, -360)], "new", highway="residential", name="Kastanienweg")
street([(1130, 0), (1130, -120), (1130, -240)], "new", curve=False, highway="residential", name="Bahnweg")
for y, name in [(-120, "Lindenstraße"), (-240, "Buchenweg")]:
    street([(570 if y == -120 else 560, y), (850, y), (1130, y)], "new", curve=False, highway="residential",
           name=name)
street([(560, -360), (700, -375), (850, -360)], "new", highway="residential", name="Am Wehr")
street([ring_pt(240), (-150, -330), (0, -380), (200, -372), (400, -352), (560, -360)], "new", highway="residential",
       name="Vorstadt")
street([(650, 200), (640, 320), (560, 420)], "new", highway="residential", name="Marienstraße")
street([(900, 250), (880, 420), (860, 600), (760, 820)], "new", highway="unclassified", name="Feldweg")

# --- the industrial estate east of the railway ----------------------------------------
street([(1400, 0), (1400, -150), (1420, -330)], "ind", curve=False, highway="unclassified",
       name="Industriestraße")
street([(1800, 0), (1800, -150), (1790, -330), (1420, -330)], "ind", curve=False, highway="unclassified",
       name="Gewerbering")
street([(1400, -150), (1800, -150)], "ind", curve=False, highway="service", name="Werkstraße")
street([(1600, 0), (1600, 160), (1900, 170)], "ind", curve=False, highway="unclassified", name="Am Güterbahnhof")
# The Westkreisel, where the B 13 meets the road to Westerbach.
ROUND_C = (11.160, 48.736)
round_pts = ring(ROUND_C[0], ROUND_C[1], 0.0006, 0.0004, 12)
round_east, round_west, round_south = round_pts[0], round_pts[6], round_pts[9]
closed(round_pts, highway="primary", junction="roundabout", name="Westkreisel")
way([round_east, (11.165, 48.7361), g(*H_W[0])], highway="primary", name="Hauptstraße", ref="B 13")
# Marktstraße runs on south over the river to Mooshausen.
street([ring_pt(270), (0, -380), (0, -440), (2, -560)], curve=False, highway="secondary", name="Marktstraße",
       ref="St 2233")
street([(2, -560), (0, -640)], curve=False, highway="secondary", name="Flussbrücke", ref="St 2233",
       bridge="yes", layer="1")
street([(0, -640), (-20, -900), m(11.183, 48.7255)], highway="secondary", name="Mooshauser Straße",
       ref="St 2233")
south = [(11.183, 48.7255), (11.182, 48.720), (11.180, 48.712), (11.179, 48.705), (11.178, 48.7015)]
way(south, highway="tertiary", name="Mooshauser Straße")

# --- the motorway and its junction ------------------------------------------------
A_N, A_S = 11.2252, 11.2248   # northbound and southbound carriageways
way([(A_N, 48.690), (A_N, 48.720), (A_N, 48.733), (A_N, 48.739), (A_N, 48.760), (A_N, 48.790)],
    highway="motorway", ref="A 9", oneway="yes", maxspeed="none")
way([(A_S, 48.790), (A_S, 48.760), (A_S, 48.739), (A_S, 48.733), (A_S, 48.720), (A_S, 48.690)],
    highway="motorway", ref="A 9", oneway="yes")
way([(11.2150, 48.736), (11.219, 48.7345), (A_N, 48.733)], highway="motorway_link", oneway="yes")
way([(A_N, 48.739), (11.219, 48.7375), (11.2150, 48.736)], highway="motorway_link", oneway="yes")
way([(11.2150, 48.736), (11.220, 48.7372), (A_S, 48.739)], highway="motorway_link", oneway="yes")
way([(A_S, 48.733), (11.220, 48.7348), (11.2150, 48.736)], highway="motorway_link", oneway="yes")
# B 300 east to Eichhofen, a trunk road over the motorway.
way([(11.2150, 48.736), (11.222, 48.7365), (11.228, 48.737)], highway="trunk", ref="B 300",
    name="Eichhofener Straße", bridge="yes", layer="1")
way([(11.228, 48.737), (11.240, 48.7385), (11.250, 48.740), (11.2585, 48.741)], highway="trunk", ref="B 300",
    name="Eichhofener Straße")
way([(11.228, 48.737), (11.2285, 48.745), (11.231, 48.7505)], highway="trunk_link", name="Seezufahrt")


# --- the railway -----------------------------------------------------------------
RAIL = 11.200
way([(RAIL, 48.695), (RAIL, 48.7255), (RAIL, 48.730), (RAIL, 48.733), (RAIL, 48.736), (RAIL, 48.7385),
     (RAIL, 48.745), (RAIL, 48.755)], railway="rail", name="Altmühltalbahn", usage="main")
way([(RAIL, 48.755), (11.2005, 48.7575), (RAIL, 48.760)], railway="rail", name="Altmühltalbahn",
    tunnel="yes", layer="-1")
way([(RAIL, 48.760), (11.199, 48.775), (11.195, 48.790)], railway="rail", name="Altmühltalbahn")
RX = m(RAIL, 48.736)[0]
streets.append(([(RX, -1500), (RX, 1500)], 12, None))
# A siding into the industrial estate and a museum line to the lake.
street([m(RAIL, 48.733), (1330, -300), (1500, -360), (1750, -370)], curve=True, railway="rail",
       service="siding", name="Anschlussgleis Gewerbegebiet")
poi(11.2003, 48.7385, railway="station", name="Varnelburg Bahnhof", operator="DB")
street([m(RAIL, 48.7385), (1300, 420), (1500, 700), (2300, 1100), m(11.231, 48.7505)], railway="preserved",
       name="Museumsbahn Eichsee")
street([m(11.1996, 48.7388), (1235, 300), m(RAIL, 48.7385)], curve=False, highway="footway", name="Bahnsteig")

# --- water -------------------------------------------------------------------------
# The river Varn, west to east, swinging round the south of the old town.


def river_y(x):
    return -700 + 220 * math.sin(x / 700.0) + 120 * math.sin(x / 230.0 + 1)


river = [(x, river_y(x)) for x in range(-6100, 5801, 100)]
closed([g(x, y + 18) for x, y in river] + [g(x, y - 18) for x, y in river[::-1]], natural="water",
       water="river", name="Varn")
way([g(*p) for p in river], waterway="river", name="Varn")
streets.append((river, 34, None))
# The lake Eichsee with its island, as a multipolygon.
lake = ring(11.240, 48.757, 0.0075, 0.0042, 20, wobble=0.12)
island = ring(11.241, 48.7575, 0.0014, 0.0009, 8)
multipolygon(lake, [island], natural="water", name="Eichsee")

# --- land use -----------------------------------------------------------------------
no_build = []   # polygons in metres kept free of houses


def keep_free(pts):
    no_build.append(pts)
    return pts


mpoly([(RING_C[0] + 1.07 * (x - RING_C[0]), RING_C[1] + 1.07 * (y - RING_C[1])) for x, y in
       [ring_pt(d) for d in range(0, 360, 15)]], landuse="residential", name="Altstadt")
mrect(-640, 340, 640, 920, landuse="residential", name="Neustadt")
mrect(-1060, -585, -420, 50, landuse="residential", name="Südviertel")
mpoly([(470, -420), (1190, -420), (1190, 60), (1020, 330), (700, 470), (470, 380)], landuse="residential",
      name="Ostviertel")
mpoly([(-420, -230), (-420, -480), (-160, -415), (160, -432), (470, -420), (470, -200), (300, -240), (0, -295),
       (-300, -220)], landuse="residential", name="Vorstadt")
mrect(1300, -400, 2150, 240, landuse="industrial", name="Gewerbegebiet Ost")
mrect(1222, -220, 1290, 440, landuse="railway")
mpoly(keep_free([(690, 40), (1000, 40), (1000, 215), (700, 185)]), landuse="retail", name="Einkaufszentrum")
park = keep_free([(175, 535), (425, 535), (425, 745), (175, 745)])
pond = [g(330 + 45 * math.cos(a * math.pi / 12), 660 + 28 * math.sin(a * math.pi / 12)) for a in range(24)]
multipolygon([g(*p) for p in park], [pond], leisure="park", name="Stadtpark")  # the pond is a hole of the park
closed(pond, natural="water", name="Stadtweiher")
mpoly(keep_free([(-555, 755), (-435, 755), (-435, 855), (-555, 855)]), landuse="cemetery", name="Friedhof")
mpoly(keep_free([(-295, 535), (-230, 535), (-230, 600), (-295, 600)]), leisure="pitch", sport="soccer")
mpoly(keep_free([(-160, -420), (160, -440), (300, -520), (120, -560), (-200, -540)]), leisure="park",
      name="Flussauen")
keep_free(MKT)
keep_free(rb)
mpoly(keep_free([(1110, 290), (1205, 290), (1205, 365), (1110, 365)]), amenity="parking", name="P+R Bahnhof")
mpoly(keep_free([(-1040, -120), (-1010, -120), (-1010, -35), (-1040, -35)]), leisure="playground")
multipolygon([(11.115, 48.737), (11.1585, 48.7375), (11.1585, 48.7625), (11.130, 48.7635), (11.115, 48.755)],
             [ring(11.140, 48.750, 0.004, 0.0025, 8)], landuse="forest", name="Stadtwald")
rect(11.1355, 48.7475, 11.1445, 48.7525, landuse="meadow", name="Waldwiese")
closed([(11.205, 48.765), (11.220, 48.766), (11.2195, 48.782), (11.206, 48.780)], natural="wood", name="Hochholz")
mpoly([(-1500, 980), (-1150, 940), (-950, 1180), (-1100, 1500), (-1480, 1420)], natural="wood",
      name="Galgenberg")
mpoly([(600, 1000), (900, 980), (1050, 1250), (700, 1320)], landuse="forest", name="Lerchenholz")
for k, (lon0, lat0, lon1, lat1) in enumerate([(11.150, 48.700, 11.172, 48.7215), (11.186, 48.700, 11.198, 48.7215),
                                              (11.188, 48.750, 11.198, 48.776), (11.160, 48.766, 11.182, 48.788),
                                              (11.236, 48.725, 11.256, 48.7355), (11.005, 48.725, 11.040, 48.745),
                                              (10.970, 48.722, 10.984, 48.745)]):
    rect(lon0, lat0, lon1, lat1, landuse="farmland" if k % 3 else "meadow")
# A patchwork of fields round the town, a little askew like real ones.
for zone, (x0, y0, nx, ny) in enumerate([(-1900, -1590, 6, 2), (-1780, 300, 3, 2), (700, -1590, 2, 2),
                                         (-600, 1000, 3, 3), (1400, 350, 2, 2)]):
    for i in range(nx):
        for j in range(ny):
            if zone == 4 and (i, j) == (0, 0):
                continue
            bx, by = x0 + i * 300, y0 + j * 300
            h = (i * 7 + j * 13 + zone * 5) % 11
            sk = (h - 5) * 6
            pts = [(bx + 8 + sk, by + 8), (bx + 292, by + 8 - sk), (bx + 292 - sk, by + 292), (bx + 8, by + 292 + sk)]
            tag = {0: {"landuse": "meadow"}, 3: {"landuse": "orchard"}, 7: {"landuse": "meadow"}}.get(
                h, {"landuse": "farmland"})
            mpoly(pts, **tag)
rect(11.2385, 48.7440, 11.2455, 48.7480, tourism="camp_site", name="Camping Eichsee")


# --- points of interest ---------------------------------------------------------------
poi(*g(640, -40), amenity="fuel", name="Tankstelle am Torkreisel", brand="Aral")
street([(600, 0), (620, -30), (670, -30), (690, 0)], curve=False, highway="service")
poi(11.2215, 48.7322, amenity="fuel", name="Autohof Varnelburg", brand="Shell")
way([(A_N, 48.720), (11.2225, 48.7232), (11.2218, 48.7320), (A_N, 48.733)], highway="service",
    oneway="yes", name="Autohof")
poi(10.9968, 48.7335, amenity="fuel", name="Tankstelle Westerbach")
poi(*g(1160, 330), amenity="parking", name="P+R Bahnhof")
poi(*g(-40, 40), amenity="parking", name="Parkplatz Marktplatz")
street([(1130, 0), (1140, 200), (1160, 290)], curve=False, highway="service", service="parking_aisle")
street([(850, -2), (860, 30), (860, 180)], curve=False, highway="service", name="Zufahrt Einkaufszentrum")
for (x, y), name in [((-700, 12), "Birkenweg"), ((-10, -45), "Marktplatz"), ((1200, 290), "Bahnhof"),
                     ((0, 560), "Goetheplatz"), ((1500, 14), "Gewerbegebiet")]:
    poi(*g(x, y), highway="bus_stop", name=name)
for lon, lat, name in [(10.9970, 48.7318, "Westerbach Dorfplatz"), (11.2605, 48.7415, "Eichhofen"),
                       (11.1862, 48.7805, "Steinried"), (11.1785, 48.7012, "Mooshausen")]:
    poi(lon, lat, highway="bus_stop", name=name)
poi(*g(30, 60), amenity="restaurant", name="Gasthof zur Post", cuisine="regional")
poi(*g(-30, 10), amenity="cafe", name="Café am Markt")
poi(*g(1230, 250), amenity="fast_food", name="Bahnhofsimbiss")
poi(*g(-250, 20), amenity="pub", name="Zum Stadttor")
poi(11.0012, 48.7325, amenity="pub", name="Dorfkrug")
poi(*g(200, 10), tourism="hotel", name="Hotel Varnelhof")
poi(*g(-180, 180), tourism="guest_house", name="Pension Am Graben")
poi(11.2612, 48.7425, tourism="guest_house", name="Pension Eichhof")
poi(11.2420, 48.7462, tourism="camp_site", name="Camping Eichsee")
poi(*g(-150, -10), shop="bakery", name="Bäckerei Huber")
poi(*g(60, -50), amenity="pharmacy", name="Stadt-Apotheke")
poi(*g(120, 20), amenity="place_of_worship", name="St. Martin", religion="christian")
poi(*g(-240, 680), amenity="school", name="Grundschule")
poi(*g(780, 100), shop="supermarket", name="Einkaufsmarkt")

# --- cycleway, paths and tracks -----------------------------------------------------
# The Varn-Radweg follows the south bank and passes under the Flussbrücke.
street([(x, river_y(x) - 30) for x in range(-2500, 2501, 100)], curve=False, highway="cycleway",
       name="Varn-Radweg")
way([(11.1585, 48.7375), (11.150, 48.745), (11.140, 48.7535), (11.125, 48.760)], highway="track",
    tracktype="grade2", name="Waldweg")
street([(-900, 800), (-1300, 760), m(11.1585, 48.7450)], highway="path", name="Waldpfad")
street([(175, 535), (250, 600), (330, 620), (425, 745)], highway="footway", name="Parkweg")
street([(-160, -420), (0, -470), (150, -470), (300, -520)], highway="footway", name="Auenweg")
way([(11.2285, 48.745), (11.2360, 48.7462), (11.2420, 48.7462)], highway="service", name="Campingplatz")
way([(11.150, 48.7352), (11.153, 48.7315), (11.158, 48.728)], highway="secondary_link", oneway="yes")
way([round_south, (11.158, 48.728), (11.150, 48.720), (11.141, 48.7155)], highway="unclassified",
    name="Kleinbacher Weg")

# --- buildings ----------------------------------------------------------------------------
CELL = 60.0
seg_grid = {}
house_grid = {}


def cells(x0, y0, x1, y1):
    for cx in range(int(math.floor(x0 / CELL)), int(math.floor(x1 / CELL)) + 1):
        for cy in range(int(math.floor(y0 / CELL)), int(math.floor(y1 / CELL)) + 1):
            yield (cx, cy)


def seg_dist(p, a, b):
    dx, dy = b[0] - a[0], b[1] - a[1]
    L = dx * dx + dy * dy
    t = 0.0 if L == 0 else max(0.0, min(1.0, ((p[0] - a[0]) * dx + (p[1] - a[1]) * dy) / L))
    return math.hypot(p[0] - a[0] - t * dx, p[1] - a[1] - t * dy)


for pts, half, kind in streets:
    for a, b in zip(pts, pts[1:]):
        for c in cells(min(a[0], b[0]) - half, min(a[1], b[1]) - half, max(a[0], b[0]) + half, max(a[1], b[1]) + half):
            seg_grid.setdefault(c, []).append((a, b, half))


def inside(p, poly):
    x, y = p
    n = len(poly)
    c = False
    for i in range(n):
        (x1, y1), (x2, y2) = poly[i], poly[(i + 1) % n]
        if (y1 > y) != (y2 > y) and x < x1 + (y - y1) * (x2 - x1) / (y2 - y1):
            c = not c
    return c


def overlaps(q, r):
    """Separating axes for two convex quads."""
    for poly in (q, r):
        for i in range(4):
            (x1, y1), (x2, y2) = poly[i], poly[(i + 1) % 4]
            nx, ny = y2 - y1, x1 - x2
            pa = [nx * x + ny * y for x, y in q]
            pb = [nx * x + ny * y for x, y in r]
            if max(pa) <= min(pb) or max(pb) <= min(pa):
                return False
    return True


def fits(q):
    xs, ys = [p[0] for p in q], [p[1] for p in q]
    probe = list(q) + [(sum(xs) / 4, sum(ys) / 4)]
    for c in cells(min(xs), min(ys), max(xs), max(ys)):
        for a, b, half in seg_grid.get(c, ()):
            if any(seg_dist(p, a, b) < half for p in probe):
                return False
        for r in house_grid.get(c, ()):
            if overlaps(q, r):
                return False
    for poly in no_build:
        if any(inside(p, poly) for p in probe):
            return False
    return True


def place(q, **tags):
    xs, ys = [p[0] for p in q], [p[1] for p in q]
    for c in cells(min(xs), min(ys), max(xs), max(ys)):
        house_grid.setdefault(c, []).append(q)
    mpoly(q, **tags)


def quad(ox, oy, ux, uy, w, d):
    """A house of width w along the street direction (ux, uy) and depth d away from it."""
    vx, vy = -uy, ux
    return [(ox, oy), (ox + ux * w, oy + uy * w), (ox + ux * w + vx * d, oy + uy * w + vy * d),
            (ox + vx * d, oy + vy * d)]


def try_house(q, **tags):
    if fits(q):
        place(q, **tags)
        return True
    return False


# Landmarks first, the houses fill in round them.
place([(95, 5), (150, 5), (150, 32), (95, 32)], building="church", name="St. Martin")
place([(-30, 80), (35, 80), (35, 100), (-30, 100)], building="townhall", name="Rathaus")
place([(-300, 650), (-190, 650), (-190, 680), (-300, 680)], building="school", name="Grundschule")
place([(-300, 680), (-260, 680), (-260, 725), (-300, 725)], building="school")
place([(720, 60), (840, 60), (840, 140), (720, 140)], building="retail", name="Einkaufsmarkt")
place([(1255, 262), (1300, 262), (1300, 290), (1255, 290)], building="train_station", name="Bahnhof")

rnd_state = [12345]


def rnd():
    """A small fixed random sequence, the same on every run and every Python."""
    rnd_state[0] = (rnd_state[0] * 1103515245 + 12345) % (1 << 31)
    return rnd_state[0] / float(1 << 31)


def perimeter_block(x0, y0, x1, y1):
    """A block of the grid quarter: houses round its edge, sheds in the yard."""
    e = 13.0
    x0, y0, x1, y1 = x0 + e, y0 + e, x1 - e, y1 - e
    for side in range(4):
        # Each side runs along its front line; the ends stay clear for the sides across.
        if side < 2:
            a, b, fixed, inward = x0, x1, y0 if side == 0 else y1, 1 if side == 0 else -1
        else:
            a, b, fixed, inward = y0 + 15, y1 - 15, x0 if side == 2 else x1, 1 if side == 2 else -1
        t = a
        d = (11 + 4 * rnd()) * inward  # one depth along a side, so neighbours share their corners
        while t < b - 8:
            w = min(26 + 24 * rnd(), b - t)
            if side < 2:
                q = [(t, fixed), (t + w, fixed), (t + w, fixed + d), (t, fixed + d)]
            else:
                q = [(fixed, t), (fixed, t + w), (fixed + d, t + w), (fixed + d, t)]
            try_house(q, building="apartments" if rnd() < 0.5 else "yes")
            t += w + (7 + 6 * rnd() if rnd() < 0.2 else 0)
    for k in range(2):
        if rnd() < 0.6:
            cx, cy = x0 + 25 + (x1 - x0 - 50) * rnd(), y0 + 25 + (y1 - y0 - 50) * rnd()
            w, d = 6 + 6 * rnd(), 5 + 4 * rnd()
            try_house([(cx, cy), (cx + w, cy), (cx + w, cy + d), (cx, cy + d)], building="shed")


for i in range(len(NX) - 1):
    for j in range(len(NY) - 1):
        perimeter_block(NX[i], NY[j], NX[i + 1], NY[j + 1])

STYLE = {  # width range, depth range, gap range, extra setback, back-row chance
    "old": ((18, 36), (11, 16), (0, 2.5), 1.0, 0.5),
    "new": ((40, 64), (10, 13), (16, 28), 5.0, 0.0),
    "ind": ((35, 80), (25, 45), (15, 30), 10.0, 0.3),
}
for pts, half, kind in streets:
    if not kind:
        continue
    (w0, w1), (d0, d1), (gp0, gp1), extra, back = STYLE[kind]
    for side in (1, -1):
        line = pts if side > 0 else pts[::-1]  # the other side walked backwards, so houses face the street
        cum = [0.0]
        for p0, p1 in zip(line, line[1:]):
            cum.append(cum[-1] + math.hypot(p1[0] - p0[0], p1[1] - p0[1]))
        total = cum[-1]
        s = rnd() * 4
        k = 0
        gap = 1
        while True:
            w = w0 + (w1 - w0) * rnd()
            d = d0 + (d1 - d0) * rnd() if gap else d  # a terrace keeps its depth
            tag = "yes"
            if kind == "new":
                # Rows of terraced houses, mapped as one building each, and a few detached ones.
                tag = "terrace" if rnd() < 0.75 else "house"
                if tag == "house":
                    w = 10 + 3 * rnd()
            if s + w > total:
                w = total - s  # the last house of a row fills it up
                if w < 0.6 * w0:
                    break
            while k < len(cum) - 2 and cum[k + 1] < s + w / 2:
                k += 1
            a, b = line[k], line[k + 1]
            L = max(cum[k + 1] - cum[k], 1e-6)
            ux, uy = (b[0] - a[0]) / L, (b[1] - a[1]) / L
            vx, vy = -uy, ux
            t = s - cum[k]
            off = half + extra + (0 if kind == "old" else 3 * rnd())
            ox, oy = a[0] + ux * t + vx * off, a[1] + uy * t + vy * off
            ok = try_house(quad(ox, oy, ux, uy, w, d), building=tag)
            if not ok and kind != "old" and w > 2 * w0 / 3:
                w = w / 2  # a shorter row where the long one meets a corner
                ok = try_house(quad(ox, oy, ux, uy, w, d), building=tag)
            if ok and back and rnd() < back:
                d2 = 7 + 5 * rnd()
                try_house(quad(ox + vx * (d + 2), oy + vy * (d + 2), ux, uy, w * (0.5 + 0.4 * rnd()), d2),
                          building="yes")
            gap = gp0 + (gp1 - gp0) * rnd()
            if kind == "old" and rnd() < 0.6:
                gap = 0  # terraced houses share their walls
            s += w + gap


# Old-town yards fill up with back buildings and workshops.
placed = 0
for k in range(500):
    if placed >= 70:
        break
    a, r = 2 * math.pi * rnd(), 0.92 * math.sqrt(rnd())
    x, y = RING_C[0] + RING_RX * r * math.cos(a), RING_C[1] + RING_RY * r * math.sin(a)
    turn = math.radians(20 * (rnd() - 0.5)) + a
    ux, uy = math.cos(turn), math.sin(turn)
    if try_house(quad(x, y, ux, uy, 8 + 8 * rnd(), 7 + 5 * rnd()), building="yes"):
        placed += 1

# --- villages ---------------------------------------------------------------------
def village(name, lon, lat, pop, postcode, street_names, typ="village"):
    """A village: its place node, a cross of streets, houses, a residential area."""
    poi(lon, lat, place=typ, name=name, population=str(pop), postal_code=postcode,
        is_in__country="DE", is_in__state="Bayern", is_in__county="Landkreis Varnelburg")
    e, w, n, s = (lon + 0.006, lat), (lon - 0.006, lat), (lon, lat + 0.004), (lon, lat - 0.004)
    way([w, (lon - 0.002, lat), (lon, lat), (lon + 0.002, lat), e], highway="residential",
        name=street_names[0])
    way([s, (lon, lat - 0.002), (lon, lat), (lon, lat + 0.002), n], highway="residential",
        name=street_names[1])
    rect(lon - 0.0065, lat - 0.0045, lon + 0.0065, lat + 0.0045, landuse="residential", name=name)
    for k in range(-4, 5):
        if k == 0:
            continue
        for side in (1, -1):
            x = lon + k * 0.0011
            rect(x, lat + side * 0.0004, x + 0.0003, lat + side * 0.0007, building="farm" if k % 2 else "house")
    return {"e": e, "w": w, "n": n, "s": s}


westerbach = village("Westerbach", 10.997, 48.732, 640, "85131", ["Dorfstraße", "Kapellenweg"])
eichhofen = village("Eichhofen", 11.262, 48.742, 410, "85132", ["Seestraße", "Am Anger"])
steinried = village("Steinried", 11.186, 48.784, 980, "85133", ["Hauptstraße", "Bergweg"])
mooshausen = village("Mooshausen", 11.178, 48.6975, 520, "85134", ["Moosweg", "Kirchweg"])
poi(11.141, 48.7150, place="hamlet", name="Kleinbach", population="35", postal_code="85134")
poi(C_LON, C_LAT + 0.0004, place="town", name="Varnelburg", population="12400", postal_code="85123",
    is_in__country="DE", is_in__state="Bayern", is_in__county="Landkreis Varnelburg")
poi(*g(-300, 705), place="suburb", name="Neustadt")
poi(*g(-930, -330), place="suburb", name="Südviertel")
poi(*g(700, -300), place="quarter", name="Ostviertel")
poi(*g(1500, -250), place="locality", name="Gewerbegebiet")
poi(11.2420, 48.7630, place="locality", name="Am Eichsee")

# Country roads joining the villages.
way([round_west, (11.150, 48.7352), (11.120, 48.7345), (11.080, 48.7360), (11.040, 48.7340),
     (11.012, 48.7325), westerbach["e"]], highway="secondary", name="Westerbacher Straße", ref="St 2045")
way([(11.2585, 48.741), eichhofen["w"]], highway="trunk", ref="B 300", name="Eichhofener Straße")
way([(11.186, 48.780), steinried["s"]], highway="secondary", ref="St 2233", name="Steinrieder Straße")
way([(11.178, 48.7015), mooshausen["n"]], highway="tertiary", name="Mooshauser Straße")
way([westerbach["n"], (10.9965, 48.745), (11.020, 48.760), (11.080, 48.7720), (11.140, 48.7800),
     steinried["w"]], highway="unclassified", name="Höhenweg")
way([mooshausen["e"], (11.200, 48.6990), (11.2248, 48.700)], highway="tertiary", name="Autobahnzubringer")
way([(RAIL, 48.695), (11.1785, 48.6985)], highway="service", name="Ladestraße")


def write(path):
    out = ['<?xml version="1.0" encoding="UTF-8"?>',
           '<osm version="0.6" generator="varnel make_demo_osm.py">',
           '  <bounds minlat="48.69" minlon="10.97" maxlat="48.79" maxlon="11.27"/>']

    def tags(t):
        return [" <tag k=%s v=%s/>" % (quoteattr(k), quoteattr(v)) for k, v in sorted(t.items())]

    for i in sorted(nodes):
        lon, lat, t = nodes[i]
        attrs = 'id="%d" lat="%.6f" lon="%.6f"' % (i, lat, lon)
        if t:
            out.append("<node %s>" % attrs)
            out += tags(t)
            out.append("</node>")
        else:
            out.append("<node %s/>" % attrs)
    for i, ids, t in sorted(ways):
        out.append('<way id="%d">' % i)
        out += [' <nd ref="%d"/>' % n for n in ids]
        out += tags(t)
        out.append("</way>")
    for i, members, t in sorted(relations):
        out.append('<relation id="%d">' % i)
        out += [' <member type="%s" ref="%d" role="%s"/>' % m for m in members]
        out += tags(t)
        out.append("</relation>")
    out.append("</osm>")
    with open(path, "w", encoding="utf-8", newline="\n") as f:
        f.write("\n".join(out) + "\n")


if __name__ == "__main__":
    here = os.path.dirname(os.path.abspath(__file__))
    write(sys.argv[1] if len(sys.argv) > 1 else os.path.join(here, "varnel-demo.osm"))
