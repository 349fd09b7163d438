#!/usr/bin/env python3
"""Writes varnel-demo.nmea: a drive through Varnelburg recorded at 1 Hz.

The drive is planned on the roads of the demo town (varnel-demo.osm beside this
script): the quickest way between a few fixed places, one-way streets and the
roundabout only in their allowed direction. It starts in the Neustadt on the one-way
Goethestraße, stops at the junction with Steinrieder Straße, crosses the old town
past the market, goes once through the Torkreisel, leaves east on the B 13 past the
industrial estate and runs out on the B 300 to Eichhofen, where it ends.

Positions lie exactly on the roads. Speeds follow the kind of road (30 km/h in
residential streets, 50 in town, 70 where signed, up to 100 outside), bends are
taken no faster than a comfortable sideways pull allows, and speed changes with a
gentle acceleration and braking. Each second gives $GPRMC, $GPGGA and $GPGSV lines
with CR LF ends. Only the standard library is used and the output is the same on
every run.

    demo/make_demo_nmea.py [--osm FILE] [OUTPUT]
        (defaults: varnel-demo.osm and varnel-demo.nmea beside this script)
"""
import heapq
import math
import os
import sys
import xml.etree.ElementTree as ET

# --- the road network ------------------------------------------------------------
C_LON, C_LAT = 11.183, 48.736                   # the town centre of the demo map
KX = 111200.0 * math.cos(math.radians(C_LAT))   # metres per degree of longitude there
KY = 111200.0                                   # metres per degree of latitude

DRIVABLE = {"motorway", "motorway_link", "trunk", "trunk_link", "primary", "primary_link", "secondary",
            "secondary_link", "tertiary", "tertiary_link", "unclassified", "residential"}
ROUNDABOUT_KMH = 25


def metres(lon, lat):
    return ((lon - C_LON) * KX, (lat - C_LAT) * KY)


def read_roads(path):
    """Nodes {id: (lon, lat)} and the drivable ways [(node ids, tags)] of an OSM file."""
    nodes, ways = {}, []
    for _, el in ET.iterparse(path, events=("end",)):
        if el.tag == "node":
            nodes[int(el.get("id"))] = (float(el.get("lon")), float(el.get("lat")))
            el.clear()
        elif el.tag == "way":
            tags = {t.get("k"): t.get("v") for t in el.findall("tag")}
            if tags.get("highway") in DRIVABLE:
                ways.append(([int(n.get("ref")) for n in el.findall("nd")], tags))
            el.clear()
    return nodes, ways


def oneway(tags):
    """1 along the way, -1 against it, 0 both ways."""
    ow = tags.get("oneway")
    if ow in ("yes", "true", "1"):
        return 1
    if ow in ("-1", "reverse"):
        return -1
    if ow in ("no", "false", "0"):
        return 0
    return 1 if tags.get("junction") in ("roundabout", "circular") or tags.get("highway") == "motorway" else 0


def in_town(x, y):
    """Varnelburg's built-up area, and the village of Eichhofen."""
    ex, ey = metres(11.262, 48.742)
    return (-1300 < x < 2000 and -700 < y < 1000) or math.hypot(x - ex, y - ey) < 600


def limit_kmh(tags, a, b):
    """The speed driven on a stretch between the points a and b (metres)."""
    if tags.get("junction") == "roundabout":
        return ROUNDABOUT_KMH
    if tags.get("maxspeed", "").isdigit():
        return min(100, int(tags["maxspeed"]))
    hw = tags["highway"]
    town = in_town((a[0] + b[0]) / 2, (a[1] + b[1]) / 2)
    if hw in ("residential", "unclassified"):
        return 30 if town else 70
    if hw.endswith("_link"):
        return 40
    return 50 if town else 100


def build_graph(nodes, ways):
    """Directed edges {node: [(next node, metres, km/h)]} in the allowed directions."""
    graph = {}
    for ids, tags in ways:
        d = oneway(tags)
        for a, b in zip(ids, ids[1:]):
            pa, pb = metres(*nodes[a]), metres(*nodes[b])
            length = math.hypot(pb[0] - pa[0], pb[1] - pa[1])
            kmh = limit_kmh(tags, pa, pb)
            if d >= 0:
                graph.setdefault(a, []).append((b, length, kmh))
            if d <= 0:
                graph.setdefault(b, []).append((a, length, kmh))
    for edges in graph.values():
        edges.sort()
    return graph


def nearest_node(nodes, graph, lon, lat):
    x, y = metres(lon, lat)
    return min(graph, key=lambda n: (math.hypot(metres(*nodes[n])[0] - x, metres(*nodes[n])[1] - y), n))


def quickest(graph, start, goal):
    """The node list of the quickest way from start to goal (ties by node id)."""
    best = {start: 0.0}
    prev = {}
    todo = [(0.0, start)]
    while todo:
        t, n = heapq.heappop(todo)
        if n == goal:
            break
        if t > best[n]:
            continue
        for m, length, kmh in graph.get(n, []):
            tm = t + length / kmh
            if tm < best.get(m, math.inf):
                best[m] = tm
                prev[m] = n
                heapq.heappush(todo, (tm, m))
    if goal not in best:
        sys.exit("make_demo_nmea: no way from node %d to node %d" % (start, goal))
    path = [goal]
    while path[-1] != start:
        path.append(prev[path[-1]])
    return path[::-1]


# --- the drive -----------------------------------------------------------------------
# Places the drive passes, in order, as (lon, lat) near a junction of the demo map;
# the flag marks the junction where it stops.
PLACES = [
    ((C_LON - 430 / KX, C_LAT + 530 / KY), False),  # Goethestraße, Neustadt
    ((C_LON, C_LAT + 530 / KY), True),               # the junction with Steinrieder Straße
    ((C_LON, C_LAT - 30 / KY), False),               # Marktstraße meets Hauptstraße at the market
    ((C_LON + 458 / KX, C_LAT + 5 / KY), False),     # out of the Torkreisel, east
    ((11.2150, 48.736), False),                      # the motorway junction
    ((11.2585, 48.741), False),                      # B 300 at Eichhofen
    ((11.262, 48.742), False),                       # Eichhofen, the village centre
]
STOP_SECONDS = 14       # standing at the junction
START_SECONDS = 4       # standing before the start and after the end
STEP = 1.0              # metres between the points of the speed plan
ACCEL = (1.3, 0.8)      # m/s², below and above 50 km/h
BRAKE = 1.4             # m/s²
SIDEWAYS = 1.8          # m/s², the pull allowed in bends
CRUISE = 0.96           # share of the limit that is driven


def plan_route(nodes, graph):
    """The polyline in metres, the km/h of each of its segments and the index of the stop point."""
    ids = [nearest_node(nodes, graph, lon, lat) for (lon, lat), _ in PLACES]
    path, stop = [ids[0]], None
    for k in range(1, len(ids)):
        path += quickest(graph, ids[k - 1], ids[k])[1:]
        if PLACES[k][1]:
            stop = len(path) - 1
    pts = [metres(*nodes[n]) for n in path]
    kmh = [min(km for m, _, km in graph[a] if m == b) for a, b in zip(path, path[1:])]
    return pts, kmh, stop


def resample(pts, kmh, stop):
    """Points every STEP metres along the polyline (its corners kept), each with the
    limit of its segment, its heading in degrees and whether the drive stops there."""
    out = []
    for i in range(len(pts) - 1):
        (ax, ay), (bx, by) = pts[i], pts[i + 1]
        length = math.hypot(bx - ax, by - ay)
        if length == 0:
            continue
        heading = math.degrees(math.atan2(bx - ax, by - ay)) % 360.0
        n = max(1, int(math.ceil(length / STEP)))
        for k in range(n):
            f = k / n
            out.append([ax + f * (bx - ax), ay + f * (by - ay), kmh[i] / 3.6, heading, i == stop and k == 0])
    last = out[-1]
    out.append([pts[-1][0], pts[-1][1], 0.0, last[3], False])
    return out


def turn(a, b):
    return abs((b - a + 180.0) % 360.0 - 180.0)


def speed_plan(samples):
    """Speeds in m/s at every sample: the limit, bends, the stop, then acceleration and braking."""
    n = len(samples)
    s = [0.0] * n
    for i in range(1, n):
        s[i] = s[i - 1] + math.hypot(samples[i][0] - samples[i - 1][0], samples[i][1] - samples[i - 1][1])
    vmax = [p[2] * CRUISE for p in samples]
    # a bend: the change of heading within 8 m either side, as a radius
    j0 = j1 = 0
    for i in range(n):
        while s[i] - s[j0] > 8.0:
            j0 += 1
        while j1 < n - 1 and s[j1] - s[i] < 8.0:
            j1 += 1
        angle = math.radians(turn(samples[j0][3], samples[j1][3]))
        if angle > 1e-3:
            radius = (s[j1] - s[j0]) / angle
            vmax[i] = min(vmax[i], math.sqrt(SIDEWAYS * radius))
    vmax[0] = vmax[-1] = 0.0
    for i, p in enumerate(samples):
        if p[4]:
            vmax[i] = 0.0
    v = vmax[:]
    for i in range(1, n):
        a = ACCEL[0] if v[i - 1] < 50 / 3.6 else ACCEL[1]
        v[i] = min(v[i], math.sqrt(v[i - 1] ** 2 + 2 * a * (s[i] - s[i - 1])))
    for i in range(n - 2, -1, -1):
        v[i] = min(v[i], math.sqrt(v[i + 1] ** 2 + 2 * BRAKE * (s[i + 1] - s[i])))
    return s, v


def timeline(samples, s, v):
    """Knots (seconds, x, y, m/s, heading, metres driven) of the drive, the standing
    times included: the first knot at the start point after START_SECONDS of
    standing, the stop point twice, STOP_SECONDS apart."""
    knots, t = [], float(START_SECONDS)
    for i, p in enumerate(samples):
        if i:
            t += (s[i] - s[i - 1]) / max((v[i] + v[i - 1]) / 2, 0.05)
        knots.append((t, p[0], p[1], v[i], p[3], s[i]))
        if p[4]:
            t += STOP_SECONDS
            knots.append((t, p[0], p[1], 0.0, p[3], s[i]))
    return knots


def fixes(knots):
    """One (x, y, km/h, heading, metres driven) per second, standing before the start
    and after the end for START_SECONDS."""
    out, k = [], 0
    end = int(math.ceil(knots[-1][0])) + START_SECONDS
    for sec in range(end + 1):
        while k < len(knots) - 2 and knots[k + 1][0] <= sec:
            k += 1
        a, b = knots[k], knots[k + 1]
        f = (sec - a[0]) / (b[0] - a[0]) if b[0] > a[0] else 0.0
        f = min(max(f, 0.0), 1.0)
        x, y = a[1] + f * (b[1] - a[1]), a[2] + f * (b[2] - a[2])
        kmh = (a[3] + f * (b[3] - a[3])) * 3.6
        out.append((x, y, kmh, a[4], a[5] + f * (b[5] - a[5])))
    return out


# --- NMEA ---------------------------------------------------------------------------
DATE = "150624"        # 15 June 2024
START = 10 * 3600      # 10:00:00 UTC
# The satellites in view: number, elevation and azimuth at the start, signal.
SATS = [(2, 62, 48, 45), (5, 21, 301, 33), (7, 44, 112, 41), (9, 15, 196, 28), (13, 70, 250, 46),
        (15, 33, 160, 38), (18, 9, 22, 0), (21, 52, 334, 43), (26, 27, 78, 36), (29, 12, 275, 0)]


def checksum(body):
    c = 0
    for ch in body.encode("ascii"):
        c ^= ch
    return "$%s*%02X\r\n" % (body, c)


def lat_field(lat):
    d = int(lat)
    return "%02d%07.4f,%s" % (d, (lat - d) * 60.0, "N")


def lon_field(lon):
    d = int(lon)
    return "%03d%07.4f,%s" % (d, (lon - d) * 60.0, "E")


class Jitter:
    """Small deterministic noise for signal values and HDOP (a linear congruence)."""

    def __init__(self):
        self.x = 12345

    def next(self, span):
        self.x = (self.x * 1103515245 + 12345) % 2147483648
        return self.x % (2 * span + 1) - span


def sentences(fixes):
    out = []
    noise = Jitter()
    for sec, (x, y, kmh, heading, driven) in enumerate(fixes):
        lon, lat = C_LON + x / KX, C_LAT + y / KY
        tod = START + sec
        hms = "%02d%02d%02d.00" % (tod // 3600, tod // 60 % 60, tod % 60)
        knots = kmh / 1.852
        out.append(checksum("GPRMC,%s,A,%s,%s,%.1f,%.1f,%s,,,A" % (hms, lat_field(lat), lon_field(lon), knots,
                                                                    heading, DATE)))
        height = 452.0 + 14.0 * driven / 7000.0
        hdop = 0.9 + noise.next(2) / 10.0
        used = sum(1 for sat in SATS if sat[3] > 0)
        out.append(checksum("GPGGA,%s,%s,%s,1,%02d,%.1f,%.1f,M,47.6,M,," % (hms, lat_field(lat), lon_field(lon),
                                                                          used, hdop, height)))
        view = []
        for nr, elev, azim, snr in SATS:
            drift = sec // 60  # the sky turns slowly: a degree a minute
            sig = snr + noise.next(2) if snr else 0
            view.append("%02d,%02d,%03d,%s" % (nr, min(elev + drift // 3, 89), (azim + drift) % 360,
                                               "%02d" % sig if sig else ""))
        groups = [view[k:k + 4] for k in range(0, len(view), 4)]
        for k, g in enumerate(groups):
            out.append(checksum("GPGSV,%d,%d,%02d,%s" % (len(groups), k + 1, len(view), ",".join(g))))
    return "".join(out)


def main(argv):
    here = os.path.dirname(os.path.abspath(__file__))
    osm = os.path.join(here, "varnel-demo.osm")
    args = argv[1:]
    if len(args) >= 2 and args[0] == "--osm":
        osm = args[1]
        args = args[2:]
    if len(args) > 1 or (args and args[0].startswith("-")):
        sys.exit(__doc__.strip().splitlines()[-2].strip())
    out = args[0] if args else os.path.join(here, "varnel-demo.nmea")
    nodes, ways = read_roads(osm)
    graph = build_graph(nodes, ways)
    pts, kmh, stop = plan_route(nodes, graph)
    samples = resample(pts, kmh, stop)
    s, v = speed_plan(samples)
    drive = fixes(timeline(samples, s, v))
    text = sentences(drive)
    tmp = out + ".tmp"
    with open(tmp, "w", encoding="ascii", newline="") as f:
        f.write(text)
    os.replace(tmp, out)
    print("make_demo_nmea: %s: %d s, %.2f km, top speed %.0f km/h" % (out, len(drive) - 1, s[-1] / 1000.0,
                                                                        max(d[2] for d in drive)), file=sys.stderr)


if __name__ == "__main__":
    main(sys.argv)
