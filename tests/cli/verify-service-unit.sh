#!/bin/sh
# The recorder's systemd unit as the package installs it passes `systemd-analyze verify` without
# a single complaint. No systemd runs here: the unit is checked in a root of its own that holds
# it, the program it starts and the system's targets.
# Usage: verify-service-unit.sh PACKAGING_DIR KELVARA_CLI
set -eu
packaging=$1
cli=$2
if ! command -v systemd-analyze >/dev/null 2>&1; then
    echo "systemd-analyze is missing (scripts/setup installs the package systemd)" >&2
    exit 1
fi
root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
mkdir -p "$root/usr/lib/systemd/system" "$root/usr/bin" "$root/etc/kelvara"
cp /usr/lib/systemd/system/*.target "$root/usr/lib/systemd/system/"
cp "$packaging/kelvara-record@.service" "$root/usr/lib/systemd/system/"
cp "$packaging/record.conf" "$root/etc/kelvara/"
cp "$cli" "$root/usr/bin/kelvara-cli"
report=$(systemd-analyze verify --man=no --root="$root" kelvara-record@door-1.service 2>&1) || {
    printf '%s\n' "$report" >&2
    exit 1
}
if [ -n "$report" ]; then
    printf 'systemd-analyze verify complains:\n%s\n' "$report" >&2
    exit 1
fi
# The settings file only sets the variables the unit reads.
unknown=$(grep -E '^[A-Z_]+=' "$packaging/record.conf" | cut -d= -f1 | grep -vxE 'KELVARA_RECORD_(DIR|INTERVAL|OPTIONS)' || true)
if [ -n "$unknown" ]; then
    echo "record.conf sets variables the unit does not read: $unknown" >&2
    exit 1
fi
echo "kelvara-record@.service: systemd-analyze verify passed"
