#!/usr/bin/env bash
# Checks the include rule of src/: a folder includes only headers of its own
# folder and of lower layers (the order is in src/README.md). Prints every
# include that breaks the rule and fails; exits 0 when there is none.
#   scripts/check_layers.sh [path to src]
set -euo pipefail
SRC="${1:-$(cd "$(dirname "${BASH_SOURCE[0]}")/../src" && pwd)}"

# Layer of each folder, lowest first. Folders of one layer must not include
# each other. A new folder must be added here (the check fails on an unknown one).
# Sets LAYER (no subshell: with many includes and a loaded machine, a
# program started per line takes minutes).
layer_of() {
  case "$1" in
    resources) LAYER=0 ;;
    platform) LAYER=1 ;;
    kernel) LAYER=2 ;;
    kernel/device) LAYER=3 ;;
    kernel/recording) LAYER=4 ;;
    kernel/session) LAYER=5 ;;
    media) LAYER=6 ;;
    controls/core) LAYER=7 ;;
    login/core | viewer/core | config/core) LAYER=8 ;;
    controls) LAYER=9 ;;
    config) LAYER=10 ;;
    viewer | login) LAYER=11 ;;
    .) LAYER=12 ;;
    *) LAYER=-1 ;;
  esac
}

bad=0
while IFS= read -r line; do
  file="${line%%:*}"
  rel="${file#"$SRC"/}"
  [[ "$line" =~ \#[[:space:]]*include[[:space:]]*\"([^\"]+)\" ]] || continue
  header="${BASH_REMATCH[1]}"
  [[ "$header" == */* ]] || continue  # a header beside the file
  if [[ "$rel" == */* ]]; then from="${rel%/*}"; else from=.; fi
  to="${header%/*}"
  [ "$from" = "$to" ] && continue
  layer_of "$from"
  lf=$LAYER
  layer_of "$to"
  lt=$LAYER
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
