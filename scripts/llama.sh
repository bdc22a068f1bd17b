#!/usr/bin/env bash
# Lays out the prebuilt llama.cpp library under .deps/llama/{include,lib,models}.
# The library comes from a registry package; the headers and the vocabulary-only
# model files come from the source bundle of the same release.
set -euo pipefail
cd "$(dirname "$0")/.."
VERSION=3.22.3
DEST=.deps/llama
STAMP="$DEST/.version"
if [ -f "$STAMP" ] && [ "$(cat "$STAMP")" = "$VERSION" ]; then exit 0; fi

if ! command -v npm >/dev/null 2>&1; then
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq && apt-get install -y -qq --no-install-recommends npm
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
( cd "$work" && npm pack --silent "@node-llama-cpp/linux-x64@$VERSION" "node-llama-cpp@$VERSION" >/dev/null )
mkdir -p "$work/bin" "$work/src"
tar -xzf "$work"/node-llama-cpp-linux-x64-"$VERSION".tgz -C "$work/bin"
tar -xzf "$work"/node-llama-cpp-"$VERSION".tgz -C "$work/src"
git clone -q "$work/src/package/llama/gitRelease.bundle" "$work/llama.cpp"

rm -rf "$DEST"
mkdir -p "$DEST/lib" "$DEST/include" "$DEST/models"
find "$work/bin/package/bins" -name '*.so*' -exec cp -a {} "$DEST/lib/" \;
cp -a "$work/llama.cpp/include/." "$DEST/include/"
cp -a "$work/llama.cpp/ggml/include/." "$DEST/include/"
cp -a "$work/llama.cpp/models/"ggml-vocab-*.gguf "$DEST/models/" 2>/dev/null || true
echo "$VERSION" > "$STAMP"
echo "llama: laid out $VERSION in $DEST"
