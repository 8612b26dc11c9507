#!/bin/sh
# Makes the Debian package, checks what it installs, runs the installed veko
# on a copy of the sample tagline file and has lintian check the package;
# when the build is "hardened", lintian must not find a hardening flag
# missing either.
set -eu
cpack=$1 build=$2 sample=$3 hardened=$4
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
"$cpack" -G DEB --config "$build/CPackConfig.cmake" -B "$scratch" >/dev/null
deb=$(echo "$scratch"/veko_*.deb)
dpkg-deb -x "$deb" "$scratch/root"

cd "$scratch/root"
find . ! -type d | sort >"$scratch/installed"
diff - "$scratch/installed" <<'END'
./usr/bin/veko
./usr/bin/veko286
./usr/share/doc/veko/README.md
./usr/share/doc/veko/changelog.gz
./usr/share/doc/veko/copyright
./usr/share/doc/veko/taglines.mr
./usr/share/man/man1/veko.1.gz
./usr/share/man/man1/veko286.1.gz
END

mkdir "$scratch/run"
cp "$sample" "$scratch/run/taglines.mr"
cd "$scratch/run"
status=0
"$scratch/root/usr/bin/veko" >/dev/null || status=$?
if [ "$status" != 0 ]; then
  echo "the installed veko ended with status $status" >&2
  exit 1
fi
# Rewritten: as many lines as before, one of them now branded.
if cmp -s "$sample" taglines.mr ||
   [ "$(wc -l <taglines.mr)" != "$(wc -l <"$sample")" ] ||
   [ "$(grep -c "$(printf '\376 VEKO v')" taglines.mr)" != 1 ]; then
  echo "the installed veko did not rewrite the tagline file" >&2
  exit 1
fi

lintian --fail-on error,warning "$deb"
if [ "$hardened" = hardened ] && lintian -I "$deb" | grep hardening; then
  echo "lintian finds the package's programs not hardened" >&2
  exit 1
fi
