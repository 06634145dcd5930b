#!/usr/bin/env bash
# Checks a service unit before any package installs it: `systemd-analyze verify` (every directive
# known and well-formed, not a warning) on a copy that runs /bin/true instead of the program and names no
# manual page, and `systemd-analyze security` (offline) at most MAX_EXPOSURE, so that hardening
# taken out shows. Skipped (77) where systemd-analyze is missing.
#   check-unit.sh UNIT MAX_EXPOSURE
set -euo pipefail
unit=$1 max=$2
command -v systemd-analyze >/dev/null || { echo "systemd-analyze is not installed"; exit 77; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
copy=$work/$(basename "$unit")
sed -E 's|^(ExecStart=)[^ ]+|\1/bin/true|; /^Documentation=/d' "$unit" > "$copy"
# verify ignores a directive it cannot parse with only a warning: any word from it fails.
said=$(systemd-analyze verify "$copy" 2>&1) || { echo "$said"; exit 1; }
[[ -z "$said" ]] || { echo "$said"; exit 1; }
exposure=$(systemd-analyze security --offline=true "$copy" 2>/dev/null |
           sed -n 's/.*Overall exposure level for [^:]*: \([0-9.]*\).*/\1/p')
[[ -n "$exposure" ]] || { echo "systemd-analyze security printed no exposure level"; exit 1; }
echo "$(basename "$unit"): verified, exposure $exposure (at most $max)"
awk -v e="$exposure" -v m="$max" 'BEGIN { exit !(e <= m) }'
