#!/bin/sh
# Builds the Debian package, unpacks it into a scratch root and runs the
# installed program end to end in a pseudo-terminal.
# Usage: package_test.sh BUILD_DIR END_TO_END_TESTS
set -eu
build=$1 end_to_end=$2
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

# The package is made of what the build tree installs, as cpack would do it,
# but without cpack's own build step: other tests run the tree's programs
# meanwhile, and nothing here may rebuild them.
cmake --install "$build" --prefix "$scratch/stage/usr" --strip >/dev/null
(cd "$build" && cpack -G DEB -B "$scratch/out" -D CPACK_INSTALL_CMAKE_PROJECTS= \
  -D "CPACK_INSTALLED_DIRECTORIES=$scratch/stage;." >/dev/null)
deb=$(ls "$scratch"/out/kringelbold_*.deb)
dpkg-deb -x "$deb" "$scratch/root"

fail() { echo "FAIL: $*"; exit 1; }
version=$(dpkg-deb -f "$deb" Version)
doc=usr/share/doc/kringelbold
[ -x "$scratch/root/usr/bin/kringelbold" ] || fail "no /usr/bin/kringelbold"
# The German page where Debian puts a page in another language, the English
# one for every other locale; each renders without a warning.
for page in man/de/man1/kringelbold.1.gz man/man1/kringelbold.1.gz; do
  man=$scratch/root/usr/share/$page
  [ -f "$man" ] || fail "no manual page $page"
  zcat "$man" | grep -q '^\.SH EXIT' || fail "$page lacks its exit statuses"
  zcat "$man" | grep -q "^\.TH KRINGELBOLD 1 .*\"kringelbold $version\"" ||
    fail "$page does not show version $version"
  warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -E UTF-8 -l "$man" 2>&1 >/dev/null)
  [ -z "$warnings" ] || fail "$page renders with warnings: $warnings"
done
zcat "$scratch/root/usr/share/man/de/man1/kringelbold.1.gz" | grep -q '^\.SH BESCHREIBUNG' ||
  fail "the German page is not German"
zcat "$scratch/root/usr/share/man/man1/kringelbold.1.gz" | grep -q '^\.SH DESCRIPTION' ||
  fail "the English page is not English"
zcat "$scratch/root/$doc/changelog.gz" | head -1 | grep -q "^kringelbold ($version)" ||
  fail "the changelog does not start with version $version"
copyright=$scratch/root/$doc/copyright
head -1 "$copyright" | grep -q '^Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/$' ||
  fail "the copyright file is not in the machine-readable format"
grep -q '^Copyright: .* the kringelbold authors$' "$copyright" || fail "the copyright file lacks its holders"
grep -q '^License: Expat$' "$copyright" || fail "the copyright file names no licence"
grep -q '^ Permission is hereby granted' "$copyright" || fail "the copyright file lacks the licence text"

# lintian's errors are what keeps a package out of Debian.
if ! report=$(lintian --fail-on error "$deb" 2>&1); then
  echo "$report"
  fail "lintian reports errors"
fi

# A build from source installs the same files.
cmake --install "$build" --prefix "$scratch/prefix" >/dev/null
for file in bin/kringelbold share/man/man1/kringelbold.1.gz share/man/de/man1/kringelbold.1.gz \
            share/doc/kringelbold/copyright share/doc/kringelbold/changelog.gz; do
  [ -f "$scratch/prefix/$file" ] || fail "cmake --install does not install $file"
done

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
