#!/usr/bin/env python3
"""Writes varnel-demo.osm: Varnelburg, a small fictional town with its villages.

The town is centred on lon 11.183, lat 48.736 (where the viewer starts). It has
streets of every class, one-way streets, a roundabout, a river and a lake with an
island, woods, farmland, buildings and points of interest; country roads lead to
five villages, one of which (Westerbach) lies across longitude 11.0, so the map
spans two map files. Everything is made up; only the standard library is used and
the output is the same on every run.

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
    key = (round(lon, 7), round(lat, 7))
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


# --- the town grid ------------------------------------------------------------
C_LON, C_LAT = 11.183, 48.736
GRID_LON = [11.172, 11.176, 11.180, 11.183, 11.186, 11.190, 11.194]
GRID_LAT = [48.730, 48.733, 48.736, 48.739, 48.742]
MARKET_LON = 11.1815  # the pedestrian lane between Schulstraße and Hauptstraße

ew_names = {48.730: "Ahornweg", 48.733: "Schulstraße", 48.739: "Lindenstraße", 48.742: "Nordring"}
ns_names = {11.172: "Am Stadtwald", 11.176: "Birkenweg", 11.180: "Gartenstraße", 11.186: "Mühlgasse",
            11.190: "Kirchgasse", 11.194: "Ostweg"}

# Hauptstraße (B 13): from the roundabout in the west through the town to the motorway.
ROUND_C = (11.160, 48.736)
round_pts = ring(ROUND_C[0], ROUND_C[1], 0.0006, 0.0004, 12)
round_east, round_west, round_south = round_pts[0], round_pts[6], round_pts[9]
closed(round_pts, highway="primary", junction="roundabout", name="Westkreisel")
haupt = [round_east, (11.165, 48.7361), (11.170, 48.736)] + [(x, 48.736) for x in GRID_LON] + \
        [(11.197, 48.736), (11.200, 48.736), (11.205, 48.736), (11.210, 48.7359), (11.2150, 48.736)]
way(haupt[:3], highway="primary", name="Hauptstraße", ref="B 13")
way(haupt[2:10], highway="primary", name="Hauptstraße", ref="B 13;St 2233")
way(haupt[9:12], highway="primary", name="Hauptstraße", ref="B 13", bridge="no")
way(haupt[11:], highway="primary", name="Hauptstraße", ref="B 13", maxspeed="70")
# The level crossing with the railway at lon 11.200.
nodes[pt(11.200, 48.736)][2]["railway"] = "level_crossing"

for lat in GRID_LAT:
    if lat == 48.736:
        continue
    lons = list(GRID_LON)
    if lat == 48.733:
        lons.insert(3, MARKET_LON)
    pts = [(x, lat) for x in lons]
    tags = {"highway": "residential", "name": ew_names[lat]}
    if lat == 48.742:
        tags = {"highway": "tertiary", "name": "Nordring"}
        pts = [(11.168, 48.7415)] + pts + [(11.197, 48.742), (11.1985, 48.7418)]
    if lat == 48.733:
        # One-way eastward between Birkenweg and Mühlgasse (the school street).
        way(pts[:2], **tags)
        way(pts[1:6], oneway="yes", **tags)
        way(pts[5:], **tags)
        continue
    if lat == 48.739:
        way(pts[:3], highway="living_street", name="Spielstraße")
        way(pts[2:], **tags)
        continue
    way(pts, **tags)

for lon in GRID_LON:
    lats = list(GRID_LAT)
    pts = [(lon, y) for y in lats]
    if lon == 11.183:
        continue  # Bahnhofstraße below
    tags = {"highway": "residential", "name": ns_names[lon]}
    if lon == 11.190:
        # One-way southward; drawn from south to north, hence oneway=-1.
        way(pts[:3], **tags)
        way(pts[2:], oneway="-1", **tags)
        continue
    if lon == 11.172:
        tags = {"highway": "unclassified", "name": ns_names[lon]}
    way(pts, **tags)

# Bahnhofstraße / St 2233 through the town, north to Steinried and south to Mooshausen.
bahnhof = [(11.183, 48.730), (11.183, 48.733), (11.183, 48.7345), (11.183, 48.736), (11.183, 48.739),
           (11.183, 48.742)]
way([(11.183, 48.7255), (11.183, 48.7275), (11.183, 48.730)], highway="secondary", name="Flussbrücke",
    ref="St 2233", bridge="yes", layer="1")
way(bahnhof, highway="secondary", name="Bahnhofstraße", ref="St 2233")
north = [(11.183, 48.742), (11.1835, 48.748), (11.185, 48.756), (11.1845, 48.765), (11.186, 48.774),
         (11.186, 48.780)]
way(north, highway="secondary", name="Steinrieder Straße", ref="St 2233")
south = [(11.183, 48.7255), (11.182, 48.720), (11.180, 48.712), (11.179, 48.705), (11.178, 48.7015)]
way(south, highway="tertiary", name="Mooshauser Straße")

way([(MARKET_LON, 48.733), (MARKET_LON, 48.7345), (MARKET_LON, 48.736)], highway="pedestrian",
    name="Marktgasse")
way([(11.1808, 48.7345), (MARKET_LON, 48.7345), (11.1825, 48.7345)], highway="footway", name="Marktsteig")
way([(11.1825, 48.7345), (11.183, 48.7345)], highway="steps")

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
way([(RAIL, 48.695), (RAIL, 48.7255), (RAIL, 48.730), (RAIL, 48.736), (RAIL, 48.7385), (RAIL, 48.745),
     (RAIL, 48.755)], railway="rail", name="Altmühltalbahn", usage="main")
way([(RAIL, 48.755), (11.2005, 48.7575), (RAIL, 48.760)], railway="rail", name="Altmühltalbahn",
    tunnel="yes", layer="-1")
way([(RAIL, 48.760), (11.199, 48.775), (11.195, 48.790)], railway="rail", name="Altmühltalbahn")
poi(11.2003, 48.7385, railway="station", name="Varnelburg Bahnhof", operator="DB")
way([(11.176, 48.7362), (11.183, 48.7362), (11.190, 48.7362), (11.1965, 48.7362)], railway="tram",
    name="Stadtbahn")
way([(11.1985, 48.7418), (11.1992, 48.7402), (11.1996, 48.7388)], highway="footway", name="Bahnhofsweg")
way([(11.1996, 48.7388), (11.1998, 48.7386)], highway="steps")

# --- water -------------------------------------------------------------------------
# The river Varn, west to east south of the town, as a water area and its line.
river = [(11.100 + 0.004 * k, 48.7262 + 0.0012 * math.sin(k / 3.0)) for k in range(41)]
upper = [(x, y + 0.0004) for x, y in river]
lower = [(x, y - 0.0004) for x, y in river]
closed(upper + lower[::-1], natural="water", water="river", name="Varn")
way(river, waterway="river", name="Varn")
# The lake Eichsee with its island, as a multipolygon.
lake = ring(11.240, 48.757, 0.0075, 0.0042, 20, wobble=0.12)
island = ring(11.241, 48.7575, 0.0014, 0.0009, 8)
multipolygon(lake, [island], natural="water", name="Eichsee")
closed(ring(11.1905, 48.7445, 0.0007, 0.0004, 10), natural="water", name="Stadtweiher")

# --- land use -----------------------------------------------------------------------
rect(11.1695, 48.7285, 11.1965, 48.7435, landuse="residential", name="Varnelburg")
rect(11.2015, 48.7290, 11.2120, 48.7350, landuse="industrial", name="Gewerbegebiet Ost")
rect(11.1955, 48.7372, 11.1995, 48.7398, landuse="commercial")
rect(11.1875, 48.7435, 11.1935, 48.7460, leisure="park", name="Stadtpark")
rect(11.1745, 48.7436, 11.1790, 48.7462, landuse="cemetery", name="Friedhof")
multipolygon([(11.115, 48.737), (11.1585, 48.7375), (11.1585, 48.7625), (11.130, 48.7635), (11.115, 48.755)],
             [ring(11.140, 48.750, 0.004, 0.0025, 8)], landuse="forest", name="Stadtwald")
rect(11.1355, 48.7475, 11.1445, 48.7525, landuse="meadow", name="Waldwiese")
closed([(11.205, 48.765), (11.220, 48.766), (11.2195, 48.782), (11.206, 48.780)], natural="wood", name="Hochholz")
for k, (lon0, lat0, lon1, lat1) in enumerate([(11.150, 48.700, 11.172, 48.7215), (11.186, 48.700, 11.198, 48.7215),
                                              (11.188, 48.750, 11.198, 48.776), (11.160, 48.766, 11.182, 48.788),
                                              (11.236, 48.725, 11.256, 48.7355), (11.005, 48.725, 11.040, 48.745),
                                              (10.970, 48.722, 10.984, 48.745)]):
    rect(lon0, lat0, lon1, lat1, landuse="farmland" if k % 3 else "meadow")
rect(11.2385, 48.7440, 11.2455, 48.7480, tourism="camp_site", name="Camping Eichsee")
rect(11.1925, 48.7310, 11.1955, 48.7330, amenity="school", name="Grundschule")

# --- buildings along the streets ---------------------------------------------------
for lat in GRID_LAT:
    x = 11.1726
    while x < 11.1935:
        if all(abs(x - g) > 0.0006 for g in GRID_LON + [MARKET_LON]):
            for side in (1, -1):
                y0 = lat + side * 0.00035
                y1 = lat + side * 0.00055
                rect(x, min(y0, y1), x + 0.00026, max(y0, y1), building="yes" if int(x * 10000) % 5 else "house")
        x += 0.0008
rect(11.1960, 48.7380, 11.1990, 48.7392, building="train_station", name="Bahnhof")
rect(11.1836, 48.7366, 11.1846, 48.7373, building="yes", name="Rathaus")
rect(11.1870, 48.7372, 11.1880, 48.7382, building="church", name="St. Martin")
rect(11.2030, 48.7300, 11.2070, 48.7320, building="industrial")

# --- points of interest ---------------------------------------------------------------
poi(11.1925, 48.7366, amenity="fuel", name="Tankstelle am Ring", brand="Aral")
way([(11.1920, 48.736), (11.1923, 48.7364), (11.1928, 48.7364), (11.1931, 48.736)], highway="service")
poi(11.2215, 48.7322, amenity="fuel", name="Autohof Varnelburg", brand="Shell")
way([(A_N, 48.720), (11.2225, 48.7232), (11.2218, 48.7320), (A_N, 48.733)], highway="service",
    oneway="yes", name="Autohof")
poi(10.9968, 48.7335, amenity="fuel", name="Tankstelle Westerbach")
poi(11.1985, 48.7402, amenity="parking", name="P+R Bahnhof")
rect(11.1978, 48.7399, 11.2000, 48.7410, amenity="parking")
way([(11.1985, 48.7418), (11.1985, 48.7410), (11.1990, 48.7404)], highway="service", service="parking_aisle")
for lon, lat, name in [(11.1765, 48.7364, "Birkenweg"), (11.1838, 48.7358, "Rathaus"),
                       (11.1995, 48.7366, "Bahnhof"), (10.9970, 48.7318, "Westerbach Dorfplatz"),
                       (11.2605, 48.7415, "Eichhofen"), (11.1862, 48.7805, "Steinried"),
                       (11.1785, 48.7012, "Mooshausen")]:
    poi(lon, lat, highway="bus_stop", name=name)
poi(11.1834, 48.7369, amenity="restaurant", name="Gasthof zur Post", cuisine="regional")
poi(11.1818, 48.7347, amenity="cafe", name="Café am Markt")
poi(11.2012, 48.7392, amenity="fast_food", name="Bahnhofsimbiss")
poi(11.0012, 48.7325, amenity="pub", name="Dorfkrug")
poi(11.1868, 48.7358, tourism="hotel", name="Hotel Varnelhof")
poi(11.2612, 48.7425, tourism="guest_house", name="Pension Eichhof")
poi(11.2420, 48.7462, tourism="camp_site", name="Camping Eichsee")
poi(11.1812, 48.7338, shop="bakery", name="Bäckerei Huber")
poi(11.1845, 48.7352, amenity="pharmacy", name="Stadt-Apotheke")
poi(11.1875, 48.7377, amenity="place_of_worship", name="St. Martin", religion="christian")

# --- cycleway, paths and tracks -----------------------------------------------------
way([(11.150, 48.7285), (11.170, 48.7283), (11.183, 48.7275), (11.200, 48.7283), (11.215, 48.7290)],
    highway="cycleway", name="Varn-Radweg")
way([(11.1585, 48.7375), (11.150, 48.745), (11.140, 48.7535), (11.125, 48.760)], highway="track",
    tracktype="grade2", name="Waldweg")
way([(11.172, 48.742), (11.1658, 48.744), (11.1585, 48.7450)], highway="path", name="Waldpfad")
way([(11.1875, 48.7440), (11.1905, 48.7452), (11.1935, 48.7440)], highway="footway", name="Parkweg")
way([(11.2285, 48.745), (11.2360, 48.7462), (11.2420, 48.7462)], highway="service", name="Campingplatz")
way([round_south, (11.158, 48.728), (11.150, 48.720), (11.141, 48.7155)], highway="unclassified",
    name="Kleinbacher Weg")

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
    for k in range(-5, 6):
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
poi(11.1915, 48.7422, place="suburb", name="Neustadt")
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
        return ["    <tag k=%s v=%s/>" % (quoteattr(k), quoteattr(v)) for k, v in sorted(t.items())]

    for i in sorted(nodes):
        lon, lat, t = nodes[i]
        attrs = 'id="%d" version="1" lat="%.7f" lon="%.7f"' % (i, lat, lon)
        if t:
            out.append("  <node %s>" % attrs)
            out += tags(t)
            out.append("  </node>")
        else:
            out.append("  <node %s/>" % attrs)
    for i, ids, t in sorted(ways):
        out.append('  <way id="%d" version="1">' % i)
        out += ['    <nd ref="%d"/>' % n for n in ids]
        out += tags(t)
        out.append("  </way>")
    for i, members, t in sorted(relations):
        out.append('  <relation id="%d" version="1">' % i)
        out += ['    <member type="%s" ref="%d" role="%s"/>' % m for m in members]
        out += tags(t)
        out.append("  </relation>")
    out.append("</osm>")
    with open(path, "w", encoding="utf-8", newline="\n") as f:
        f.write("\n".join(out) + "\n")


if __name__ == "__main__":
    here = os.path.dirname(os.path.abspath(__file__))
    write(sys.argv[1] if len(sys.argv) > 1 else os.path.join(here, "varnel-demo.osm"))
