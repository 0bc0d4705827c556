#!/usr/bin/env bash
# fvreq answers every line once, numbered by input line, and then exits.
set -euo pipefail
fvreq=$1
out=$(printf '{}\n[]\n5\n{"action":"status"}\n' | XDG_CONFIG_HOME=$(mktemp -d) timeout 20 "$fvreq")
[ "$(printf '%s\n' "$out" | wc -l)" -eq 4 ] || { echo "expected 4 replies, got: $out"; exit 1; }
grep -q $'^1\t{"error":"unknown_action","ok":false}$' <<<"$out"
grep -q $'^2\t{"error":"invalid_request","ok":false}$' <<<"$out"
grep -q $'^3\t{"error":"' <<<"$out"
line4=$(grep $'^4\t' <<<"$out" | cut -f2-)
keys=$(python3 -c 'import json,sys; d=json.loads(sys.argv[1]); assert d["ok"]; print(len(d["value"]))' "$line4")
[ "$keys" -eq 46 ] || { echo "status has $keys keys"; exit 1; }
# No input at all: exits at once.
printf '' | timeout 10 "$fvreq"
echo "fvreq ok"
