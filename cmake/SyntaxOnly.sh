#!/bin/sh
# Compiler launcher of the compile checks: runs the compile for its diagnostics alone (-fsyntax-only: no code is
# generated) and leaves the empty object file the build expects, so that the check runs again only when the file
# or a header it includes changes.
out=
prev=
for arg in "$@"; do
    if [ "$prev" = "-o" ]; then out="$arg"; fi
    prev="$arg"
done
"$@" -fsyntax-only || exit
: >"$out"
