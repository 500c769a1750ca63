#!/usr/bin/env bash
# Renders ostrel.svg into the PNG sizes that are installed and embedded as the window icon.
# Run it after editing the SVG and commit the results; it needs rsvg-convert (librsvg2-bin).
set -euo pipefail
cd "$(dirname "$0")"
for size in 16 22 24 32 48 64 128 256; do
  rsvg-convert --width "$size" --height "$size" ostrel.svg --output "ostrel-$size.png"
done
