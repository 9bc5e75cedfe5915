#!/bin/bash
# A certificate authority made for one test run with the openssl command, and the server
# certificates it issues. Nothing but the test that made it trusts it. Used by the unit tests
# (support/test_ca.hpp), the browser tests and the release smoke test.
#
#   test_ca.sh ca DIR NAME                   DIR/NAME-ca.crt (PEM, the bundle a client under
#                                            test is given) and DIR/NAME-ca.key
#   test_ca.sh server DIR CA NAME SAN...     DIR/NAME.crt and DIR/NAME.key, issued by the CA
#                                            DIR/CA-ca.*; each SAN as DNS:name or IP:address,
#                                            the first one's value also the common name
#
# EC P-256 keys, valid for two days. openssl's output is appended to DIR/openssl.log; on a
# failure its last lines go to stderr and the exit status is 1.
set -uo pipefail

die() {
  echo "test_ca.sh: $*" >&2
  exit 1
}

usage() {
  echo "usage: $0 ca DIR NAME | server DIR CA NAME SAN..." >&2
  exit 2
}

# Runs openssl with its output in the log; on a failure says what failed.
run_openssl() {
  local what=$1
  shift
  if ! openssl "$@" >>"$LOG" 2>&1; then
    tail -n 5 "$LOG" >&2
    die "openssl failed: $what (log: $LOG)"
  fi
}

(($# >= 3)) || usage
command=$1 dir=$2
[[ -d $dir ]] || die "no directory $dir"
LOG=$dir/openssl.log
KEY_OPTIONS=(-newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes)

case $command in
  ca)
    (($# == 3)) || usage
    name=$3
    run_openssl "the CA $name" req -x509 "${KEY_OPTIONS[@]}" -days 2 \
      -keyout "$dir/$name-ca.key" -out "$dir/$name-ca.crt" -subj "/CN=Pelmora test CA $name" \
      -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign"
    ;;
  server)
    (($# >= 5)) || usage
    ca=$3 name=$4
    shift 4
    for san in "$@"; do
      [[ $san =~ ^(DNS|IP):[A-Za-z0-9.:-]+$ ]] || die "'$san' is not DNS:name or IP:address"
    done
    [[ -s $dir/$ca-ca.crt && -s $dir/$ca-ca.key ]] || die "no CA $ca in $dir (test_ca.sh ca $dir $ca)"
    alt_names=$(IFS=,; echo "$*")
    printf 'subjectAltName=%s\nbasicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature\nextendedKeyUsage=serverAuth\n' \
      "$alt_names" >"$dir/$name.ext"
    run_openssl "the request of $name" req "${KEY_OPTIONS[@]}" \
      -keyout "$dir/$name.key" -out "$dir/$name.csr" -subj "/CN=${1#*:}"
    run_openssl "the certificate of $name" x509 -req -in "$dir/$name.csr" \
      -CA "$dir/$ca-ca.crt" -CAkey "$dir/$ca-ca.key" -CAcreateserial -days 2 \
      -extfile "$dir/$name.ext" -out "$dir/$name.crt"
    ;;
  *) usage ;;
esac
