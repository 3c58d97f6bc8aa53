#!/usr/bin/env bash
# A second build of the updater alone, with a stand-in firmware release: the
# generated test images, each with its first data record changed (its first
# data byte one up, its checksum one down), so that every image is valid but
# none is the test firmware, and the release gate takes them. The updater
# built there behaves as a release does towards a unit: it never asks the
# unit who it is before sending.
#
#   stand-in-release.sh SOURCE-DIR BUILD-DIR FIRMWARE-GEN CMAKE GENERATOR BUILD-TYPE C-COMPILER CXX-COMPILER
#
# The images end up in BUILD-DIR/release, the updater in BUILD-DIR; that
# build validates the images before it embeds them, as every build does.
set -euo pipefail

source="$1" build="$2" generate="$3" cmake="$4" generator="$5" type="$6" cc="$7" cxx="$8"

fail() {
    echo "FAIL: $*"
    exit 1
}

images="$build/release"
rm -rf "$images" "$build/generated"
mkdir -p "$images" "$build/generated"
"$generate" "$build/generated" >/dev/null

for image in "$build/generated"/*.syx; do
    # A record is ":", count, address, type 00 (data), the data, a checksum
    # and CR LF; the digits keep the case the image writes them in.
    perl -0777 -pe 's{:([0-9A-Fa-f]{2})([0-9A-Fa-f]{4})00([0-9A-Fa-f]{2})([0-9A-Fa-f]*?)([0-9A-Fa-f]{2})(?=\r\n)}{
        my ($count, $address, $first, $rest, $sum) = ($1, $2, $3, $4, $5);
        my $digits = "$first$rest$sum" =~ /[a-f]/ ? "%02x" : "%02X";
        sprintf (":%s%s00$digits%s$digits", $count, $address, (hex ($first) + 1) & 0xff, $rest, (hex ($sum) - 1) & 0xff)
    }e' "$image" >"$images/${image##*/}"
    cmp -s "$image" "$images/${image##*/}" && fail "${image##*/} has no data record to change"
done

"$cmake" -S "$source" -B "$build" -G "$generator" -DCMAKE_BUILD_TYPE="$type" \
    -DCMAKE_C_COMPILER="$cc" -DCMAKE_CXX_COMPILER="$cxx" -DZARVIK_FIRMWARE_DIR="$images" >"$build/configure.log" 2>&1 ||
    fail "the release gate refused the stand-in release: $(tail -n 20 "$build/configure.log")"
grep -qF "Embedding the firmware release in $images" "$build/configure.log" || fail "the build did not take the stand-in release"
"$cmake" --build "$build" --target ZarvikUpdater
echo "stand-in release: built in $build"
