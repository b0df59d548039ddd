#!/usr/bin/env python3
"""The test host writes one navigation in a loop and is killed with SIGKILL at 20 random
moments. After each kill the database passes SQLite's integrity check and holds at least the
last version whose write was answered; the next start opens it and answers that version.
Usage: kill_during_writes.py <path to skarvel-testhost>"""
import http.client
import json
import os
import random
import re
import shutil
import signal
import sqlite3
import subprocess
import sys
import tempfile
import threading
import time

ROUNDS = 20
HOST = sys.argv[1]
rng = random.Random(int(os.environ.get("SKARVEL_KILL_SEED", str(time.time_ns()))))


def navigation(version):
    # About 20 KB, like a real route with its points and legs.
    points = [{"id": f"pt-{i}", "lat": 43.5 + i * 0.0123, "lng": 1.25 + i * 0.0098, "name": f"Point {i}"}
              for i in range(150)]
    return {"id": "nav-crash", "name": "Toulouse - Rodez", "version": version, "route": {"points": points}}


def start(env):
    proc = subprocess.Popen([HOST, "--port", "0", "--server-port", "0"], env=env,
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    line = proc.stdout.readline()
    m = re.match(r"testhost ready on http://127\.0\.0\.1:(\d+)", line)
    if not m:
        proc.kill()
        raise SystemExit(f"testhost not ready: {line!r} {proc.stderr.read()}")
    return proc, int(m.group(1))


def ipc(conn, command, args):
    body = json.dumps(args)
    conn.request("POST", f"/__ipc/{command}", body, {"Content-Type": "application/json"})
    return json.loads(conn.getresponse().read())


def stored_version(db_file):
    c = sqlite3.connect(db_file)
    try:
        check = c.execute("PRAGMA integrity_check").fetchall()
        row = c.execute("SELECT data_json FROM navigations WHERE id = 'nav-crash'").fetchone()
    finally:
        c.close()
    return check, (json.loads(row[0])["version"] if row else None)


def main():
    # On tmpfs when there is one: a killed process loses nothing that reached the kernel, so
    # the disk's own flush speed is not what this test is about.
    tmp = tempfile.mkdtemp(prefix="skarvel-kill-", dir="/dev/shm" if os.path.isdir("/dev/shm") else None)
    try:
        os.mkdir(os.path.join(tmp, "run"), 0o700)
        env = dict(os.environ, XDG_DATA_HOME=f"{tmp}/data", XDG_CACHE_HOME=f"{tmp}/cache",
                   XDG_CONFIG_HOME=f"{tmp}/config", XDG_RUNTIME_DIR=f"{tmp}/run")
        db_file = f"{tmp}/data/fr.skarvel.vfr/skarvel.sqlite"
        answered = 0  # last version whose write was answered
        sent = 0
        failures = []
        for rnd in range(ROUNDS):
            proc, port = start(env)
            conn = http.client.HTTPConnection("127.0.0.1", port, timeout=60)
            if answered:
                got = ipc(conn, "db_get_navigations", {})
                versions = [n.get("version") for n in got.get("ok", [])]
                if not versions or versions[0] < answered:
                    failures.append(f"round {rnd}: after restart {got.get('err', versions)}, answered {answered}")
            # The kill lands at a random moment after the round's first answered write, so
            # that a slow start on a busy machine never leaves a round without writes.
            delay = rng.uniform(0.02, 0.5)
            killer = threading.Timer(delay, lambda: proc.send_signal(signal.SIGKILL))
            try:
                while proc.poll() is None:
                    sent += 1
                    # Mostly the single upsert, sometimes the whole-list replacement.
                    if sent % 5 == 0:
                        answer = ipc(conn, "db_put_navigations", {"navs": [navigation(sent)]})
                    else:
                        answer = ipc(conn, "db_put_navigation", {"nav": navigation(sent)})
                    if answer != {"ok": None}:
                        failures.append(f"round {rnd}: write {sent} answered {answer}")
                        break
                    answered = sent
                    if not killer.is_alive() and not killer.finished.is_set():
                        killer.start()
            except (OSError, http.client.HTTPException, ValueError):
                pass  # the kill cut the exchange: that write was never answered
            if killer.is_alive() or killer.finished.is_set():
                killer.join()
            else:  # no write answered (a failure noted above): end the round
                proc.kill()
            proc.wait()
            conn.close()
            check, version = stored_version(db_file)
            if check != [("ok",)]:
                failures.append(f"round {rnd}: integrity_check {check}")
            if answered and (version is None or version < answered or version > sent):
                failures.append(f"round {rnd}: stored version {version}, answered {answered}, sent {sent}")
            print(f"round {rnd:2}: killed after {delay * 1000:.0f} ms, answered {answered}, stored {version}")
        if answered < ROUNDS:
            failures.append(f"only {answered} writes answered in {ROUNDS} rounds")
        for f in failures:
            print("FAIL", f)
        return 1 if failures else 0
    finally:
        shutil.rmtree(tmp, ignore_errors=True)


sys.exit(main())
