#!/bin/sh
# Fetches two published lodash versions into <build-dir>/testdata/npm for
# the real-package detection test: fetch_testdata.sh build/debug
set -eu
dir="${1:?usage: fetch_testdata.sh <build-dir>}/testdata/npm"
mkdir -p "$dir"
cd "$dir"
for v in 4.17.20 4.17.21; do
  [ -d "lodash-$v" ] && continue
  npm pack --silent "lodash@$v" >/dev/null
  mkdir -p "lodash-$v"
  tar -xzf "lodash-$v.tgz" -C "lodash-$v" --strip-components=1
  rm -f "lodash-$v.tgz"
done
