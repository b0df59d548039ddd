"""skarvel-route: exports read back by gpsbabel (a peer), imports of what gpsbabel writes,
hostile and broken files. Every expected figure is computed here, from the fixture's own numbers
and the shipped airfield layer read directly."""
import datetime
import json
import math
import os
import re
import shutil
import subprocess
import tempfile
import unittest
import xml.etree.ElementTree as ET

ROUTE = os.environ.get("SKARVEL_ROUTE", "../../../build/skarvel-route")
SOURCE = os.environ.get("SKARVEL_SOURCE", "../../..")
GPSBABEL = shutil.which("gpsbabel")
STRACE = shutil.which("strace")
FT_PER_M = 1 / 0.3048
R_NM = 3440.065


def hav_nm(a, b):
    p1, p2 = math.radians(a[0]), math.radians(b[0])
    dp, dl = p2 - p1, math.radians(b[1] - a[1])
    h = math.sin(dp / 2) ** 2 + math.cos(p1) * math.cos(p2) * math.sin(dl / 2) ** 2
    return 2 * R_NM * math.asin(math.sqrt(h))


def shipped_airfields():
    path = os.path.join(SOURCE, "frontend/data/fr_apt.geojson")
    with open(path, encoding="utf-8") as f:
        data = json.load(f)
    out = {}
    for feat in data["features"]:
        p = feat["properties"]
        if p.get("icaoCode"):
            lon, lat = feat["geometry"]["coordinates"][:2]
            out[p["icaoCode"]] = {"name": p["name"], "lat": lat, "lon": lon, "elev": p["elevation"]["value"]}
    return out


APT = shipped_airfields()

# 27 points: LFPN, 25 user points (accents, apostrophes, one 1 NM north of LFPZ), LFOB;
# alternate LFPT. Levels change along the way; the ends stand at the airfields' elevations.
USER_NAMES = [
    "Château d'Eau", "L’Isle-Adam", "Forêt de Saint-Germain", "Étang de Saint-Quentin", "Près de Saint-Cyr",
    "Pont de l'Oise", "Église d'Auvers", "Cœur de Ville", "Moulin à vent", "Carrière",
    "Lac de Cergy", "Rond-point", "Autoroute A15", "Ferme de l'Hôpital", "Château de Méry",
    "Relais TV", "Éolienne", "Silo", "Gare de Chars", "Croix d'Hérouville",
    "Bois de Thelle", "Étoile", "Viaduc", "Réservoir", "Cimetière",
]


def build_route():
    pts = [{"lat": APT["LFPN"]["lat"], "lng": APT["LFPN"]["lon"], "name": APT["LFPN"]["name"]}]
    for i, name in enumerate(USER_NAMES):
        if name == "Près de Saint-Cyr":
            lat, lon = APT["LFPZ"]["lat"] + 1 / 60, APT["LFPZ"]["lon"]  # 1 NM north of the field
        else:
            lat, lon = 48.80 + i * 0.025 + (0.01 if i % 2 else 0), 2.05 + (0.05 if i % 3 == 0 else -0.03)
        pts.append({"lat": round(lat, 6), "lng": round(lon, 6), "name": name})
    pts.append({"lat": APT["LFOB"]["lat"], "lng": APT["LFOB"]["lon"], "name": APT["LFOB"]["name"]})
    cum = [0.0]
    for a, b in zip(pts, pts[1:]):
        cum.append(cum[-1] + hav_nm((a["lat"], a["lng"]), (b["lat"], b["lng"])))
    levels = [None] + [1500 + 500 * ((i // 3) % 4) for i in range(len(USER_NAMES))] + [None]
    constraints = [{"id": "route_start_altitude", "distanceNm": 0, "altitudeFt": APT["LFPN"]["elev"]}]
    for k in range(1, len(pts) - 1):
        if k == 1 or levels[k] != levels[k - 1]:
            constraints.append({"id": f"vc_{k}", "distanceNm": cum[k], "altitudeFt": levels[k], "manual": True})
    constraints.append({"id": "route_end_altitude", "distanceNm": cum[-1], "altitudeFt": APT["LFOB"]["elev"]})
    doc = {
        "id": "nav-test", "name": "Toussus → Beauvais par l'Oise", "points": pts,
        "departureIsAirport": True, "arrivalIsAirport": True,
        "alternateAirport": {"lat": APT["LFPT"]["lat"], "lng": APT["LFPT"]["lon"]},
        "verticalPlan": {"constraints": constraints, "alternateConstraint": None},
    }
    expected_alt = [APT["LFPN"]["elev"]] + levels[1:-1] + [APT["LFOB"]["elev"]]
    return doc, expected_alt


def fold_upper(name):
    import unicodedata
    s = name.replace("œ", "oe").replace("Œ", "OE")
    s = unicodedata.normalize("NFD", s)
    s = "".join(c for c in s if not unicodedata.combining(c)).upper()
    s = re.sub(r"[^A-Z0-9]+", " ", s).strip()
    return s


class Cli:
    def __init__(self, test):
        self.test = test
        self.dir = tempfile.mkdtemp(prefix="skarvel-route-")
        self.data = os.path.join(self.dir, "data")  # no installed layer: the shipped one only
        os.makedirs(self.data)
        test.addCleanup(shutil.rmtree, self.dir, True)

    def path(self, name):
        return os.path.join(self.dir, name)

    def write(self, name, text, mode="w"):
        p = self.path(name)
        with open(p, mode, **({} if "b" in mode else {"encoding": "utf-8"})) as f:
            f.write(text)
        return p

    def run(self, *args, wrap=None, timeout=5):
        cmd = [ROUTE, *args]
        if args and args[0] in ("export", "import"):
            cmd += ["--data", self.data]
        if wrap:
            cmd = wrap + cmd
        return subprocess.run(cmd, capture_output=True, timeout=timeout)

    def ok(self, *args):
        r = self.run(*args)
        self.test.assertEqual(r.returncode, 0, r.stderr.decode())
        self.test.assertEqual(r.stderr, b"")
        return r.stdout.decode("utf-8")

    def refused(self, *args, wrap=None):
        r = self.run(*args, wrap=wrap)
        self.test.assertNotEqual(r.returncode, 0)
        self.test.assertEqual(r.stdout, b"", "no partial output")
        err = r.stderr.decode("utf-8").strip()
        if wrap:  # strace writes to its own file; the sentence is still the last line
            err = err.splitlines()[-1]
        self.test.assertEqual(len(err.splitlines()), 1, err)
        self.test.assertRegex(err, r"^[A-ZÉ].*[.]$")
        return err


def babel(test, fmt_in, src, fmt_out, dst):
    r = subprocess.run([GPSBABEL, "-i", fmt_in, "-f", src, "-o", fmt_out, "-F", dst], capture_output=True, timeout=30)
    test.assertEqual(r.returncode, 0, r.stderr.decode())


def imported(text):
    docs = json.loads(text)
    assert isinstance(docs, list) and len(docs) == 1
    return docs[0]


def altitude_at_points(doc):
    """Levels of an imported document's vertical plan at its points (last constraint at or
    before each point), as the program's profile reads them."""
    pts = doc["points"]
    cum = [0.0]
    for a, b in zip(pts, pts[1:]):
        cum.append(cum[-1] + hav_nm((a["lat"], a["lng"]), (b["lat"], b["lng"])))
    cs = sorted(doc["verticalPlan"]["constraints"], key=lambda c: c["distanceNm"])
    out = []
    for k, d in enumerate(cum):
        if k == 0:
            c = [c for c in cs if c["id"] == "route_start_altitude"]
        elif k == len(cum) - 1:
            c = [c for c in cs if c["id"] == "route_end_altitude"]
        else:
            c = [c for c in cs if c["distanceNm"] <= d + 0.02 and c["id"] != "route_end_altitude"][-1:]
        out.append(c[0]["altitudeFt"] if c else None)
    return out


@unittest.skipUnless(GPSBABEL, "gpsbabel absent")
class RouteRoundTrips(unittest.TestCase):
    def setUp(self):
        self.cli = Cli(self)
        self.doc, self.alt = build_route()
        self.nav = self.cli.write("nav.json", json.dumps([self.doc], ensure_ascii=False))
        self.names = [APT["LFPN"]["name"]] + USER_NAMES + [APT["LFOB"]["name"]]
        self.positions = [(p["lat"], p["lng"]) for p in self.doc["points"]]

    def check_import(self, doc, names=None, altitudes=True, alternate=True):
        pts = doc["points"]
        self.assertEqual(len(pts), len(self.positions))
        for got, want in zip(pts, self.positions):
            self.assertAlmostEqual(got["lat"], want[0], places=5)
            self.assertAlmostEqual(got["lng"], want[1], places=5)
        self.assertEqual([p.get("name") for p in pts], names or self.names)
        self.assertTrue(doc["departureIsAirport"])
        self.assertTrue(doc["arrivalIsAirport"])
        if altitudes:
            self.assertEqual(altitude_at_points(doc), self.alt)
        if alternate:
            self.assertAlmostEqual(doc["alternateAirport"]["lat"], APT["LFPT"]["lat"], places=5)
            self.assertAlmostEqual(doc["alternateAirport"]["lng"], APT["LFPT"]["lon"], places=5)

    def test_gpx_read_and_rewritten_by_gpsbabel(self):
        gpx = self.cli.write("r.gpx", self.cli.ok("export", "--format", "gpx", self.nav))
        # What gpsbabel reads of our file, checked against the fixture.
        babel(self, "gpx", gpx, "unicsv", self.cli.path("r.csv"))
        babel(self, "gpx", gpx, "gpx", self.cli.path("b.gpx"))
        tree = ET.parse(self.cli.path("b.gpx"))
        ns = {"g": tree.getroot().tag.split("}")[0][1:]}
        rtepts = tree.findall(".//g:rte/g:rtept", ns)
        self.assertEqual(len(rtepts), 27)
        self.assertEqual(rtepts[0].find("g:name", ns).text, "LFPN")
        self.assertEqual(rtepts[-1].find("g:name", ns).text, "LFOB")
        self.assertEqual([e.find("g:name", ns).text for e in rtepts[1:-1]], USER_NAMES)
        for e, want, alt in zip(rtepts, self.positions, self.alt):
            self.assertAlmostEqual(float(e.get("lat")), want[0], places=6)
            self.assertAlmostEqual(float(e.get("lon")), want[1], places=6)
            self.assertAlmostEqual(float(e.find("g:ele", ns).text) * FT_PER_M, alt, delta=0.5)
        self.check_import(imported(self.cli.ok("import", "--format", "gpx", self.cli.path("b.gpx"))))

    def test_kml_read_by_gpsbabel(self):
        kml = self.cli.write("r.kml", self.cli.ok("export", "--format", "kml", self.nav))
        babel(self, "kml", kml, "gpx", self.cli.path("k.gpx"))
        # gpsbabel turns the line into a track and the placemarks into waypoints: the import
        # takes the line's vertices with the names of the waypoints standing on them.
        doc = imported(self.cli.ok("import", "--format", "gpx", self.cli.path("k.gpx")))
        self.check_import(doc, alternate=False)

    def test_fpl_read_independently(self):
        text = self.cli.ok("export", "--format", "fpl", self.nav)
        root = ET.fromstring(text.encode("utf-8"))
        ns = {"f": "http://www8.garmin.com/xmlschemas/FlightPlan/v1"}
        self.assertEqual(root.tag, "{http://www8.garmin.com/xmlschemas/FlightPlan/v1}flight-plan")
        table = root.findall("f:waypoint-table/f:waypoint", ns)
        ids = [w.find("f:identifier", ns).text for w in table]
        self.assertEqual(len(ids), len(set(ids)), "identifiers unique")
        by_id = {w.find("f:identifier", ns).text: w for w in table}
        route = [rp.find("f:waypoint-identifier", ns).text for rp in root.findall("f:route/f:route-point", ns)]
        self.assertEqual(len(route), 27)
        self.assertEqual((route[0], route[-1]), ("LFPN", "LFOB"))
        self.assertIn("LFPT", by_id)  # the alternate, in the table only
        self.assertNotIn("LFPT", route)
        for ident, want in zip(route, self.positions):
            w = by_id[ident]
            kind = w.find("f:type", ns).text
            if ident.startswith("LF") and kind == "AIRPORT":
                self.assertEqual(w.find("f:country-code", ns).text, "LF")
            else:
                self.assertEqual(kind, "USER WAYPOINT")
                self.assertRegex(ident, r"^[A-Z0-9]{1,6}$")
            self.assertAlmostEqual(float(w.find("f:lat", ns).text), want[0], places=6)
            self.assertAlmostEqual(float(w.find("f:lon", ns).text), want[1], places=6)
        comments = [by_id[i].find("f:comment", ns).text or "" for i in route[1:-1]]
        self.assertEqual(comments, [fold_upper(n)[:25].strip() for n in USER_NAMES])
        # Back in: names as the format keeps them, the ends' elevations from the data, the alternate.
        fpl = self.cli.write("r.fpl", text)
        doc = imported(self.cli.ok("import", "--format", "fpl", fpl))
        names = [APT["LFPN"]["name"]] + [fold_upper(n)[:25].strip() for n in USER_NAMES] + [APT["LFOB"]["name"]]
        self.check_import(doc, names=names, altitudes=False)

    def test_pln_read_independently(self):
        text = self.cli.ok("export", "--format", "pln", self.nav)
        root = ET.fromstring(text.encode("utf-8"))
        self.assertEqual(root.tag, "SimBase.Document")
        fp = root.find("FlightPlan.FlightPlan")
        self.assertEqual(fp.find("DepartureID").text, "LFPN")
        self.assertEqual(fp.find("DestinationID").text, "LFOB")
        self.assertEqual(int(fp.find("CruisingAlt").text), max(a for a in self.alt))
        wps = fp.findall("ATCWaypoint")
        self.assertEqual(len(wps), 27)
        dms = re.compile(r"^([NS])(\d+)° (\d+)' ([\d.]+)\",([EW])(\d+)° (\d+)' ([\d.]+)\",([+-]\d+\.\d+)$")
        for w, want, alt, name in zip(wps, self.positions, self.alt, ["LFPN"] + USER_NAMES + ["LFOB"]):
            self.assertEqual(w.get("id"), name)
            m = dms.match(w.find("WorldPosition").text)
            self.assertIsNotNone(m, w.find("WorldPosition").text)
            lat = (int(m[2]) + int(m[3]) / 60 + float(m[4]) / 3600) * (-1 if m[1] == "S" else 1)
            lon = (int(m[6]) + int(m[7]) / 60 + float(m[8]) / 3600) * (-1 if m[5] == "W" else 1)
            self.assertAlmostEqual(lat, want[0], delta=0.006 / 3600)
            self.assertAlmostEqual(lon, want[1], delta=0.006 / 3600)
            self.assertEqual(float(m[9]), alt)
        pln = self.cli.write("r.pln", text)
        self.check_import(imported(self.cli.ok("import", "--format", "pln", pln)), alternate=False)

    def test_enciphered_navigation_file_from_the_front_end(self):
        script = (
            "import { exportNavContent } from './frontend/src/js/route/library/NavFiles.js';\n"
            "import fs from 'node:fs';\n"
            f"const doc = JSON.parse(fs.readFileSync({json.dumps(self.nav)}, 'utf8'))[0];\n"
            "process.stdout.write(await exportNavContent(doc));\n"
        )
        r = subprocess.run(["node", "--input-type=module", "-e", script], cwd=SOURCE, capture_output=True, timeout=60)
        self.assertEqual(r.returncode, 0, r.stderr.decode())
        enc = self.cli.write("nav.enc.json", r.stdout.decode())
        self.assertTrue(r.stdout.startswith(b"SKARVEL_ENC_V1:"))
        gpx = self.cli.write("e.gpx", self.cli.ok("export", "--format", "gpx", enc))
        self.check_import(imported(self.cli.ok("import", "--format", "gpx", gpx)))
        # One altered byte of the ciphertext: refused.
        body = bytearray(r.stdout)
        body[40] = ord("A") if body[40] != ord("A") else ord("B")
        bad = self.cli.write("nav.bad.json", bytes(body), "wb")
        self.cli.refused("export", "--format", "gpx", bad)


def track_doc(start_ms):
    """A recorded flight taking off before midnight UTC and landing after it."""
    t, lat, lon, alt = [], [], [], []
    for i in range(60):
        t.append(i * 30)
        lat.append(4875190 + i * 400)
        lon.append(210619 - i * 250)
        alt.append(538 + i * 60 if i < 30 else 2338 - (i - 30) * 55)
    return {
        "id": "trk-test", "v": 1, "name": "LFPN → LFOB · 31/12", "startedAt": start_ms,
        "endedAt": start_ms + t[-1] * 1000, "source": "simulation",
        "events": [{"type": "offBlock", "tMs": start_ms, "lat": 48.7519, "lon": 2.10619, "altFt": 538}],
        "points": {"t": t, "lat": lat, "lon": lon, "alt": alt, "gs": [90] * 60, "trk": [350] * 60},
    }


@unittest.skipUnless(GPSBABEL, "gpsbabel absent")
class TrackExports(unittest.TestCase):
    START = int(datetime.datetime(2026, 12, 31, 23, 45, tzinfo=datetime.timezone.utc).timestamp() * 1000)

    def setUp(self):
        self.cli = Cli(self)
        self.doc = track_doc(self.START)
        self.file = self.cli.write("track.json", json.dumps(self.doc, ensure_ascii=False))
        p = self.doc["points"]
        self.fixes = [
            (datetime.datetime.fromtimestamp((self.START + s * 1000) / 1000, datetime.timezone.utc), la / 1e5, lo / 1e5, a / FT_PER_M)
            for s, la, lo, a in zip(p["t"], p["lat"], p["lon"], p["alt"])
        ]

    def babel_track(self, fmt, tol_deg, tol_m, timed=True):
        out = self.cli.write(f"t.{fmt}", self.cli.ok("track", "--format", fmt, "--aircraft", "DR400", "--registration", "F-GKAB", "--pilot", "Hélène Dupré", self.file))
        babel(self, fmt, out, "gpx", self.cli.path(f"t_{fmt}.gpx"))
        tree = ET.parse(self.cli.path(f"t_{fmt}.gpx"))
        ns = {"g": tree.getroot().tag.split("}")[0][1:]}
        pts = tree.findall(".//g:trkpt", ns) or tree.findall(".//g:rtept", ns)
        self.assertEqual(len(pts), len(self.fixes))
        for e, (when, lat, lon, alt_m) in zip(pts, self.fixes):
            self.assertAlmostEqual(float(e.get("lat")), lat, delta=tol_deg)
            self.assertAlmostEqual(float(e.get("lon")), lon, delta=tol_deg)
            self.assertAlmostEqual(float(e.find("g:ele", ns).text), alt_m, delta=tol_m)
            if timed:
                got = datetime.datetime.strptime(e.find("g:time", ns).text[:19], "%Y-%m-%dT%H:%M:%S").replace(tzinfo=datetime.timezone.utc)
                self.assertEqual(got, when)
        return out

    def test_gpx(self):
        self.babel_track("gpx", 1e-6, 0.06)

    def test_kml(self):
        self.babel_track("kml", 1e-6, 0.06, timed=False)

    def test_igc_over_midnight(self):
        out = self.babel_track("igc", 0.0005 / 60 + 1e-9, 0.5)
        with open(out, encoding="ascii", newline="") as f:
            lines = f.read().split("\r\n")
        self.assertEqual(lines[0][0], "A")
        self.assertIn("HFDTE311226", lines)
        self.assertIn("HFGTYGLIDERTYPE:DR400", lines)
        self.assertIn("HFGIDGLIDERID:F-GKAB", lines)
        self.assertIn("HFPLTPILOTINCHARGE:Helene Dupre", lines)
        b = [l for l in lines if l.startswith("B")]
        self.assertEqual(len(b), 60)
        # B HHMMSS DDMMmmmN DDDMMmmmE A PPPPP GGGGG: the first fix worked by hand.
        lat_min = 48.7519 * 60
        self.assertEqual(b[0][1:7], "234500")
        self.assertEqual(b[0][7:15], f"48{round((lat_min - 48 * 60) * 1000):05d}N")
        self.assertEqual(b[0][24], "A")
        self.assertEqual(b[0][25:30], "00000")
        self.assertEqual(b[0][30:35], f"{round(538 * 0.3048):05d}")


def cum_nm(pts):
    out = [0.0]
    for a, b in zip(pts, pts[1:]):
        out.append(out[-1] + hav_nm((a["lat"], a["lng"]), (b["lat"], b["lng"])))
    return out


def nav_feature(ident, kind, lat, lon, name):
    return {"type": "Feature", "geometry": {"type": "Point", "coordinates": [lon, lat]},
            "properties": {"identifier": ident, "type": kind, "country": "FR", "name": name}}


# Toulouse: the VOR TOU and an NDB of the same code 25 km away (openAIP types 3 VOR-DME, 2 NDB).
VOR_TOU = (43.6806, 1.3097)
NDB_TOU = (43.4806, 1.4597)


class ImportMatching(unittest.TestCase):
    def setUp(self):
        self.cli = Cli(self)
        # The NDB first in the layer: a match by code alone takes it for the VOR.
        layer = {"type": "FeatureCollection", "features": [
            nav_feature("TOU", 2, *NDB_TOU, "TOULOUSE NDB"), nav_feature("TOU", 3, *VOR_TOU, "TOULOUSE VOR")]}
        with open(os.path.join(self.cli.data, "fr_nav.geojson"), "w", encoding="utf-8") as f:
            json.dump(layer, f)

    def test_homonyms_matched_by_kind_and_distance(self):
        self.assertGreater(hav_nm(VOR_TOU, NDB_TOU), 13)
        lfbo = APT["LFBO"]
        far = (45.0, 3.0)  # a VOR "TOU" of the file where the data has none
        gpx = ('<?xml version="1.0"?><gpx version="1.1" xmlns="http://www.topografix.com/GPX/1/1"><rte>'
               f'<rtept lat="{lfbo["lat"]}" lon="{lfbo["lon"]}"><name>LFBO</name><type>AIRPORT</type></rtept>'
               f'<rtept lat="{VOR_TOU[0] + 0.003}" lon="{VOR_TOU[1]}"><name>TOU</name><type>VOR</type></rtept>'
               f'<rtept lat="{NDB_TOU[0]}" lon="{NDB_TOU[1] - 0.003}"><name>TOU</name><type>NDB</type></rtept>'
               f'<rtept lat="{far[0]}" lon="{far[1]}"><name>TOU</name><desc>Le VOR du fichier</desc><type>VOR</type></rtept>'
               '</rte></gpx>')
        pln = ('<?xml version="1.0" encoding="UTF-8"?><SimBase.Document Type="AceXML" version="1,0"><FlightPlan.FlightPlan>'
               '<ATCWaypoint id="LFBO"><ATCWaypointType>Airport</ATCWaypointType>'
               '<WorldPosition>N43° 38\' 0.00",E1° 22\' 0.00",+000499.00</WorldPosition><ICAO><ICAOIdent>LFBO</ICAOIdent></ICAO></ATCWaypoint>'
               '<ATCWaypoint id="TOU"><ATCWaypointType>VOR</ATCWaypointType>'
               '<WorldPosition>N43° 40\' 50.00",E1° 18\' 35.00",+003000.00</WorldPosition><ICAO><ICAOIdent>TOU</ICAOIdent></ICAO></ATCWaypoint>'
               '<ATCWaypoint id="TOU"><ATCWaypointType>NDB</ATCWaypointType>'
               '<WorldPosition>N43° 28\' 50.00",E1° 27\' 35.00",+003000.00</WorldPosition><ICAO><ICAOIdent>TOU</ICAOIdent></ICAO></ATCWaypoint>'
               '</FlightPlan.FlightPlan></SimBase.Document>')
        for fmt, text, expect in [
            ("gpx", gpx, [("LFBO", (lfbo["lat"], lfbo["lon"])), ("TOULOUSE VOR", VOR_TOU), ("TOULOUSE NDB", NDB_TOU),
                          ("Le VOR du fichier", far)]),
            ("pln", pln, [("LFBO", (lfbo["lat"], lfbo["lon"])), ("TOULOUSE VOR", VOR_TOU), ("TOULOUSE NDB", NDB_TOU)]),
        ]:
            with self.subTest(fmt):
                doc = imported(self.cli.ok("import", "--format", fmt, self.cli.write("tou." + fmt, text)))
                got = [(p["name"], (round(p["lat"], 4), round(p["lng"], 4))) for p in doc["points"]]
                want = [(n if n != "LFBO" else lfbo["name"], (round(a, 4), round(b, 4))) for n, (a, b) in expect]
                self.assertEqual(got, want)


def level_constraints(doc):
    """(point index, altitude) of the manual constraints that stand on intermediate points."""
    pts = doc["points"]
    cum = cum_nm(pts)
    out = []
    for c in doc["verticalPlan"]["constraints"]:
        if c["id"] in ("route_start_altitude", "route_end_altitude"):
            continue
        k = min(range(len(cum)), key=lambda i: abs(cum[i] - c["distanceNm"]))
        assert abs(cum[k] - c["distanceNm"]) < 0.02, c
        out.append((k, c["altitudeFt"]))
    return sorted(out)


@unittest.skipUnless(GPSBABEL, "gpsbabel absent")
class EqualAltitudes(unittest.TestCase):
    """Manual constraints of equal altitude on successive points (2500, 2500, 3000, 3000, 2500)
    survive every round trip: none is dropped for repeating the previous one."""

    LEVELS = [2500, 2500, 3000, 3000, 2500]

    def setUp(self):
        self.cli = Cli(self)
        pts = [{"lat": APT["LFPN"]["lat"], "lng": APT["LFPN"]["lon"], "name": APT["LFPN"]["name"]}]
        for i, _ in enumerate(self.LEVELS):
            pts.append({"lat": round(48.85 + 0.09 * i, 6), "lng": round(2.15 + (0.04 if i % 2 else -0.04), 6), "name": f"Repère {i + 1}"})
        pts.append({"lat": APT["LFOB"]["lat"], "lng": APT["LFOB"]["lon"], "name": APT["LFOB"]["name"]})
        cum = cum_nm(pts)
        cs = [{"id": "route_start_altitude", "distanceNm": 0, "altitudeFt": APT["LFPN"]["elev"]}]
        for k, alt in enumerate(self.LEVELS, start=1):
            cs.append({"id": f"vc_{k}", "distanceNm": cum[k], "altitudeFt": alt, "manual": True})
        cs.append({"id": "route_end_altitude", "distanceNm": cum[-1], "altitudeFt": APT["LFOB"]["elev"]})
        doc = {"id": "nav-eq", "name": "Paliers égaux", "points": pts, "departureIsAirport": True, "arrivalIsAirport": True,
               "verticalPlan": {"constraints": cs, "alternateConstraint": None}}
        self.nav = self.cli.write("eq.json", json.dumps([doc], ensure_ascii=False))
        self.want = [(k, alt) for k, alt in enumerate(self.LEVELS, start=1)]

    def test_gpx_kml_and_pln_round_trips(self):
        gpx = self.cli.write("eq.gpx", self.cli.ok("export", "--format", "gpx", self.nav))
        babel(self, "gpx", gpx, "gpx", self.cli.path("eq_b.gpx"))
        kml = self.cli.write("eq.kml", self.cli.ok("export", "--format", "kml", self.nav))
        babel(self, "kml", kml, "gpx", self.cli.path("eq_k.gpx"))
        pln = self.cli.write("eq.pln", self.cli.ok("export", "--format", "pln", self.nav))
        for name, fmt, path in [("gpx via gpsbabel", "gpx", self.cli.path("eq_b.gpx")),
                                ("kml via gpsbabel", "gpx", self.cli.path("eq_k.gpx")), ("pln", "pln", pln)]:
            with self.subTest(name):
                doc = imported(self.cli.ok("import", "--format", fmt, path))
                self.assertEqual(len(doc["points"]), len(self.LEVELS) + 2)
                self.assertEqual(level_constraints(doc), self.want)
                # And back out: each point's planned altitude as the pilot set it.
                again = self.cli.write(f"again_{fmt}.json", json.dumps([doc], ensure_ascii=False))
                out = ET.fromstring(self.cli.ok("export", "--format", "gpx", again).encode("utf-8"))
                ns = {"g": "http://www.topografix.com/GPX/1/1"}
                eles = [round(float(e.find("g:ele", ns).text) * FT_PER_M) for e in out.findall("g:rte/g:rtept", ns)]
                self.assertEqual(eles[1:-1], self.LEVELS)

    def test_gpx_route_points_carry_the_name_in_cmt(self):
        gpx = self.cli.write("cmt.gpx", self.cli.ok("export", "--format", "gpx", self.nav))
        babel(self, "gpx", gpx, "gpx", self.cli.path("cmt_b.gpx"))
        tree = ET.parse(self.cli.path("cmt_b.gpx"))
        ns = {"g": tree.getroot().tag.split("}")[0][1:]}
        first = tree.findall(".//g:rte/g:rtept", ns)[0]
        self.assertEqual(first.find("g:name", ns).text, "LFPN")
        self.assertEqual(first.find("g:cmt", ns).text, APT["LFPN"]["name"])


class EncodingsAndLimits(unittest.TestCase):
    def setUp(self):
        self.cli = Cli(self)

    def test_declared_latin1_gpx(self):
        body = ('<?xml version="1.0" encoding="ISO-8859-1"?><gpx version="1.1" xmlns="http://www.topografix.com/GPX/1/1">'
                '<rte><name>Étang de Cazaux</name><rtept lat="44.5" lon="-1.1"><name>Château d\'Eau</name></rtept>'
                '<rtept lat="44.6" lon="-1.0"><name>Forêt – Œuvre</name></rtept></rte></gpx>')
        f = self.cli.write("latin1.gpx", body.encode("cp1252"), "wb")
        doc = imported(self.cli.ok("import", "--format", "gpx", f))
        self.assertEqual(doc["name"], "Étang de Cazaux")
        self.assertEqual([p["name"] for p in doc["points"]], ["Château d'Eau", "Forêt – Œuvre"])

    def test_bytes_that_are_not_text_refused(self):
        head = '<?xml version="1.0"?><gpx version="1.1" xmlns="http://www.topografix.com/GPX/1/1"><rte>'
        tail = '<rtept lat="44.6" lon="-1.0"/></rte></gpx>'
        cases = {
            "latin-1 byte in a UTF-8 file": (head + '<rtept lat="44.5" lon="-1.1"><name>Ch').encode() + b"\xe2teau</name></rtept>" + tail.encode(),
            "NUL bytes": (head + '<rtept lat="44.5" lon="-1.1"><name>A').encode() + b"\x00\x00</name></rtept>" + tail.encode(),
            "undeclared UTF-16": ('\ufeff' + head + '<rtept lat="44.5" lon="-1.1"/>' + tail).encode("utf-16-le"),
            "other encoding": ('<?xml version="1.0" encoding="KOI8-R"?>' + head[21:] + '<rtept lat="44.5" lon="-1.1"/>' + tail).encode(),
        }
        for name, data in cases.items():
            with self.subTest(name):
                self.cli.refused("import", "--format", "gpx", self.cli.write("enc.gpx", data, "wb"))

    def test_zigzag_track_simplified_within_bound(self):
        # 100,000 fixes alternating 1 NM either side of a meridian: every vertex is a turn.
        n = 100_000
        rows = []
        for i in range(n):
            lat = 44.0 + i * 0.0002
            lon = 1.0 + (1 / 60 / math.cos(math.radians(lat)) if i % 2 else 0)
            rows.append(f'<trkpt lat="{lat:.6f}" lon="{lon:.6f}"><ele>1000</ele></trkpt>')
        text = ('<?xml version="1.0"?><gpx version="1.1" xmlns="http://www.topografix.com/GPX/1/1"><trk><trkseg>'
                + "".join(rows) + "</trkseg></trk></gpx>")
        f = self.cli.write("zigzag.gpx", text)
        t0 = datetime.datetime.now()
        r = self.cli.run("import", "--format", "gpx", f, timeout=120)
        took = (datetime.datetime.now() - t0).total_seconds()
        print(f"\nzig-zag de {n} points : {took:.2f} s", flush=True)
        self.assertEqual(r.returncode, 0, r.stderr.decode())
        pts = imported(r.stdout.decode())["points"]
        self.assertLessEqual(len(pts), 500 + 2)
        self.assertGreater(len(pts), 100)
        self.assertEqual((pts[0]["lat"], pts[-1]["lat"]), (44.0, round(44.0 + (n - 1) * 0.0002, 6)))

    def test_pln_cruise_out_of_range_refused(self):
        for alt in ("1e308", "-5", "nan"):
            with self.subTest(alt):
                text = ('<SimBase.Document><FlightPlan.FlightPlan><CruisingAlt>' + alt + '</CruisingAlt>'
                        '<ATCWaypoint id="A"><WorldPosition>N44° 0\' 0.00",E1° 0\' 0.00",+0</WorldPosition></ATCWaypoint>'
                        '<ATCWaypoint id="B"><WorldPosition>N44° 10\' 0.00",E1° 0\' 0.00",+0</WorldPosition></ATCWaypoint>'
                        '</FlightPlan.FlightPlan></SimBase.Document>')
                f = self.cli.write("cruise.pln", text)
                r = self.cli.run("import", "--format", "pln", f)
                if alt == "1e308":
                    self.cli.refused("import", "--format", "pln", f)
                else:  # no cruising altitude: the plan imports without one
                    self.assertEqual(r.returncode, 0, r.stderr.decode())
                    cs = imported(r.stdout.decode())["verticalPlan"]["constraints"]
                    self.assertTrue(all(abs(c["altitudeFt"]) < 70000 for c in cs))

    def test_control_characters_of_names_never_reach_the_xml(self):
        # Names from JSON may hold C0 controls (escaped) and DEL: XML 1.0 holds DEL, not C0.
        doc = {"name": "Nav\u0001", "points": [{"lat": 48.75, "lng": 2.1, "name": "Ch\u0002teau\u007f"},
                                              {"lat": 48.8, "lng": 2.2, "name": "Fin\u001f"}]}
        nav = self.cli.write("ctl.json", json.dumps([doc]))
        for fmt in ("gpx", "fpl", "pln", "kml"):
            with self.subTest(fmt):
                text = self.cli.ok("export", "--format", fmt, nav)
                ET.fromstring(text.encode("utf-8"))  # a conforming parser takes it
                back = imported(self.cli.ok("import", "--format", fmt, self.cli.write("ctl." + fmt, text)))
                self.assertEqual(len(back["points"]), 2)
                if fmt in ("gpx", "kml"):
                    self.assertEqual([p["name"] for p in back["points"]], ["Chteau\u007f", "Fin"])

    def test_fifo_refused_without_waiting(self):
        fifo = self.cli.path("pipe.gpx")
        os.mkfifo(fifo)
        t0 = datetime.datetime.now()
        self.cli.refused("import", "--format", "gpx", fifo)
        self.assertLess((datetime.datetime.now() - t0).total_seconds(), 4)


class TrackLimits(unittest.TestCase):
    B_RECORD = re.compile(r"^B\d{6}\d{7}[NS]\d{8}[EW][AV]\d{5}(\d{5}|-\d{4})$")

    def setUp(self):
        self.cli = Cli(self)

    def track(self, alts, start=1_700_000_000_000, t=None):
        n = len(alts)
        return {"id": "trk", "name": "Essai", "startedAt": start, "source": "flight", "events": [],
                "points": {"t": t or [i * 10 for i in range(n)], "lat": [4400000 + i * 100 for i in range(n)],
                           "lon": [100000] * n, "alt": alts}}

    def test_igc_b_records_stay_valid(self):
        # 1e9 ft and -1e6 ft are no altitude (2-D fixes); 120,000 ft is 36,576 m; -1,000 ft is -305 m.
        alts = [538, 1e9, -1e6, 120000, -1000, None]
        f = self.cli.write("t.json", json.dumps(self.track(alts)))
        lines = self.cli.ok("track", "--format", "igc", f).split("\r\n")
        b = [l for l in lines if l.startswith("B")]
        self.assertEqual(len(b), len(alts))
        for rec in b:
            self.assertEqual(len(rec), 35, rec)
            self.assertRegex(rec, self.B_RECORD)
        self.assertEqual([r[24] for r in b], ["A", "V", "V", "A", "A", "V"])
        self.assertEqual([r[30:35] for r in b], [f"{round(538 * 0.3048):05d}", "00000", "00000",
                                                 f"{round(120000 * 0.3048):05d}", f"-{round(1000 * 0.3048):04d}", "00000"])

    def test_times_out_of_range_refused(self):
        for start, t in [(1e17, None), (-5000, None), (1_700_000_000_000, [0, 1e15])]:
            with self.subTest(start=start, t=t):
                doc = self.track([500, 600], start=start, t=t)
                f = self.cli.write("t.json", json.dumps(doc))
                for fmt in ("igc", "gpx", "kml"):
                    self.cli.refused("track", "--format", fmt, f)

    def test_kml_track_with_a_few_fixes_without_altitude_stays_in_the_air(self):
        # 1000 ft, none, 2000 ft at 0, 10, 20 s: the gap takes 1500 ft (457.2 m) from its neighbours.
        f = self.cli.write("t.json", json.dumps(self.track([1000, None, 2000, None])))
        root = ET.fromstring(self.cli.ok("track", "--format", "kml", f).encode("utf-8"))
        ns = {"k": "http://www.opengis.net/kml/2.2"}
        line = root.find(".//k:LineString", ns)
        self.assertEqual(line.find("k:altitudeMode", ns).text, "absolute")
        heights = [float(c.split(",")[2]) for c in line.find("k:coordinates", ns).text.split()]
        self.assertEqual(heights, [round(v * 0.3048, 1) for v in (1000, 1500, 2000, 2000)])


class HostileAndBrokenFiles(unittest.TestCase):
    def setUp(self):
        self.cli = Cli(self)
        self.marker = self.cli.write("secret.txt", "MARQUEUR-SECRET")

    def gpx(self, body, head=""):
        return ('<?xml version="1.0"?>' + head + '<gpx version="1.1" xmlns="http://www.topografix.com/GPX/1/1">'
                + body + "</gpx>")

    def cases(self):
        bomb_head = '<!DOCTYPE gpx [<!ENTITY a "aaaaaaaaaa">' + "".join(
            f'<!ENTITY {chr(98 + i)} "{("&" + chr(97 + i) + ";") * 10}">' for i in range(9)) + "]>"
        rte = '<rte><rtept lat="48.7" lon="2.1"><name>&j;</name></rtept><rtept lat="48.8" lon="2.2"/></rte>'
        xxe_head = f'<!DOCTYPE gpx [<!ENTITY x SYSTEM "file://{self.marker}">]>'
        xxe = '<rte><rtept lat="48.7" lon="2.1"><name>&x;</name></rtept><rtept lat="48.8" lon="2.2"/></rte>'
        deep = "<extensions>" + "<a>" * 100000 + "</a>" * 100000 + "</extensions>"
        return {
            "entity bomb": self.gpx(rte, bomb_head),
            "external entity": self.gpx(xxe, xxe_head),
            "deep nesting": self.gpx(deep),
            "malformed": self.gpx('<rte><rtept lat="48.7" lon="2.1"></rte>'),
            "truncated": self.gpx('<rte><rtept lat="48.7" lon="2.1"/><rtept lat="48.8" lon="2.2"/></rte>')[:-20],
            "no route": self.gpx("<metadata><name>vide</name></metadata>"),
            "latitude out of range": self.gpx('<rte><rtept lat="91.5" lon="2.1"/><rtept lat="48.8" lon="2.2"/></rte>'),
            "longitude unreadable": self.gpx('<rte><rtept lat="48.5" lon="2,1"/><rtept lat="48.8" lon="2.2"/></rte>'),
        }

    def test_refused_with_one_sentence(self):
        for name, text in self.cases().items():
            with self.subTest(name):
                f = self.cli.write(name.replace(" ", "_") + ".gpx", text)
                self.cli.refused("import", "--format", "gpx", f)

    def test_other_formats_refused_alike(self):
        for fmt, text in {
            "fpl": '<flight-plan xmlns="http://www8.garmin.com/xmlschemas/FlightPlan/v1"><waypoint-table/><route/></flight-plan>',
            "pln": '<SimBase.Document><FlightPlan.FlightPlan><ATCWaypoint id="A"><WorldPosition>N95° 0\' 0.00",E2° 0\' 0.00",+0</WorldPosition></ATCWaypoint></FlightPlan.FlightPlan></SimBase.Document>',
            "kml": '<kml xmlns="http://www.opengis.net/kml/2.2"><Document/></kml>',
        }.items():
            with self.subTest(fmt):
                self.cli.refused("import", "--format", fmt, self.cli.write("bad." + fmt, text))

    def test_bad_navigation_and_track_files(self):
        cases = {
            "export": ["[]", "{\"name\":\"x\",\"points\":[{\"lat\":48,\"lng\":2}]}", "SKARVEL_ENC_V1:AAAA", "SKARVEL_ENC_V1:@@@@", "[{\"points\":"],
            "track": ["{}", "{\"startedAt\":0,\"points\":{\"t\":[0],\"lat\":[9500000],\"lon\":[0]}}", "{\"startedAt\":1,\"points\":{\"t\":[]," ],
        }
        for verb, texts in cases.items():
            for i, text in enumerate(texts):
                with self.subTest(verb=verb, case=i):
                    f = self.cli.write(f"{verb}{i}.json", text)
                    self.cli.refused(verb, "--format", "gpx", f)

    def test_fifty_megabytes_refused_before_reading(self):
        big = self.cli.path("big.gpx")
        with open(big, "w") as f:
            f.write(self.gpx(""))
            f.write("<!--" + "x" * (50 << 20) + "-->")
        wrap = ["strace", "-f", "-e", "trace=read", "-o", self.cli.path("big.strace")] if STRACE else None
        self.cli.refused("import", "--format", "gpx", big, wrap=wrap)
        if STRACE:
            with open(self.cli.path("big.strace")) as f:
                reads = [l for l in f if re.search(r"read\(\d+, .*= (\d+)$", l) and int(l.rsplit("=", 1)[1]) > 1 << 20]
            self.assertEqual(reads, [], "the 50 MB file was not read")

    @unittest.skipUnless(STRACE, "strace absent")
    def test_external_entity_opens_nothing(self):
        f = self.cli.write("xxe.gpx", self.cases()["external entity"])
        log = self.cli.path("xxe.strace")
        self.cli.refused("import", "--format", "gpx", f, wrap=["strace", "-f", "-e", "trace=open,openat", "-o", log])
        with open(log) as fh:
            self.assertNotIn("secret.txt", fh.read())


if __name__ == "__main__":
    unittest.main()
