"""What the skarvel-route tests share: the program and the peer tools found, the shipped
airfield layer read directly, a scratch folder that runs the program, and small readers."""
import json
import math
import os
import shutil
import subprocess
import tempfile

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


def cum_nm(pts):
    out = [0.0]
    for a, b in zip(pts, pts[1:]):
        out.append(out[-1] + hav_nm((a["lat"], a["lng"]), (b["lat"], b["lng"])))
    return out
