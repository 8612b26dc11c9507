#!/bin/sh
# Makes the Debian package twice, each from a clean clone of the committed
# source at a path of its own, and checks that the two are the same bytes.
# SOURCE_DATE_EPOCH is left unset, so the build takes it from the changelog.
set -eu
source=$1 cmake=$2 cpack=$3
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
unset SOURCE_DATE_EPOCH
commit=$(git -C "$source" rev-parse HEAD)
for clone in "$scratch/one/veko" "$scratch/the other/clone"; do
  git clone -q --no-checkout "$source" "$clone"
  git -C "$clone" checkout -q "$commit"
  "$cmake" -S "$clone" -B "$clone/build" >/dev/null
  "$cmake" --build "$clone/build" -j 4 >/dev/null
  (cd "$clone/build" && "$cpack" -G DEB >/dev/null)
done
first=$(echo "$scratch"/one/veko/build/veko_*.deb)
second=$(echo "$scratch"/the\ other/clone/build/veko_*.deb)
if ! cmp "$first" "$second"; then
  echo "two builds of commit $commit gave different packages" >&2
  exit 1
fi
