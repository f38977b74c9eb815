#!/usr/bin/env bash
# Runs a command inside a private D-Bus session with an unlocked GNOME keyring, so that the
# Secret Service is there for the tests, without touching the user's own keyring.
set -euo pipefail
if [ "${MORVELL_IN_TEST_SESSION:-}" = 1 ]; then
  exec "$@"
fi
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
mkdir -p "$home/.local/share/keyrings" "$home/.cache" "$home/.config"
export MORVELL_IN_TEST_SESSION=1 MORVELL_TEST_HOME="$home"
exec dbus-run-session -- bash -c '
  export HOME="$MORVELL_TEST_HOME" XDG_DATA_HOME="$MORVELL_TEST_HOME/.local/share" XDG_CONFIG_HOME="$MORVELL_TEST_HOME/.config"
  eval "$(printf testpass | gnome-keyring-daemon --unlock --components=secrets)" >/dev/null
  export GNOME_KEYRING_CONTROL SSH_AUTH_SOCK
  "$@"' bash "$@"
