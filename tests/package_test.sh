#!/usr/bin/env bash
# The Debian package of a build: made with CPack, its files under /usr, its
# desktop entry and metainfo valid, its manual pages rendered, and
# formdig-cli run from an unpacked copy.
#
#   package_test.sh BUILD_FOLDER
set -euo pipefail
build="$1"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
(cd "$build" && cpack -G DEB -B "$work/out" >/dev/null)
deb="$(ls "$work"/out/formdig_*.deb)"
contents="$(dpkg-deb -c "$deb")"
for file in usr/bin/formdig usr/bin/formdig-cli usr/share/applications/formdig.desktop \
    usr/bin/formdig-render usr/bin/formdig-pdb usr/share/icons/hicolor/16x16/apps/formdig.png usr/share/icons/hicolor/256x256/apps/formdig.png \
    usr/share/metainfo/io.github.formdig.formdig.metainfo.xml usr/share/man/man1/formdig.1 \
    usr/share/man/man1/formdig-cli.1 usr/share/doc/formdig/copyright; do
  grep -q " \./$file\$" <<<"$contents" || { echo "the package lacks /$file"; exit 1; }
done
dpkg-deb -f "$deb" Package Version Section Depends
dpkg-deb -x "$deb" "$work/root"
desktop-file-validate "$work/root/usr/share/applications/formdig.desktop"
appstreamcli validate --no-net "$work/root/usr/share/metainfo/io.github.formdig.formdig.metainfo.xml"
for page in formdig formdig-cli; do
  MANWIDTH=80 man -l "$work/root/usr/share/man/man1/$page.1" | grep -q "^NAME" || { echo "$page(1) does not render"; exit 1; }
done
version="$("$work/root/usr/bin/formdig-cli" --version)"
[ "$version" = "formdig-cli 0.6.9.25" ] || { echo "unpacked formdig-cli says: $version"; exit 1; }
echo "package test passed"
