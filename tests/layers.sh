#!/bin/bash
# Each source folder includes only the folders below it, so that no two depend on each other:
# panel, service, policyfiles, router, process, util (top to bottom).
set -euo pipefail
cd "$(dirname "$0")/../src"
layers=(panel service policyfiles router process util)
status=0
for ((i = 0; i < ${#layers[@]}; i++)); do
  for ((j = 0; j < i; j++)); do
    if grep -rn "#include \"${layers[j]}/" "${layers[i]}"; then
      echo "layers: ${layers[i]}/ includes ${layers[j]}/, which sits above it" >&2
      status=1
    fi
  done
done
exit $status
