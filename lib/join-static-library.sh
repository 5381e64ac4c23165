#!/bin/sh
# Makes the static library that clients link: the objects of ARCHIVE joined into one
# relocatable object, in which every symbol but the entry points of quorva.h
# (quorva_*) is made local, so that the engine's, the codec's and the writer's names
# never meet a client's own names or another library's.
# usage: join-static-library.sh ARCHIVE OUTPUT LD OBJCOPY AR
set -eu
archive=$1
output=$2
ld=$3
objcopy=$4
ar=$5
work=$output.parts
rm -rf "$work"
mkdir -p "$work"
# The members' names are the sources' basenames, unique across the tree.
(cd "$work" && "$ar" x "$archive")
# Each inline function and template of the objects is resolved to one copy here,
# outside any group, so that the copy stays the library's own once made local.
"$ld" -r --force-group-allocation -o "$work/joined.o" "$work"/*.o
"$objcopy" --wildcard --keep-global-symbol='quorva_*' "$work/joined.o"
rm -f "$output"
"$ar" rcs "$output" "$work/joined.o"
rm -rf "$work"
