#!/usr/bin/env bash
# Makes the certificate and key fixtures of the crypto tests with OpenSSL (run by hand;
# the outputs are committed). Names are PrintableString, certificates version 1.
set -euo pipefail
cd "$(dirname "$0")"
LEGACY=(-provider legacy -provider default)
cat > nombstr.cnf <<'CNF'
[req]
distinguished_name = dn
string_mask = nombstr
prompt = no
[dn]
CNF

# subject <key> <cn> <out.csr>
request() {
  openssl req -new -config nombstr.cnf -key "$1" -subj "$2" -out "$3"
}

# Encrypted key under PBE-MD5-DES with the key-protection identifier 1.2.840.113549.1.6.1
# (OpenSSL writes 1.2.840.113549.1.5.3: the last two identifier bytes 05 03 become 06 01).
protect() {
  openssl pkcs8 -topk8 -v1 PBE-MD5-DES -iter 100 -in "$1" -outform DER -passout pass:secreto \
    "${LEGACY[@]}" | python3 -c '
import sys
d = bytearray(sys.stdin.buffer.read())
i = d.index(bytes.fromhex("2a864886f70d010503"))
d[i + 7:i + 9] = b"\x06\x01"
sys.stdout.buffer.write(d)' > "$2"
}

for k in ca user other; do
  [ -f $k.key.pem ] || openssl genrsa -out $k.key.pem 1024
done

request ca.key.pem "/O=Autoridad Certificadora/OU=Pruebas/CN=AC de pruebas/C=MX" ca.csr
openssl x509 -req -in ca.csr -signkey ca.key.pem -md5 -days 3650 -set_serial 0x8A1B2C3D \
  -outform DER -out ca.cer
request user.key.pem "/O=Contribuyente SA/CN=Juan Perez/serialNumber=PEJJ800101AAA/C=MX" user.csr
openssl x509 -req -in user.csr -CA ca.cer -CAform DER -CAkey ca.key.pem -md5 -days 3650 \
  -set_serial 0x00C51234 -outform DER -out user.cer
openssl x509 -req -in user.csr -CA ca.cer -CAform DER -CAkey ca.key.pem -md4 -days 3650 \
  -set_serial 0x0102 -outform DER -out user_md4.cer "${LEGACY[@]}"
request other.key.pem "/O=Otra AC/CN=Otra" other.csr
openssl x509 -req -in other.csr -signkey other.key.pem -md5 -days 3650 -set_serial 7 \
  -outform DER -out other.cer

# Forms the library refuses: version 3, UTF8String names, SHA-256 signatures.
openssl req -new -x509 -key other.key.pem -subj "/CN=Version tres" -days 30 -outform DER -out v3.cer
openssl req -new -key other.key.pem -subj "/CN=Utf ocho" -utf8 -out utf8.csr
openssl x509 -req -in utf8.csr -signkey other.key.pem -md5 -days 30 -outform DER -out utf8.cer
openssl x509 -req -in other.csr -signkey other.key.pem -sha256 -days 30 -outform DER -out sha256.cer

protect ca.key.pem ca.p8
protect user.key.pem user.p8
protect other.key.pem other.p8
rm -f ./*.csr nombstr.cnf
