#!/usr/bin/env bash
# Runs a Windows program under Wine and exits with its exit code. CTest calls
# it for every test program of the Windows build (CMAKE_CROSSCOMPILING_EMULATOR).
#
#   wine-run.sh PROGRAM [ARGS...]   run one program
#   wine-run.sh --boot              set up and start the prefix in WINEPREFIX
#   wine-run.sh --shutdown          stop the prefix in WINEPREFIX
#
# With WINEPREFIX unset, PROGRAM runs in a fresh prefix in a temporary folder
# that is removed afterwards. A test run boots one prefix first and shares it
# (scripts/run-tests.sh, stage windows), since setting up a prefix takes
# seconds.
#
# Two Wine habits this works around:
# - An unhandled exception starts the debugger, after which the process may
#   report exit code 0; with winedbg switched off a crash is a failure.
# - The first program started in a new prefix starts the prefix's background
#   services, which inherit its output and keep it open; a caller reading
#   that output (CTest) then waits for them. Booting the prefix on its own,
#   with output sent to /dev/null, keeps test output free of them.
set -euo pipefail

# Debian installs the 64-bit loader outside PATH; the plain `wine` script
# finds it too but warns about the missing 32-bit loader on every start.
if command -v wine64 >/dev/null 2>&1; then
  wine=wine64
elif [ -x /usr/lib/wine/wine64 ]; then
  wine=/usr/lib/wine/wine64
else
  wine=wine
fi
# Errors of the loader (a missing DLL, a missing import) stay visible.
export WINEDEBUG="${WINEDEBUG:--all,err+module}"

boot() {
  wineserver -p
  WINEDLLOVERRIDES="mscoree,mshtml,winemenubuilder.exe=d" "$wine" wineboot --init \
    </dev/null >/dev/null 2>&1
}

shutdown() {
  wineserver -k 2>/dev/null || true
}

case "${1:-}" in
  --boot)
    : "${WINEPREFIX:?set WINEPREFIX to the prefix folder}"
    boot
    exit 0
    ;;
  --shutdown)
    : "${WINEPREFIX:?set WINEPREFIX to the prefix folder}"
    shutdown
    exit 0
    ;;
  '')
    echo "usage: $0 PROGRAM [ARGS...] | --boot | --shutdown" >&2
    exit 2
    ;;
esac

if [ -z "${WINEPREFIX:-}" ]; then
  WINEPREFIX="$(mktemp -d "${TMPDIR:-/tmp}/tmw-wine.XXXXXX")"
  export WINEPREFIX
  trap 'shutdown; rm -rf "$WINEPREFIX"' EXIT
  boot
fi

status=0
WINEDLLOVERRIDES="winedbg.exe=d${WINEDLLOVERRIDES:+;$WINEDLLOVERRIDES}" "$wine" "$@" || status=$?
exit "$status"
