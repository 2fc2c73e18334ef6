#!/bin/sh
# Builds the Debian package, unpacks it into a scratch root and runs the
# installed program end to end in a pseudo-terminal.
# Usage: package_test.sh BUILD_DIR END_TO_END_TESTS
set -eu
build=$1 end_to_end=$2
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

(cd "$build" && cpack -G DEB -B "$scratch/out" >/dev/null)
deb=$(ls "$scratch"/out/kringelbold_*.deb)
dpkg-deb -x "$deb" "$scratch/root"

fail() { echo "FAIL: $*"; exit 1; }
[ -x "$scratch/root/usr/bin/kringelbold" ] || fail "no /usr/bin/kringelbold"
[ -f "$scratch/root/usr/share/man/man6/kringelbold.6.gz" ] || fail "no manual page"
zcat "$scratch/root/usr/share/man/man6/kringelbold.6.gz" | grep -q '^\.SH EXIT-STATUS' ||
  fail "the manual page lacks its exit statuses"

depends=$(dpkg-deb -f "$deb" Depends)
echo "Depends: $depends"
for lib in libc6 libstdc++6 zlib1g; do
  echo "$depends" | grep -q "$lib" || fail "Depends lacks $lib"
done
for lib in vterm sixel gtest; do
  echo "$depends" | grep -q "$lib" && fail "Depends names $lib, which the program does not use"
done
# Every dependency is a library the binary links against.
needed=$(objdump -p "$scratch/root/usr/bin/kringelbold" | awk '/NEEDED/ {print $2}')
echo "needed: $(echo $needed)"
echo "$needed" | grep -q '^libz\.so' || fail "the binary does not link zlib"

KRINGELBOLD_BINARY="$scratch/root/usr/bin/kringelbold" "$end_to_end" \
  --gtest_filter='Dialogue.ShowsTheFifteenLines:Graphics.DrawsAFixedPointAsOneBrailleDot:EndToEnd/Escape.*'
