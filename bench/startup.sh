#!/usr/bin/env bash
# Start-up cost, whole processes timed side by side by hyperfine in one run:
#   - a hook-argument start of the installed program vs /bin/true;
#   - the window road's start-up handling and daily check (not due, and due) vs the same
#     executable ending at once, in an installed copy, with settings.json in place.
# Needs a Release build with the package made: cmake --build build --target package
set -euo pipefail
cd "$(dirname "$0")/.."

build=${BUILD:-build}
runs=${RUNS:-1000}
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

export HOME=$scratch/home
unset XDG_DATA_HOME
mkdir -p "$HOME"
"$build/sortbay-updater" install "$build/sortbay-0.1.0-linux-$(uname -m).tar.gz" >/dev/null
bin=$HOME/.local/opt/sortbay/versions/0.1.0/bin
cp "$build/bench/startup_probe" "$bin/"
"$bin/startup_probe"  # writes settings.json: the check is due at the first start
settings=$HOME/.local/share/Sortbay/settings.json
cp "$settings" "$scratch/settings-due.json"
sed -i 's/"last_update_check": [0-9]*/"last_update_check": 0/' "$scratch/settings-due.json"

hyperfine -N --warmup 50 --runs "$runs" --export-json "$scratch/times.json" \
  --command-name "/bin/true" "/bin/true" \
  --command-name "sortbay hook start" "$bin/sortbay --sortbay-updated 0.1.0" \
  --command-name "probe skipping start-up" "$bin/startup_probe --skip" \
  --command-name "probe with start-up, check not due" "$bin/startup_probe" >/dev/null
hyperfine -N --warmup 20 --runs "$((runs / 4))" --export-json "$scratch/due.json" \
  --prepare "cp $scratch/settings-due.json $settings" \
  --command-name "probe skipping start-up" "$bin/startup_probe --skip" \
  --command-name "probe with start-up, check due" "$bin/startup_probe" >/dev/null

python3 - "$scratch/times.json" "$scratch/due.json" <<'PY'
import json, sys
def load(path):
    return {r["command"]: r for r in json.load(open(path))["results"]}
times, due = load(sys.argv[1]), load(sys.argv[2])
ms = lambda r: r["median"] * 1000
def row(name, r):
    print(f"{name:40s} median {ms(r):6.3f} ms  mean {r['mean']*1000:6.3f} ms  sd {r['stddev']*1000:5.3f} ms")
for name, r in times.items():
    row(name, r)
for name, r in due.items():
    row(name + " (due run)", r)
hook = ms(times["sortbay hook start"]) / ms(times["/bin/true"])
print(f"hook start / /bin/true: {hook:.2f}x (goal at most 3x)")
added = ms(times["probe with start-up, check not due"]) - ms(times["probe skipping start-up"])
print(f"start-up handling + daily check, not due: +{added:.3f} ms, "
      f"{ms(times['probe with start-up, check not due']) / ms(times['probe skipping start-up']):.2f}x (goal under +5 ms)")
added_due = ms(due["probe with start-up, check due"]) - ms(due["probe skipping start-up"])
print(f"start-up handling + daily check, due: +{added_due:.3f} ms, "
      f"{ms(due['probe with start-up, check due']) / ms(due['probe skipping start-up']):.2f}x")
PY
