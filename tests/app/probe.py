#!/usr/bin/env python3
"""Client du pilote d'essai de la fenêtre (skarvel-probe) : envoie un corps de fonction async
(ou « #save <chemin> », « #served ») lu en argument ou sur l'entrée standard, écrit la valeur JSON rendue.
Sortie 1 et message sur stderr quand la page répond une erreur.
  probe.py SOCKET 'return document.title'
  probe.py SOCKET - < script.js
  probe.py SOCKET --timeout 60 'return await quelqueChose()'
"""
import socket
import sys


def main(argv):
    timeout = 120.0
    args = argv[1:]
    if len(args) >= 3 and args[1] == "--timeout":
        timeout = float(args[2])
        args = [args[0]] + args[3:]
    if len(args) != 2:
        print(__doc__, file=sys.stderr)
        return 2
    path, body = args
    if body == "-":
        body = sys.stdin.read()
    s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    s.settimeout(timeout)
    s.connect(path)
    s.sendall(body.encode("utf-8"))
    s.shutdown(socket.SHUT_WR)
    chunks = []
    while True:
        data = s.recv(65536)
        if not data:
            break
        chunks.append(data)
    line = b"".join(chunks).decode("utf-8").rstrip("\n")
    if line.startswith("ok "):
        print(line[3:])
        return 0
    print(line[4:] if line.startswith("err ") else line, file=sys.stderr)
    return 1


if __name__ == "__main__":
    sys.exit(main(sys.argv))
