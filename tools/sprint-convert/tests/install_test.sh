#!/usr/bin/env bash
# install_test.sh: the installed program finds the installed library.
#
#   install_test.sh BUILD-DIR BINDIR LIBDIR EXAMPLES-DIR
#
# Installs the components Runtime (the library) and Tools (the program)
# into a scratch prefix, then runs PREFIX/BINDIR/sprint-convert on the
# sample letter with no VS_SPT_FILTER: it must load PREFIX/LIBDIR's library
# and give the golden text.
set -u
build=$1
bindir=$2
libdir=$3
examples=$4
prefix=$(realpath "$(mktemp -d)")
trap 'rm -rf "$prefix"' EXIT

for component in Runtime Tools; do
    cmake --install "$build" --prefix "$prefix" --component $component >/dev/null || {
        echo "cmake --install --component $component failed"
        exit 1
    }
done
program=$prefix/$bindir/sprint-convert
[ -x "$program" ] || { echo "not installed: $program"; exit 1; }
version=$(env -u VS_SPT_FILTER "$program" --version | grep '^filter:')
case $version in
    "filter: $prefix/$libdir/libvs_spt.so"*) ;;
    *) echo "the installed program did not find the installed library: $version"; exit 1 ;;
esac
if ! env -u VS_SPT_FILTER "$program" "$examples/letter.spt" | cmp -s - "$examples/golden/letter.txt"; then
    echo "the installed program gives another text"
    exit 1
fi
echo "1 passed, 0 failed"
