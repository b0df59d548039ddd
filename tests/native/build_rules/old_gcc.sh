#!/usr/bin/env bash
# Configuring with a GCC older than 13 stops with the compiler's name and what to use instead.
# Skipped (77) where no such GCC is installed.
set -u
src=$1
gxx=$(command -v g++ || true)
[ -n "$gxx" ] || exit 77
major=$("$gxx" -dumpversion | cut -d. -f1)
[ "$major" -lt 13 ] || exit 77
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
out=$(CXX=g++ CC=gcc cmake -S "$src" -B "$dir" -G Ninja 2>&1)
rc=$?
if [ $rc -eq 0 ]; then echo "configured with GCC $major"; exit 1; fi
grep -q "GCC $major.* miscompiles the coroutines" <<<"$out" || { echo "$out"; exit 1; }
grep -q "use clang" <<<"$out" || { echo "$out"; exit 1; }
[ ! -f "$dir/build.ninja" ] || { echo "a build was generated"; exit 1; }
echo "refused: GCC $major"
