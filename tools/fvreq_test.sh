#!/usr/bin/env bash
# fvreq answers every line once, numbered by input line, and then exits.
set -euo pipefail
fvreq=$1
config=$(mktemp -d)
trap 'rm -rf "$config"' EXIT
out=$(printf '{}\n[]\n5\n{"action":"status"}\n' | XDG_CONFIG_HOME=$config timeout 20 "$fvreq")
[ "$(printf '%s\n' "$out" | wc -l)" -eq 4 ] || { echo "expected 4 replies, got: $out"; exit 1; }
grep -q $'^1\t{"error":"unknown_action","ok":false}$' <<<"$out"
grep -q $'^2\t{"error":"invalid_request","ok":false}$' <<<"$out"
grep -q $'^3\t{"error":"' <<<"$out"
line4=$(grep $'^4\t' <<<"$out" | cut -f2-)
keys=$(python3 -c 'import json,sys; d=json.loads(sys.argv[1]); assert d["ok"]; print(len(d["value"]))' "$line4")
[ "$keys" -eq 46 ] || { echo "status has $keys keys"; exit 1; }
# Standard output is the replies alone: GLib's debug and info lines, all of
# them asked for, go to standard error.
out=$(printf '{"action":"status"}\n{"action":"restore-session"}\n{"action":"update"}\n{"action":"area"}\n' |
  G_MESSAGES_DEBUG=all XDG_CONFIG_HOME=$config timeout 20 "$fvreq" 2>/dev/null)
python3 - "$out" <<'PY'
import json, sys
lines = sys.argv[1].split("\n")
assert sorted(int(l.split("\t", 1)[0]) for l in lines) == [1, 2, 3, 4], lines
for l in lines:
    assert json.loads(l.split("\t", 1)[1])["ok"] is True, l
PY
# No input at all: exits at once.
printf '' | timeout 10 "$fvreq"
echo "fvreq ok"
