#!/usr/bin/env bash
# Uploads a 1 GiB file over loopback TLS to a local server, once with our
# exchange (an optimised host build) and once with curl -F, and prints the
# throughput and peak memory of each. Usage: bench/run.sh [SIZE_MIB]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
size_mib=${1:-1024}
work=$root/build/bench
mkdir -p "$work"
cd "$work"

cxx=${CXX:-clang++}
core=$(ls "$root"/core/*.cpp | grep -v '\.win32\.cpp$')
echo "building (optimised, no sanitizers)"
$cxx -std=c++20 -O2 -DNDEBUG -I"$root/core" -I"$root" $core "$root/bench/BenchUpload.cpp" \
  -lssl -lcrypto -pthread -o bench_upload
$cxx -std=c++20 -O2 "$root/bench/BenchServer.cpp" -lssl -lcrypto -o bench_server

if [ ! -f ca.pem ]; then
  openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 30 \
    -subj "/CN=Bench CA" -addext basicConstraints=critical,CA:TRUE -keyout ca.key -out ca.pem 2>/dev/null
  openssl req -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -subj "/CN=localhost" \
    -keyout server.key -out server.csr 2>/dev/null
  openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 30 \
    -extfile <(printf 'subjectAltName=DNS:localhost\n') -out server.pem 2>/dev/null
fi
file=$work/upload-${size_mib}m.bin
if [ ! -f "$file" ]; then
  echo "making a ${size_mib} MiB file"
  head -c $((size_mib * 1048576)) /dev/urandom >"$file"
fi
cat "$file" >/dev/null  # into the page cache for both runs

rm -f port
./bench_server server.pem server.key port 2 &
server=$!
trap 'kill $server 2>/dev/null || true' EXIT
for _ in $(seq 50); do [ -s port ] && break; sleep 0.1; done
url="https://localhost:$(cat port)/app.php"

run() {  # NAME COMMAND...
  local name=$1
  shift
  /usr/bin/time -f "%e %M" -o time.txt "$@" >"out-$name.txt"
  read -r secs kib <time.txt
  awk -v n="$name" -v s="$secs" -v k="$kib" -v mib="$size_mib" \
    'BEGIN { printf "%-10s %8.2f s %9.1f MiB/s %8.1f MiB peak RSS\n", n, s, mib / s, k / 1024 }'
}

run ours env PV_CA_FILE="$work/ca.pem" ./bench_upload "$url" "$file"
run curl curl -sS --cacert ca.pem -F "uploadedfiles=@$file;type=application/octet-stream" "$url"
wait $server
trap - EXIT
