#!/usr/bin/env bash
# designed_form_check.sh DIR TOOL: the form designer.exe saved in DIR (Drawn-text.dfm, and
# Drawn-binary.dfm with the binary heading) is the form the same steps give as a `tintsep design`
# script, in either format, byte for byte, and it separates into exact plates: those of its picture, which is the
# component's size.
set -euo pipefail
dir=$1 tool=$2
cd "$dir"
"$tool" design --package Tintsep --script steps.txt >/dev/null
cmp Scripted.dfm Drawn-text.dfm
cmp Scripted-binary.dfm Drawn-binary.dfm
"$tool" convert --text Drawn-binary.dfm from-binary.dfm
cmp from-binary.dfm Drawn-text.dfm
rm -rf plates && mkdir plates
"$tool" separate --format bmp --yes --quiet -o plates Drawn-text.dfm picture.bmp
for ink in C M Y K; do
  cmp "plates/Drawn-text-Image1-$ink.bmp" "plates/picture-$ink.bmp"
done
echo "the designed form is the scripted one and separates exactly"
