#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# install_test.sh: the installed program finds the installed library, also
# once the installed tree is moved.
#
#   install_test.sh BUILD-DIR BINDIR LIBDIR MANDIR COMPLETIONS-DIR EXAMPLES-DIR
#
# Installs the components Runtime (the library) and Tools (the programs,
# their manual pages and their bash completions) into a scratch prefix and checks
# what landed: the program's run-time search path is relative to $ORIGIN.
# Then moves the whole tree elsewhere and runs PREFIX/BINDIR/sprint-convert
# on the sample letter with no VS_SPT_FILTER: it must load the moved
# library and give the golden text.  Last, a copy of the program alone,
# with nothing beside it, finds the library by its SONAME through
# LD_LIBRARY_PATH.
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
if command -v readelf >/dev/null; then
    runpath=$(readelf -d "$program" | sed -n 's/.*(RUNPATH).*\[\(.*\)\]/\1/p')
    check "the program's RUNPATH is \$ORIGIN/$lib_from_bin (not $runpath)" \
        [ "$runpath" = "\$ORIGIN/$lib_from_bin" ]
fi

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

mkdir "$scratch/alone"
cp "$moved/$bindir/sprint-convert" "$scratch/alone/"
LD_LIBRARY_PATH=$moved/$libdir check "the program alone finds the library by its SONAME in the library path" \
    finds_library "$scratch/alone/sprint-convert" "$moved/$libdir" alone
env -u VS_SPT_FILTER LD_LIBRARY_PATH= "$scratch/alone/sprint-convert" "$examples/letter.spt" >/dev/null 2>"$scratch/err"
check "without a library anywhere the message says where it looked" \
    grep -q "not found beside the program, in the build tree, in the library folder or in the library path" "$scratch/err"

finish
