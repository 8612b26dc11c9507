#!/bin/sh
# Installs the build into a scratch prefix and checks that exactly the
# programs, the manual page under both names, the README and the sample
# tagline file are installed.
set -eu
cmake=$1 build=$2
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
"$cmake" --install "$build" --prefix "$scratch/usr" >/dev/null
cd "$scratch/usr"
find . ! -type d | sort >"$scratch/installed"
diff - "$scratch/installed" <<'END'
./bin/veko
./bin/veko286
./share/doc/veko/README.md
./share/doc/veko/taglines.mr
./share/man/man1/veko.1
./share/man/man1/veko286.1
END
test "$(readlink share/man/man1/veko286.1)" = veko.1
test -x bin/veko && test -x bin/veko286
