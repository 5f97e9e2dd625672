#!/usr/bin/env bash
# Installs the SDK of build folder $1 into $3/sdk and builds the demo of $2 with its window tests
# against that prefix in $3/build.
set -euo pipefail
sdk_build="$1" demo_source="$2" out="$3"
cmake --install "$sdk_build" --prefix "$out/sdk" >/dev/null
cmake -S "$demo_source" -B "$out/build" -G Ninja -DCMAKE_PREFIX_PATH="$out/sdk" -DZORVA_DEMO_BUILD_TESTS=ON >/dev/null
cmake --build "$out/build" -j "${ZORVA_JOBS:-$(nproc)}"
