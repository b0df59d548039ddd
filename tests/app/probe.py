#!/usr/bin/env python3
"""Client du pilote d'essai de la fenêtre (skarvel-probe) : envoie un corps de fonction async
(ou « #save <chemin> », « #served ») lu en argument ou sur l'entrée standard, écrit la valeur JSON rendue.
Sortie 1 et message sur stderr quand la page répond une erreur.
  probe.py SOCKET 'return document.title'
  probe.py SOCKET - < script.js
  probe.py SOCKET --timeout 60 'return await quelqueChose()'
  probe.py SOCKET --wait 30 'return document.querySelector("#x") !== null'
Avec --wait N, le corps est relancé tous les quarts de seconde pendant N secondes au plus, jusqu'à
une valeur ni false, null, 0 ni "" (écrite, sortie 0) ; une erreur de la page compte comme une
valeur fausse ; sortie 1 au bout des N secondes.
"""
import socket
import sys
import time

FALSY = {"", "false", "null", "0", '""'}


def ask(path, body, timeout):
    """(réussite, texte) de la réponse de la page à un corps."""
    s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    s.settimeout(timeout)
    try:
        s.connect(path)
        s.sendall(body.encode("utf-8"))
        s.shutdown(socket.SHUT_WR)
        chunks = []
        while True:
            data = s.recv(65536)
            if not data:
                break
            chunks.append(data)
    finally:
        s.close()
    line = b"".join(chunks).decode("utf-8").rstrip("\n")
    if line.startswith("ok "):
        return True, line[3:]
    return False, line[4:] if line.startswith("err ") else line


def wait(path, body, seconds, timeout):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        try:
            ok, text = ask(path, body, timeout)
        except OSError:
            ok, text = False, ""
        if ok and text not in FALSY:
            print(text)
            return 0
        time.sleep(0.25)
    return 1


def main(argv):
    timeout, wait_s = 120.0, None
    args = argv[1:]
    while len(args) >= 3 and args[1] in ("--timeout", "--wait"):
        if args[1] == "--timeout":
            timeout = float(args[2])
        else:
            wait_s = float(args[2])
        args = [args[0]] + args[3:]
    if len(args) != 2:
        print(__doc__, file=sys.stderr)
        return 2
    path, body = args
    if body == "-":
        body = sys.stdin.read()
    if wait_s is not None:
        return wait(path, body, wait_s, timeout)
    ok, text = ask(path, body, timeout)
    print(text, file=sys.stdout if ok else sys.stderr)
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main(sys.argv))
