#!/usr/bin/env bash
# Runs, as the unprivileged user nobody, the tests that skipped themselves in this ctest run,
# since under root no permission can be refused. ctest runs this after every other test;
# their results are the gtest XML files in RESULTS. The test program is run from a copy that
# nobody can read, with a home and a temporary folder of its own. Exits 77 (skipped) when not
# run as root: every test has run unprivileged then.
#
# usage: run-unprivileged.sh TEST_PROGRAM RESULTS
set -euo pipefail

tests=$1
results=$2
if [ "$(id -u)" -ne 0 ]; then
  echo "Not root: every test already ran unprivileged."
  exit 77
fi

skipped=()
shopt -s nullglob
for xml in "$results"/*.xml; do
  while IFS= read -r line; do
    name=$(sed -E 's/.* name="([^"]*)".*/\1/' <<<"$line")
    suite=$(sed -E 's/.* classname="([^"]*)".*/\1/' <<<"$line")
    skipped+=("$suite.$name")
  done < <(grep '<testcase [^>]*result="skipped"' "$xml" || true)
done
if [ ${#skipped[@]} -eq 0 ]; then
  echo "No test skipped itself under root."
  exit 0
fi
printf 'Run as nobody: %s\n' "${skipped[@]}"
filter=$(IFS=:; echo "${skipped[*]}")

user_id=65534
# Under /tmp whatever TMPDIR says, since root's own temporary folder may be closed to others.
work=$(mktemp -d /tmp/sortbay-unprivileged-XXXXXX)
trap 'rm -rf "$work"' EXIT
chmod 755 "$work"
cp "$tests" "$work/sortbay_tests"
chmod 755 "$work/sortbay_tests"
mkdir "$work/home" "$work/tmp"
chown "$user_id:$user_id" "$work/home" "$work/tmp"

cd "$work/home"
env -i PATH="$PATH" LANG=C.UTF-8 HOME="$work/home" TMPDIR="$work/tmp" \
  setpriv --reuid="$user_id" --regid="$user_id" --clear-groups \
  "$work/sortbay_tests" --gtest_filter="$filter" --gtest_brief=1
