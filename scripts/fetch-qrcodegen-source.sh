#!/usr/bin/env bash
# Fetches the upstream source of Nayuki's QR Code generator from Debian's source archive for the
# Windows cross build (Debian ships the library only as Linux binaries). Uses a private apt
# configuration under the destination folder, so nothing on the system changes. The tarball is
# kept there: a later configure finds it and downloads nothing.
#
# Usage: fetch-qrcodegen-source.sh DEST
# Result: DEST/qrcodegen/cpp/qrcodegen.{hpp,cpp}
set -euo pipefail

dest=${1:?usage: fetch-qrcodegen-source.sh DEST}
mkdir -p "$dest"
dest=$(cd "$dest" && pwd)
out="$dest/qrcodegen"

if [ -f "$out/cpp/qrcodegen.cpp" ] && [ -f "$out/cpp/qrcodegen.hpp" ]; then
  exit 0
fi

tarball=$(ls "$dest"/qr-code-generator_*.orig.tar.* 2>/dev/null | head -n 1 || true)
if [ -z "$tarball" ]; then
  apt_dir="$dest/deb-src"
  mkdir -p "$apt_dir/lists/partial" "$apt_dir/parts"
  src_list="$apt_dir/parts/src.sources"
  : >"$src_list"
  # Turn the system's binary sources into source entries (deb822 and one-line forms).
  for f in /etc/apt/sources.list.d/*.sources; do
    [ -f "$f" ] || continue
    sed 's/^Types:.*$/Types: deb-src/' "$f" >>"$src_list"
    printf '\n' >>"$src_list"
  done
  one_line="$apt_dir/parts/src.list"
  : >"$one_line"
  for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
    [ -f "$f" ] || continue
    sed -n 's/^deb \(.*\)$/deb-src \1/p' "$f" >>"$one_line"
  done
  opts=(-o "Dir::Etc::SourceParts=$apt_dir/parts" -o "Dir::Etc::SourceList=/dev/null"
        -o "Dir::State::Lists=$apt_dir/lists" -o "APT::Sandbox::User=root")
  apt-get "${opts[@]}" -q update >"$apt_dir/update.log" 2>&1 ||
    { cat "$apt_dir/update.log" >&2; echo "apt-get update for the source archive failed" >&2; exit 1; }
  (cd "$dest" && apt-get "${opts[@]}" -q source --tar-only qr-code-generator) >"$apt_dir/source.log" 2>&1 ||
    { cat "$apt_dir/source.log" >&2; echo "apt-get source qr-code-generator failed" >&2; exit 1; }
  tarball=$(ls "$dest"/qr-code-generator_*.orig.tar.* 2>/dev/null | head -n 1 || true)
  [ -n "$tarball" ] || { echo "no qr-code-generator tarball after apt-get source" >&2; exit 1; }
fi

rm -rf "$out.tmp"
mkdir -p "$out.tmp"
tar -xf "$tarball" -C "$out.tmp" --strip-components=1
[ -f "$out.tmp/cpp/qrcodegen.cpp" ] || { echo "$tarball has no cpp/qrcodegen.cpp" >&2; exit 1; }
rm -rf "$out"
mv "$out.tmp" "$out"
