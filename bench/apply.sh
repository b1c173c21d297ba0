#!/usr/bin/env bash
# The apply of an update, timed by hyperfine side by side in one run: the updater of this
# tree against the updater built from an earlier commit (BEFORE, by default where this branch left main), each
# applying the same signed 0.2.0 package (the 0.1.0 package with its version changed) to
# a fresh copy of the same installed 0.1.0.
# Needs a Release build with the package made: cmake --build build --target package
set -euo pipefail
cd "$(dirname "$0")/.."

build=${BUILD:-build}
runs=${RUNS:-40}
before=${BEFORE:-$(git rev-parse --short "$(git merge-base HEAD main)")}
arch=$(uname -m)
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

# The earlier updater, from the earlier commit's own sources.
mkdir "$scratch/before-src"
git archive "$before" | tar -x -C "$scratch/before-src"
cmake -S "$scratch/before-src" -B "$scratch/before-build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$scratch/before-build" --target sortbay-updater --parallel 4 >/dev/null

# A throwaway key; the 0.1.0 package carrying it, and a 0.2.0 package signed with it.
minisign -G -W -p "$scratch/key.pub" -s "$scratch/key.sec" >/dev/null
mkdir "$scratch/tree"
tar -xzf "$build/sortbay-0.1.0-linux-$arch.tar.gz" -C "$scratch/tree"
cp "$scratch/key.pub" "$scratch/tree/share/sortbay/minisign.pub"
(cd "$scratch/tree" && tar -czf "$scratch/sortbay-0.1.0-linux-$arch.tar.gz" ./*)
echo 0.2.0 >"$scratch/tree/share/sortbay/version"
new=sortbay-0.2.0-linux-$arch.tar.gz
(cd "$scratch/tree" && tar -czf "$scratch/$new" ./*)
bash scripts/sign-package.sh "$scratch/key.sec" "$scratch/$new" >/dev/null

# Two installed copies of 0.1.0 that differ only in their updater, each with the package
# waiting in packages/.
for side in before after; do
  HOME=$scratch/home-$side "$build/sortbay-updater" install "$scratch/sortbay-0.1.0-linux-$arch.tar.gz" >/dev/null
  root=$scratch/home-$side/.local/opt/sortbay
  mkdir -p "$root/packages"
  cp "$scratch/$new" "$scratch/$new.minisig" "$root/packages/"
done
cp "$scratch/before-build/sortbay-updater" "$scratch/home-before/.local/opt/sortbay/versions/0.1.0/bin/"

ended=$(sh -c 'echo $$')  # a process that is gone: the updater does not wait
run=$scratch/run/.local/opt/sortbay
hyperfine -N --warmup 3 --runs "$runs" --export-json "$scratch/times.json" \
  --prepare "sh -c 'rm -rf $scratch/run && cp -a $scratch/home-before $scratch/run'" \
  --command-name "apply, before ($before)" "$run/versions/0.1.0/bin/sortbay-updater apply --wait $ended 0.2.0" \
  --prepare "sh -c 'rm -rf $scratch/run && cp -a $scratch/home-after $scratch/run'" \
  --command-name "apply, this tree" "$run/versions/0.1.0/bin/sortbay-updater apply --wait $ended 0.2.0" >/dev/null

python3 - "$scratch/times.json" "$before" <<'PY'
import json, sys
times = {r["command"]: r for r in json.load(open(sys.argv[1]))["results"]}
for name, r in times.items():
    print(f"{name:60s} median {r['median']*1000:7.2f} ms  mean {r['mean']*1000:7.2f} ms  sd {r['stddev']*1000:6.2f} ms")
before, after = times[f"apply, before ({sys.argv[2]})"], times["apply, this tree"]
print(f"this tree / before: {after['median'] / before['median']:.2f}x (+{(after['median'] - before['median'])*1000:.2f} ms)")
PY
