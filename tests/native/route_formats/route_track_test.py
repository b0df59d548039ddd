"""skarvel-route: recorded flights exported as GPX, KML and IGC, read back by gpsbabel, and
the limits of their figures (altitudes, times)."""
import datetime
import json
import re
import unittest
import xml.etree.ElementTree as ET

from route_cli_support import FT_PER_M, GPSBABEL, Cli, babel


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


if __name__ == "__main__":
    unittest.main()
