#!/usr/bin/env bash
# Le programme réel sous des voisins hostiles, à la limite de 1 024 descripteurs du bureau : un
# autre processus local ouvre 1 100 connexions au serveur local, les unes sans rien envoyer, les
# autres avec un en-tête d'envoi valide de POST /pdf-staging puis un octet du corps toutes les
# 8 s, les dernières en demandant un gros fichier de données lu un octet toutes les 12 s. Tout du
# long, la page obtient ses réponses du serveur local et un réglage écrit en base est relu (ni
# descripteurs épuisés, ni « unable to open database file ») ; les connexions lentes sont fermées.
# Avant eux, la page lit les refus du serveur local (panne du serveur des polices, requête 400).
#   tests/app/idle_connections.sh [BUILD_DIR]
set -euo pipefail
cd "$(dirname "$0")/../.."
BIN="${SKARVEL_BIN:-${1:-build}/skarvel}"
if [ -z "${SKARVEL_IN_XVFB:-}" ] && [ -z "${SKARVEL_APP_TESTS_INNER:-}" ]; then
  exec xvfb-run -a -s "-screen 0 1600x1000x24" env SKARVEL_IN_XVFB=1 "$0" "$@"
fi
NAME=idle_connections
# shellcheck source=tests/app/session.sh
. tests/app/session.sh
# shellcheck source=tests/app/probe.sh
. tests/app/probe.sh
probe_small_window

# Un gros fichier de données (bien plus que les tampons des sockets) et un petit, servis par le
# serveur local.
datadir="$XDG_DATA_HOME/fr.skarvel.vfr/data"
mkdir -p "$datadir"
chmod 700 "$XDG_DATA_HOME/fr.skarvel.vfr"
python3 -c "import sys; sys.stdout.write((' ' * 1023 + '\\n') * 4096)" >"$datadir/big.geojson"
echo '{"type":"FeatureCollection","features":[]}' >"$datadir/small.geojson"

probe_start
# Les refus du serveur local se lisent dans la page : une police que le serveur des polices
# (injoignable ici) ne peut fournir, une demande mal formée.
refusals=$(probe_eval "const read = async (path) => { const r = await fetch('http://127.0.0.1:14300' + path);
    return r.status + ' ' + await r.text(); };
  try { return [await read('/oaci-fonts/Noto%20Sans%20Italic/8192-8447.pbf'),
                await read('/oaci-fonts/Noto%20Sans%20Regular/0-255')].join(' | '); }
  catch (e) { return 'illisible : ' + e; }" || true)
check "la page lit les refus du serveur local ($refusals)" bash -c "[[ '$refusals' == '\"502 police Noto Sans Italic 8192-8447: serveur des polices injoignable | 400 extension .pbf requise\"' ]]"

# La limite du bureau, posée au programme en marche (il ne peut plus la relever).
prlimit --pid "$pid" --nofile=1024:1024

# Le voisin, dans l'espace réseau du programme ; il rouvre chaque connexion que le serveur ferme,
# jusqu'à la fin. Il écrit le nombre de connexions tenues, puis le nombre de fermetures subies.
cat > "$work/neighbour.py" <<'PY'
import resource, select, socket, sys, time
soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))
HOST = "Host: 127.0.0.1:14300\r\nOrigin: skarvel-app://localhost\r\n"
HEAD = {
    "idle": b"",
    "body": ("POST /pdf-staging HTTP/1.1\r\n" + HOST +
             "Content-Type: application/pdf\r\nContent-Length: 1000000\r\n\r\n%PDF-").encode(),
    "reader": ("GET /oaci-data/big.geojson HTTP/1.1\r\n" + HOST + "\r\n").encode(),
}
PERIOD = {"idle": None, "body": 8, "reader": 12}
def open_one(kind):
    try:
        s = socket.socket()
        if kind == "reader":
            s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
        s.settimeout(5)
        s.connect(("127.0.0.1", 14300))
        s.sendall(HEAD[kind])
        s.setblocking(False)
        return [s, kind, time.monotonic() + (PERIOD[kind] or 0)]
    except OSError:
        return None
conns = [open_one(k) for k in ["idle", "body", "reader"] * 367]
print(sum(1 for c in conns if c), flush=True)
closed = 0
end = time.monotonic() + float(sys.argv[1])
while time.monotonic() < end:
    now = time.monotonic()
    for i, c in enumerate(conns):
        if c is None:
            conns[i] = open_one(["idle", "body", "reader"][i % 3])
            continue
        s, kind, due = c
        alive = True
        try:
            if kind == "reader":
                if now >= due:
                    c[2] = now + PERIOD[kind]
                    alive = len(s.recv(1)) == 1
            else:
                ready = select.poll()
                ready.register(s, select.POLLIN)
                if ready.poll(0):
                    alive = False  # une réponse ou la fin : le serveur a renoncé
                elif kind == "body" and now >= due:
                    c[2] = now + PERIOD[kind]
                    s.send(b"0")
        except BlockingIOError:
            pass
        except OSError:
            alive = False
        if not alive:
            s.close()
            closed += 1
            conns[i] = open_one(kind)
    time.sleep(0.2)
print(closed, flush=True)
PY
nsenter --preserve-credentials -U -n -t "$pid" python3 "$work/neighbour.py" 30 >"$work/neighbour.out" 2>&1 &
neighbour=$!
deadline=$((SECONDS + 90))
while [ ! -s "$work/neighbour.out" ] && [ "$SECONDS" -lt "$deadline" ]; do sleep 0.2; done
check "le voisin tient ses connexions ($(head -1 "$work/neighbour.out"))" \
  bash -c "[ \"\$(head -1 '$work/neighbour.out')\" -ge 1000 ] 2>/dev/null"

# Tout du long : un fichier du serveur local et un réglage écrit puis relu, chacun en moins de 3 s.
round_js="const within = (p) => Promise.race([p, new Promise((_, no) => setTimeout(() => no('sans réponse en 3 s'), 3000))]);
  try {
    const r = await within(fetch('http://127.0.0.1:14300/oaci-data/small.geojson'));
    const text = await within(r.text());
    if (!text.includes('FeatureCollection')) return 'page : HTTP ' + r.status + ' ' + text;
    const api = window.__SKARVEL__;
    const value = 'tenu-' + Date.now();
    await within(api.invoke('db_put_setting', { key: 'essai.voisin', value }));
    const all = await within(api.invoke('db_get_settings', {}));
    return JSON.stringify(all).includes(value) ? 'ok' : 'réglage non relu';
  } catch (e) { return 'erreur ' + e; }"
rounds_ok=0
rounds_said=""
for round in 1 2 3 4 5; do
  sleep 4
  said=$(probe_eval "$round_js" 2>&1 || true)
  if [ "$said" = '"ok"' ]; then rounds_ok=$((rounds_ok + 1)); else rounds_said="$rounds_said [$round] $said"; fi
done
check "la page obtient ses réponses et relit son réglage à chaque tour ($rounds_ok/5$rounds_said)" \
  test "$rounds_ok" -eq 5

answer=$(probe_wait 30 "try { const r = await fetch('http://127.0.0.1:14300/pdf-staging', { method: 'POST', body: 'x' });
    return 'HTTP ' + r.status; } catch (e) { return 'erreur ' + e; }" || true)
check "la page obtient une réponse du serveur local ($answer)" bash -c "[[ '$answer' == '\"HTTP '[1-5]* ]]"
check "un réglage écrit en base est relu" \
  probe_quiet_wait 30 "const api = window.__SKARVEL__;
    await api.invoke('db_put_setting', { key: 'essai.voisin', value: 'tenu' });
    const all = await api.invoke('db_get_settings', {});
    return JSON.stringify(all).includes('tenu')"
probe_shot "$art/idle_connections.png"
check "la carte reste affichée" test -s "$art/idle_connections.png"
check "aucune erreur d'ouverture de la base" bash -c "! grep -q 'unable to open database file' '$art/skarvel.log'"

wait "$neighbour" 2>/dev/null || true
check "le serveur ferme les connexions lentes ($(sed -n 2p "$work/neighbour.out") fermetures)" \
  bash -c "[ \"\$(sed -n 2p '$work/neighbour.out')\" -gt 0 ] 2>/dev/null"
probe_stop
finish
