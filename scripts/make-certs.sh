#!/bin/sh
# make-certs.sh OUTDIR: the test certificates, made with the openssl CLI.
#   ca.pem/.key              test CA
#   server.pem/.key          by the CA, for IP:127.0.0.1 and DNS:localhost
#   wronghost.pem/.key       by the CA, for DNS:wrong.example only
#   expired.pem/.key         by the CA, for 127.0.0.1, valid 2020-2021 only
#   other-ca.pem/.key        a second CA that the clients do not trust
#   untrusted.pem/.key       by the other CA, for 127.0.0.1 and localhost
#   self-signed.pem/.key     self-signed, for 127.0.0.1 and localhost (demo)
#   rsa-self-signed.pem/.key self-signed RSA-2048 for its own name only, as an
#                            iLO's factory certificate
#   rsa-1024.pem/.key        by the CA, for 127.0.0.1 and localhost, an RSA-1024 key
#   sha1.pem/.key            by the CA, for 127.0.0.1 and localhost, signed with SHA-1
#   no-name.pem/.key         by the CA, naming no host at all (no alternative name, no CN)
#                            (the last three as old iLOs have them)
#   NAME.pin                 the key pin of each, made as the README says
# Does nothing when they all exist; parallel runs wait for each other.
set -eu

out=${1:?usage: make-certs.sh OUTDIR}
mkdir -p "$out"
cd "$out"

# Tests started in parallel call this at once: one makes, the others wait.
exec 9>.make-certs.lock
flock 9

all="ca server wronghost expired other-ca untrusted self-signed rsa-self-signed rsa-1024 sha1 no-name"
missing=no
for name in $all; do
    [ -s "$name.pem" ] && [ -s "$name.key" ] && [ -s "$name.pin" ] || missing=yes
done
[ "$missing" = no ] && exit 0

work=$(mktemp -d .work.XXXXXX)
trap 'rm -rf "$work"' EXIT

# Our own minimal config, so that no extension of the system's openssl.cnf
# (such as CA:TRUE on every req -x509) slips into the leaves.
cat >"$work/req.cnf" <<'EOF'
[req]
distinguished_name = dn
[dn]
EOF

# key NAME: a P-256 key.
key() {
    openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out "$work/$1.key" 2>/dev/null
}

# ca NAME CN
ca() {
    key "$1"
    openssl req -config "$work/req.cnf" -x509 -new -sha256 -days 3650 -key "$work/$1.key" \
        -subj "/CN=$2" -out "$work/$1.pem" \
        -addext basicConstraints=critical,CA:TRUE \
        -addext keyUsage=critical,keyCertSign,cRLSign \
        -addext subjectKeyIdentifier=hash
}

# leaf NAME ISSUER SAN
leaf() {
    key "$1"
    openssl req -config "$work/req.cnf" -x509 -sha256 -days 3650 -key "$work/$1.key" \
        -CA "$work/$2.pem" -CAkey "$work/$2.key" -subj "/CN=$1 test server" -out "$work/$1.pem" \
        -addext basicConstraints=critical,CA:FALSE \
        -addext keyUsage=critical,digitalSignature \
        -addext extendedKeyUsage=serverAuth \
        -addext "subjectAltName=$3"
}

# self_signed NAME SAN: its own issuer, as the factory certificate of an iLO.
self_signed() {
    key "$1"
    openssl req -config "$work/req.cnf" -x509 -new -sha256 -days 3650 -key "$work/$1.key" \
        -subj "/CN=ilo-sim self-signed" -out "$work/$1.pem" \
        -addext basicConstraints=critical,CA:FALSE \
        -addext "subjectAltName=$2"
}

# rsa_self_signed NAME: what an iLO serves out of the box: RSA-2048,
# self-signed, for a name of its own that is not the one it is reached by.
rsa_self_signed() {
    openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out "$work/$1.key" 2>/dev/null
    openssl req -config "$work/req.cnf" -x509 -new -sha256 -days 3650 -key "$work/$1.key" \
        -subj "/O=ilo-sim/CN=ilo-sim.localdomain" -out "$work/$1.pem"
}

# old_leaf NAME ISSUER DIGEST KEYOPTS SUBJECT [SAN]: a leaf as an old iLO has it.
old_leaf() {
    # shellcheck disable=SC2086
    openssl genpkey $4 -out "$work/$1.key" 2>/dev/null
    openssl req -config "$work/req.cnf" -x509 -"$3" -days 3650 -key "$work/$1.key" \
        -CA "$work/$2.pem" -CAkey "$work/$2.key" -subj "$5" -out "$work/$1.pem" \
        -addext basicConstraints=critical,CA:FALSE \
        ${6:+-addext "subjectAltName=$6"}
}

# pin NAME: sha256// and the base64 of the SHA-256 of the key's
# SubjectPublicKeyInfo, as ILO_PINNED_KEY takes it.
pin() {
    printf 'sha256//%s\n' "$(openssl x509 -in "$work/$1.pem" -pubkey -noout |
        openssl pkey -pubin -outform der | openssl dgst -sha256 -binary | openssl base64)" >"$work/$1.pin"
}

# expired NAME ISSUER SAN: `req -x509` cannot set dates in the past in
# OpenSSL 3.0, `openssl ca` can, given a small CA database.
expired() {
    key "$1"
    openssl req -config "$work/req.cnf" -new -sha256 -key "$work/$1.key" -subj "/CN=$1 test server" \
        -addext "subjectAltName=$3" -out "$work/$1.csr"
    : >"$work/index.txt"
    cat >"$work/ca.cnf" <<EOF
[ca]
default_ca = test_ca
[test_ca]
database = $work/index.txt
new_certs_dir = $work
certificate = $work/$2.pem
private_key = $work/$2.key
rand_serial = yes
default_md = sha256
policy = any
copy_extensions = copy
unique_subject = no
x509_extensions = leaf
[any]
commonName = supplied
[leaf]
basicConstraints = critical,CA:FALSE
keyUsage = critical,digitalSignature
extendedKeyUsage = serverAuth
EOF
    openssl ca -batch -notext -config "$work/ca.cnf" -in "$work/$1.csr" -out "$work/$1.pem" \
        -startdate 20200101000000Z -enddate 20210101000000Z 2>/dev/null
}

san="IP:127.0.0.1,DNS:localhost"
ca ca "torvane test CA"
ca other-ca "torvane other CA"
leaf server ca "$san"
leaf wronghost ca "DNS:wrong.example"
leaf untrusted other-ca "$san"
expired expired ca "$san"
self_signed self-signed "$san"
rsa_self_signed rsa-self-signed
old_leaf rsa-1024 ca sha256 "-algorithm RSA -pkeyopt rsa_keygen_bits:1024" "/CN=rsa-1024 test server" "$san"
old_leaf sha1 ca sha1 "-algorithm EC -pkeyopt ec_paramgen_curve:P-256" "/CN=sha1 test server" "$san"
old_leaf no-name ca sha256 "-algorithm EC -pkeyopt ec_paramgen_curve:P-256" "/O=ilo-sim"

for name in $all; do
    pin "$name"
    chmod 600 "$work/$name.key"
    mv -f "$work/$name.key" "$work/$name.pem" "$work/$name.pin" .
done
