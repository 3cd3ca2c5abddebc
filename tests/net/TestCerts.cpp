/*
 * Builds a test CA and three server certificates in memory and wraps the latter in OpenSSL server
 * contexts. TestCerts makes the set on first use and keeps it for the whole process. The
 * environment registered during static initialisation hands the CA to TrustTestCa before the first
 * test and calls UntrustTestCa after the last.
 */
#include "TestCerts.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <stdexcept>

namespace {

EVP_PKEY* NewKey() {
  EVP_PKEY* key = EVP_EC_gen("P-256");
  if (!key) throw std::runtime_error("EC key");
  return key;
}

void AddExt(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  // The "hash" and "keyid" values are computed from the certificates in this context, so both must
  // already carry their public keys.
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  if (!ext) throw std::runtime_error("extension");
  X509_add_ext(cert, ext, -1);
  X509_EXTENSION_free(ext);
}

// A null issuer makes the certificate self-signed: its own name and key take the issuer's place.
// san is read only when ca is false.
X509* NewCert(EVP_PKEY* key, const char* cn, X509* issuer, EVP_PKEY* issuerKey, const char* san,
              bool ca, long serial) {
  X509* cert = X509_new();
  // Version numbers count from zero, so 2 means X.509 v3, which extensions require.
  X509_set_version(cert, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert), serial);
  // Valid from a day ago, so a slightly slow clock does not reject it, until 30 days from now.
  X509_gmtime_adj(X509_getm_notBefore(cert), -86400);
  X509_gmtime_adj(X509_getm_notAfter(cert), 30L * 86400);
  X509_set_pubkey(cert, key);
  X509_NAME* name = X509_get_subject_name(cert);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(cn),
                             -1, -1, 0);
  X509_set_issuer_name(cert, issuer ? X509_get_subject_name(issuer) : name);
  X509* signer = issuer ? issuer : cert;
  if (ca) {
    AddExt(cert, signer, NID_basic_constraints, "critical,CA:TRUE");
    AddExt(cert, signer, NID_key_usage, "critical,keyCertSign,cRLSign");
  } else {
    AddExt(cert, signer, NID_basic_constraints, "CA:FALSE");
    AddExt(cert, signer, NID_ext_key_usage, "serverAuth");
    AddExt(cert, signer, NID_subject_alt_name, san);
  }
  AddExt(cert, signer, NID_subject_key_identifier, "hash");
  // Copied from the issuer's subject key identifier, so the issuer must have been finished first.
  if (issuer) AddExt(cert, signer, NID_authority_key_identifier, "keyid");
  // The signature covers everything set above, so this comes last.
  X509_sign(cert, issuerKey ? issuerKey : key, EVP_sha256());
  return cert;
}

SSL_CTX* ServerContext(X509* cert, EVP_PKEY* key) {
  SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
  SSL_CTX_use_certificate(ctx, cert);
  SSL_CTX_use_PrivateKey(ctx, key);
  return ctx;
}

std::string Pem(X509* cert) {
  BIO* bio = BIO_new(BIO_s_mem());
  PEM_write_bio_X509(bio, cert);
  char* data = nullptr;
  long n = BIO_get_mem_data(bio, &data);
  // data points into the BIO's own memory and must be copied before BIO_free.
  std::string pem(data, static_cast<std::size_t>(n));
  BIO_free(bio);
  return pem;
}

std::string Der(X509* cert) {
  int n = i2d_X509(cert, nullptr);
  std::string der(static_cast<std::size_t>(n), '\0');
  // The first i2d_X509 call only measures. The second moves p past what it wrote, so it gets a
  // separate pointer.
  auto* p = reinterpret_cast<unsigned char*>(der.data());
  i2d_X509(cert, &p);
  return der;
}

TTestCerts Make() {
  TTestCerts certs;
  EVP_PKEY* caKey = NewKey();
  X509* ca = NewCert(caKey, "Parvenza Test CA", nullptr, nullptr, nullptr, true, 1);
  certs.CaPem = Pem(ca);
  certs.CaDer = Der(ca);

  EVP_PKEY* key = NewKey();
  X509* local = NewCert(key, "localhost", ca, caKey, "DNS:localhost,IP:127.0.0.1", false, 2);
  X509* other = NewCert(key, "other.example", ca, caKey, "DNS:other.example", false, 3);
  // Same names as the first certificate but no CA behind it, so a client that rejects it does so
  // over trust, not the host name.
  X509* self = NewCert(key, "localhost", nullptr, nullptr, "DNS:localhost,IP:127.0.0.1", false, 4);
  certs.Localhost = ServerContext(local, key);
  certs.OtherHost = ServerContext(other, key);
  certs.Untrusted = ServerContext(self, key);
  // The contexts hold their own references to certificates and key, so these can go.
  for (X509* c : {ca, local, other, self}) X509_free(c);
  EVP_PKEY_free(caKey);
  EVP_PKEY_free(key);
  return certs;
}

// Trusts the CA for the whole test program and takes it back at its end.
class TTestCaEnvironment : public ::testing::Environment {
 public:
  void SetUp() override { TrustTestCa(TestCerts()); }
  void TearDown() override { UntrustTestCa(); }
};

// GoogleTest takes ownership of the environment and deletes it.
[[maybe_unused]] ::testing::Environment* const g_environment =
    ::testing::AddGlobalTestEnvironment(new TTestCaEnvironment);

}  // namespace

const TTestCerts& TestCerts() {
  static const TTestCerts certs = Make();
  return certs;
}

SSL_CTX* LocalhostWithVersions(int minVersion, int maxVersion) {
  SSL_CTX* localhost = TestCerts().Localhost;
  // The get0 calls only borrow from the shared context, which stays unchanged by the limits set
  // below.
  SSL_CTX* ctx =
      ServerContext(SSL_CTX_get0_certificate(localhost), SSL_CTX_get0_privatekey(localhost));
  SSL_CTX_set_security_level(ctx, 0);
  SSL_CTX_set_min_proto_version(ctx, minVersion);
  SSL_CTX_set_max_proto_version(ctx, maxVersion);
  return ctx;
}
