#!/bin/sh
# dos/zip.sh ZIP FILE...: the release zip, the same bytes from every build of a commit:
# each file dated the last commit's time (UTC, as the zip's DOS dates hold no zone; a
# tree without git history takes 1 January 2026), no extra fields, in the order given.
set -eu
zip=$1
shift
here=$(dirname "$0")
date=$(TZ=UTC git -C "$here" log -1 --format=%cd --date=format-local:%Y%m%d%H%M.%S 2>/dev/null || true)
[ -n "$date" ] || date=202601010000.00
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
for f in "$@"; do
  cp "$f" "$work/"
  chmod 644 "$work/$(basename "$f")"
  TZ=UTC touch -t "$date" "$work/$(basename "$f")"
done
out=$(cd "$(dirname "$zip")" && pwd)/$(basename "$zip")
rm -f "$out"
names=
for f in "$@"; do names="$names $(basename "$f")"; done
# shellcheck disable=SC2086
(cd "$work" && TZ=UTC zip -q -X "$out" $names)
