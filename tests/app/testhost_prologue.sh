# Début commun des captures qui préparent leurs données avec le banc d'essai : le programme et le
# banc sont là, l'espace réseau isolé est possible, puis relance sous Xvfb. À sourcer depuis la
# racine du dépôt, NAME posé, avec les arguments du script : . tests/app/testhost_prologue.sh "$@"
BUILD="${1:-build}"
BIN="${SKARVEL_BIN:-$BUILD/skarvel}"
export SKARVEL_TESTHOST="${SKARVEL_TESTHOST:-$(cd "$(dirname "$BIN")" && pwd)/skarvel-testhost}"
if [ ! -x "$BIN" ] || [ ! -x "$SKARVEL_TESTHOST" ]; then
  echo "$NAME: binaire introuvable: $BIN ou $SKARVEL_TESTHOST"
  echo "$NAME: 0 passed, 1 failed"
  exit 1
fi
if ! unshare -rn true 2>/dev/null; then
  echo "$NAME: espace réseau isolé indisponible (unshare -rn)"
  echo "$NAME: 0 passed, 1 failed"
  exit 1
fi

if [ -z "${SKARVEL_IN_XVFB:-}" ] && [ -z "${SKARVEL_APP_TESTS_INNER:-}" ]; then
  exec xvfb-run -a -s "-screen 0 1600x1000x24" env SKARVEL_IN_XVFB=1 "$0" "$@"
fi
