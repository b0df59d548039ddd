#!/usr/bin/env python3
"""Contraste WCAG d'une zone d'une capture : le fond est la couleur la plus fréquente de la zone,
le texte le pixel le plus éloigné du fond en luminance ; écrit le rapport (1 à 21) avec deux
décimales, puis les deux couleurs.
   contrast.py <capture.png> <x> <y> <largeur> <hauteur>
La zone est lue par ImageMagick (convert … ppm:-), sans autre bibliothèque."""
import subprocess
import sys
from collections import Counter


def read_ppm(path, x, y, w, h):
    raw = subprocess.run(
        ["/usr/bin/convert", path, "-crop", f"{w}x{h}+{x}+{y}", "+repage", "-depth", "8", "ppm:-"],
        check=True, capture_output=True).stdout
    # En-tête P6 : quatre jetons séparés par des blancs, puis les octets.
    fields, pos = [], 0
    while len(fields) < 4:
        while raw[pos:pos + 1].isspace():
            pos += 1
        start = pos
        while not raw[pos:pos + 1].isspace():
            pos += 1
        fields.append(raw[start:pos])
    pos += 1
    width, height = int(fields[1]), int(fields[2])
    body = raw[pos:pos + width * height * 3]
    return [tuple(body[i:i + 3]) for i in range(0, len(body), 3)]


def channel(c):
    c = c / 255.0
    return c / 12.92 if c <= 0.04045 else ((c + 0.055) / 1.055) ** 2.4


def luminance(rgb):
    r, g, b = (channel(v) for v in rgb)
    return 0.2126 * r + 0.7152 * g + 0.0722 * b


def main():
    path, x, y, w, h = sys.argv[1], *map(int, sys.argv[2:6])
    pixels = read_ppm(path, x, y, w, h)
    if not pixels:
        print("0.00 - -")
        return 1
    background = Counter(pixels).most_common(1)[0][0]
    lb = luminance(background)
    text = max(pixels, key=lambda p: abs(luminance(p) - lb))
    lt = luminance(text)
    ratio = (max(lb, lt) + 0.05) / (min(lb, lt) + 0.05)
    hexa = lambda c: "#%02x%02x%02x" % c
    print(f"{ratio:.2f} {hexa(text)} {hexa(background)}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
