"""skarvel-route: navigation exports read back by gpsbabel (a peer), imports of what gpsbabel
writes, the enciphered file of the front end, equal levels kept. Every expected figure is computed
here, from the fixture's own numbers and the shipped airfield layer read directly."""
import json
import re
import subprocess
import unittest
import xml.etree.ElementTree as ET

from route_cli_support import APT, FT_PER_M, GPSBABEL, SOURCE, Cli, babel, cum_nm, hav_nm, imported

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


if __name__ == "__main__":
    unittest.main()
