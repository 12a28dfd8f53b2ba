#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# install_test.sh: the installed programs find the installed libraries,
# also once the installed tree is moved.
#
#   install_test.sh BUILD-DIR BINDIR LIBDIR MANDIR COMPLETIONS-DIR EXAMPLES-DIR
#
# Installs the components Runtime (the filter) and Tools (the programs, the
# host library they link, their manual pages and their bash completions)
# into a scratch prefix and checks what landed: the host library by the
# name the programs need, without a link name, and the programs' run-time
# search path relative to $ORIGIN.  Then moves the whole tree elsewhere
# and runs PREFIX/BINDIR/sprint-convert on the sample letter with no
# VS_SPT_FILTER: it must load the moved libraries and give the golden
# text.  Last, a copy of the program alone, with nothing beside it: with
# the library folder in LD_LIBRARY_PATH it finds both libraries there (the
# filter by its SONAME); with the host library alone there it says where
# it looked for the filter; with nothing there it does not start, and the
# loader's message names the host library.
set -u
# shellcheck source=check.sh
source "$(dirname "${BASH_SOURCE[0]}")/check.sh"
build=$1
bindir=$2
libdir=$3
mandir=$4
completions=$5
examples=$6
scratch=$(realpath "$(mktemp -d)")
trap 'rm -rf "$scratch"' EXIT
prefix=$scratch/prefix


for component in Runtime Tools; do
    cmake --install "$build" --prefix "$prefix" --component $component >/dev/null || {
        echo "cmake --install --component $component failed"
        exit 1
    }
done
program=$prefix/$bindir/sprint-convert
[ -x "$program" ] || { echo "not installed: $program"; exit 1; }
check "the manual page is installed" [ -s "$prefix/$mandir/man1/sprint-convert.1" ]
check "the bash completion is installed" grep -q 'complete -F _sprint_convert sprint-convert' \
    "$prefix/$completions/sprint-convert"
# sprint-view, where the build has it, comes with the same.
if [ -x "$prefix/$bindir/sprint-view" ]; then
    check "sprint-view's manual page is installed" [ -s "$prefix/$mandir/man1/sprint-view.1" ]
    check "sprint-view's bash completion is installed" grep -q 'complete -F _sprint_view sprint-view' \
        "$prefix/$completions/sprint-view"
fi
lib_from_bin=$(realpath -m --relative-to="/$bindir" "/$libdir")
# The host library: the name the program needs (its SONAME, with the
# project's full version) is the file installed; no link name.
host_lib=$(find "$prefix/$libdir" -maxdepth 1 -name 'libvs_spt_host.so.*' -type f -printf '%f\n')
check "one host library is installed in the library folder (found: ${host_lib:-none})" \
    [ "$(grep -c . <<<"$host_lib")" = 1 ]
check "the host library has no link name" [ ! -e "$prefix/$libdir/libvs_spt_host.so" ]
for name in sprint-convert sprint-view; do
    [ -x "$prefix/$bindir/$name" ] || continue
    if command -v readelf >/dev/null; then
        runpath=$(readelf -d "$prefix/$bindir/$name" | sed -n 's/.*(RUNPATH).*\[\(.*\)\]/\1/p')
        check "$name's RUNPATH is \$ORIGIN/$lib_from_bin (not $runpath)" \
            [ "$runpath" = "\$ORIGIN/$lib_from_bin" ]
        check "$name needs the installed host library $host_lib" \
            grep -qF "Shared library: [$host_lib]" <(readelf -d "$prefix/$bindir/$name")
    fi
done

# finds_library PROGRAM LIBDIR WHAT: --version names LIBDIR's library and
# the letter converts to its golden text.
finds_library() {
    local version
    version=$(env -u VS_SPT_FILTER "$1" --version | grep '^filter:')
    case $version in
        "filter: $2/libvs_spt.so"*) ;;
        *) echo "  $3: $version"; return 1 ;;
    esac
    env -u VS_SPT_FILTER "$1" "$examples/letter.spt" | cmp -s - "$examples/golden/letter.txt"
}
check "the installed program loads the installed library" finds_library "$program" "$prefix/$libdir" installed

moved=$scratch/moved/elsewhere
mkdir -p "$scratch/moved"
mv "$prefix" "$moved"
check "the moved program loads the moved library" \
    finds_library "$moved/$bindir/sprint-convert" "$moved/$libdir" moved
if [ -x "$moved/$bindir/sprint-view" ]; then
    check "the moved sprint-view starts" \
        bash -c '"$1" --version | grep -q "^sprint-view "' _ "$moved/$bindir/sprint-view"
fi

mkdir "$scratch/alone" "$scratch/host-only"
cp "$moved/$bindir/sprint-convert" "$scratch/alone/"
LD_LIBRARY_PATH=$moved/$libdir check "the program alone finds both libraries in the library path" \
    finds_library "$scratch/alone/sprint-convert" "$moved/$libdir" alone
cp "$moved/$libdir/$host_lib" "$scratch/host-only/"
env -u VS_SPT_FILTER LD_LIBRARY_PATH="$scratch/host-only" "$scratch/alone/sprint-convert" \
    "$examples/letter.spt" >/dev/null 2>"$scratch/err"
check "without the filter anywhere the message says where it looked" \
    grep -q "not found beside the program, in the build tree, in the library folder or in the library path" "$scratch/err"
# fails_at_start: the copy alone, with no library in the path, does not
# start: the loader's status 127, nothing written, and a message that
# names the missing host library.
fails_at_start() {
    local status=0
    env -u VS_SPT_FILTER LD_LIBRARY_PATH= "$scratch/alone/sprint-convert" "$examples/letter.spt" \
        >"$scratch/out" 2>"$scratch/err" || status=$?
    [ "$status" = 127 ] && [ ! -s "$scratch/out" ] && grep -qF "$host_lib" "$scratch/err" || {
        echo "  status $status, message: $(cat "$scratch/err")"
        return 1
    }
}
check "without the host library the program fails at start naming it" fails_at_start

finish
