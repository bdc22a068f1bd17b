#!/usr/bin/env bash
# Installs what the build and the tests need, and nothing when it is all there.
set -euo pipefail
cd "$(dirname "$0")/.."

PACKAGES=(
  build-essential cmake ninja-build pkg-config git ca-certificates
  clang libclang-rt-14-dev
  qt6-base-dev qt6-base-dev-tools qt6-svg-dev libgl-dev
  libboost1.81-dev libboost-url1.81-dev libboost-system1.81-dev libboost-json1.81-dev
  libcurl4-openssl-dev libssl-dev openssl zlib1g-dev
  libsqlite3-dev
  libgmime-3.0-dev libical-dev
  nlohmann-json3-dev libspdlog-dev libfmt-dev libhowardhinnant-date-dev tzdata
  libgtest-dev libgmock-dev libbenchmark-dev
  fonts-dejavu-core fonts-noto-color-emoji fonts-wqy-zenhei
  xvfb
  dovecot-imapd python3-aiosmtpd

)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "deps: installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}"
  # Debian starts dovecot as a service on install; the tests run their own.
  if command -v systemctl >/dev/null 2>&1; then systemctl disable --now dovecot >/dev/null 2>&1 || true; fi
  service dovecot stop >/dev/null 2>&1 || true
fi

bash scripts/llama.sh
