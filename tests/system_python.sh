# Sourced by scripts/test and tests/app/run.sh. system_python DIR: the system's python3 (Debian's,
# installed by scripts/setup) first on PATH, through a link in DIR. The suites start python3
# thousands of times; a version manager's shim in front of it costs four to five times the
# interpreter's own start. The suites use the standard library only.
system_python() {
  [ -x /usr/bin/python3 ] || return 0
  mkdir -p "$1" && ln -sfn /usr/bin/python3 "$1/python3" || return 0
  case ":$PATH:" in *":$1:"*) ;; *) PATH="$1:$PATH"; export PATH ;; esac
}
