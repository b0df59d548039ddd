"""skarvel-route: hostile and broken files refused with one sentence, before reading too much
and without opening what an entity names."""
import re
import unittest

from route_cli_support import STRACE, Cli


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
