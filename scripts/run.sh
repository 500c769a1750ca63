#!/usr/bin/env bash
# Installs what is missing, builds the optimised program in build/release and starts it wired to
# a virtual matrix: a simulated 16x16 matrix on a pseudo-terminal, reached as COM1 on the serial
# link. The program runs in a settings profile of its own (build/demo-profile), which also holds
# its log, so the settings and logs of a real installation are left alone. The virtual matrix stops when the program ends.
# Arguments are passed to the program (for example a preset file).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DOSTREL_BUILD_TESTS=OFF >/dev/null
cmake --build build/release --parallel "$(nproc)"

profile="$PWD/build/demo-profile"
mkdir -p "$profile"
# What the virtual matrix understood, one line per command.
matrix_log="$profile/vmatrix.log"

coproc MATRIX {
  exec build/release/tools/virtual_matrix/ostrel-vmatrix --model AV-16x16 --id A \
    --link "$profile/vmatrix" --verbose 2>"$matrix_log"
}
matrix_pid=$MATRIX_PID
trap 'kill "$matrix_pid" 2>/dev/null || true; wait "$matrix_pid" 2>/dev/null || true' EXIT
if ! read -r -t 10 device <&"${MATRIX[0]}"; then
  echo "run.sh: the virtual matrix did not start (see $matrix_log)" >&2
  exit 1
fi
XDG_CONFIG_HOME="$profile" build/release/tools/demo_profile/ostrel-demo-profile \
  "$profile/vmatrix" >/dev/null
echo "Virtual matrix AV-16x16, identifier A, on $device (COM1); its log: $matrix_log"
echo "The window's log: $profile/state/ostrel/ostrel.log"

XDG_CONFIG_HOME="$profile" XDG_STATE_HOME="$profile/state" build/release/src/app/ostrel "$@"
