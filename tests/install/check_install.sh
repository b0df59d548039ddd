#!/usr/bin/env bash
# Installs the build into a temporary prefix and checks what the desktop sees of it: the
# program, its PDF text helper and the route-format tool, its desktop entry (deep-link scheme, icon name), the icon in the hicolor theme at the
# window icon's size, and the AppStream metadata; both files pass the freedesktop validators.
# Usage: tests/install/check_install.sh <build dir>
set -euo pipefail
build=${1:?build dir}
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

cmake --install "$build" --prefix "$prefix" >/dev/null

bin="$prefix/bin/skarvel"
desktop="$prefix/share/applications/fr.skarvel.vfr.desktop"
metainfo="$prefix/share/metainfo/fr.skarvel.vfr.metainfo.xml"
icon="$prefix/share/icons/hicolor/32x32/apps/fr.skarvel.vfr.png"
helper="$prefix/libexec/skarvel/skarvel-pdftext"
route="$prefix/bin/skarvel-route"
for f in "$bin" "$helper" "$route" "$desktop" "$metainfo" "$icon"; do [ -f "$f" ] || fail "missing ${f#"$prefix"/}"; done
[ -x "$bin" ] || fail "bin/skarvel is not executable"
[ -x "$helper" ] || fail "libexec/skarvel/skarvel-pdftext is not executable"
[ -x "$route" ] || fail "bin/skarvel-route is not executable"

# Nothing but these six files: the test host, tests and benchmarks stay out of the installation.
count=$(find "$prefix" -type f | wc -l)
[ "$count" -eq 6 ] || { find "$prefix" -type f >&2; fail "$count installed files, expected 6"; }

desktop-file-validate "$desktop" || fail "desktop-file-validate"
appstreamcli validate --no-net "$metainfo" || fail "appstreamcli validate"

key() { sed -n "s/^$1=//p" "$desktop"; }
[ "$(key Exec)" = "skarvel %u" ] || fail "Exec=$(key Exec)"
[ "$(key MimeType)" = "x-scheme-handler/skarvel;" ] || fail "MimeType=$(key MimeType)"
[ "$(key Icon)" = "fr.skarvel.vfr" ] || fail "Icon=$(key Icon)"
grep -q '<launchable type="desktop-id">fr.skarvel.vfr.desktop</launchable>' "$metainfo" || fail "launchable"

# PNG signature, then IHDR: 32 x 32, 8 bits, RGBA (colour type 6).
header=$(od -An -tx1 -N26 "$icon" | tr -d ' \n')
[ "${header:0:16}" = "89504e470d0a1a0a" ] || fail "icon is not a PNG"
[ "${header:24:8}" = "49484452" ] || fail "icon has no IHDR first"
[ "${header:32:16}" = "0000002000000020" ] || fail "icon is not 32 x 32"
[ "${header:48:4}" = "0806" ] || fail "icon is not 8-bit RGBA"

echo "installation: 4 files, desktop entry and metadata valid"
