#!/usr/bin/env bash
# Checks the include rule of src/: a folder includes only headers of its own
# folder and of lower layers (the order is in src/README.md). Prints every
# include that breaks the rule and fails; exits 0 when there is none.
#   scripts/check_layers.sh [path to src]
set -euo pipefail
SRC="${1:-$(cd "$(dirname "${BASH_SOURCE[0]}")/../src" && pwd)}"

# Layer of each folder, lowest first. Folders of one layer must not include
# each other. A new folder must be added here (the check fails on an unknown one).
layer_of() {
  case "$1" in
    resources) echo 0 ;;
    platform) echo 1 ;;
    kernel) echo 2 ;;
    kernel/device) echo 3 ;;
    kernel/recording) echo 4 ;;
    kernel/session) echo 5 ;;
    media) echo 6 ;;
    controls/core) echo 7 ;;
    login/core | viewer/core | config/core) echo 8 ;;
    controls) echo 9 ;;
    config) echo 10 ;;
    viewer | login) echo 11 ;;
    .) echo 12 ;;
    *) echo -1 ;;
  esac
}

bad=0
while IFS= read -r line; do
  file="${line%%:*}"
  rel="${file#"$SRC"/}"
  header="$(sed -E 's/.*#include "([^"]+)".*/\1/' <<<"$line")"
  [[ "$header" == */* ]] || continue  # a header beside the file
  from="$(dirname "$rel")"
  to="$(dirname "$header")"
  [ "$from" = "$to" ] && continue
  lf="$(layer_of "$from")"
  lt="$(layer_of "$to")"
  if [ "$lf" -lt 0 ]; then
    echo "$rel: folder '$from' has no layer (add it to scripts/check_layers.sh and src/README.md)"
    bad=1
    continue
  fi
  [ "$lt" -lt 0 ] && continue  # not one of ours (a generated or outside header)
  if [ "$lt" -ge "$lf" ]; then
    echo "$rel includes $header: '$to' is not below '$from'"
    bad=1
  fi
done < <(grep -rn --include='*.h' --include='*.cpp' -E '^[[:space:]]*#[[:space:]]*include[[:space:]]*"' "$SRC")

if [ "$bad" != 0 ]; then
  echo "include rule broken (layer order in src/README.md)" >&2
  exit 1
fi
echo "include rule holds"
