#!/usr/bin/env bash
# Installs what is missing, builds the Linux binary and starts the headless server on its
# defaults (127.0.0.1:7777 until remote access is switched on in the configuration).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh build
scripts/build.sh linux
exec build/linux/belvoran-companion --headless-server "$@"
