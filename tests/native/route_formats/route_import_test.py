"""skarvel-route: imports matched to the navaid layer, declared and broken encodings, large
tracks simplified, out-of-range values and control characters."""
import datetime
import json
import math
import os
import unittest
import xml.etree.ElementTree as ET

from route_cli_support import APT, Cli, hav_nm, imported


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


if __name__ == "__main__":
    unittest.main()
