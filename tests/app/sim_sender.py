# Émetteur du simulateur des essais : lit sa consigne (départ, route, vitesse, altitude, instant de
# départ t0 sur l'horloge du vol) et envoie deux positions par seconde du vol le long du grand
# cercle (sphère de 3 440,065 NM) au récepteur XGPS du programme (127.0.0.1:49002) ; l'instant de
# la première position envoyée pour chaque consigne va dans <consigne.json>.sent.
#   python3 tests/app/sim_sender.py <consigne.json> <B> <RATE>
# Horloge du vol : B + (t − B) × RATE (RATE 1 : le temps réel).
import json, math, os, socket, sys, time

R = 3440.065
B, RATE = float(sys.argv[2]), float(sys.argv[3])


def dest(lat, lon, crs, d):
    p1, l1, b, dl = math.radians(lat), math.radians(lon), math.radians(crs), d / R
    p2 = math.asin(math.sin(p1) * math.cos(dl) + math.cos(p1) * math.sin(dl) * math.cos(b))
    l2 = l1 + math.atan2(math.sin(b) * math.sin(dl) * math.cos(p1), math.cos(dl) - math.sin(p1) * math.sin(p2))
    # route au point atteint : relèvement inverse depuis ce point, retourné
    y = math.sin(l1 - l2) * math.cos(p1)
    x = math.cos(p2) * math.sin(p1) - math.sin(p2) * math.cos(p1) * math.cos(l1 - l2)
    return math.degrees(p2), math.degrees(l2), (math.degrees(math.atan2(y, x)) + 180) % 360


s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
last_t0 = None
while True:
    try:
        c = json.load(open(sys.argv[1]))
    except Exception:
        time.sleep(0.1)
        continue
    if c.get("pause"):
        time.sleep(0.1)
        continue
    d = c["speed"] * (B + (time.time() - B) * RATE - c["t0"]) / 1852
    lat, lon, trk = dest(c["lat"], c["lon"], c["track"], max(0.0, d))
    s.sendto(("XGPSEssai,%.6f,%.6f,%.1f,%.2f,%.3f\r\n" % (lon, lat, c["alt"], trk, c["speed"])).encode(), ("127.0.0.1", 49002))
    if c["t0"] != last_t0:
        # instant (temps réel) de la première position envoyée pour cette consigne
        last_t0 = c["t0"]
        with open(sys.argv[1] + ".sent.tmp", "w") as f:
            f.write("%.3f" % time.time())
        os.replace(sys.argv[1] + ".sent.tmp", sys.argv[1] + ".sent")
    time.sleep(0.5 / RATE)
