#pragma once
// Certificates made when the tests start: a test CA that the client is told
// to trust, server certificates it signed, and a self-signed one it did not.
#include <string>

struct ssl_ctx_st;

struct TTestCerts {
  std::string CaPem;  // the test CA's certificate
  std::string CaDer;
  ssl_ctx_st* Localhost;  // server context: localhost and 127.0.0.1, signed by the CA
  ssl_ctx_st* OtherHost;  // signed by the CA, but for other.example only
  ssl_ctx_st* Untrusted;  // self-signed localhost
};

// Made once per process, on first use.
const TTestCerts& TestCerts();

// A new server context with Localhost's certificate that offers only the TLS
// versions from `minVersion` to `maxVersion`. Its security level is 0, without
// which OpenSSL offers nothing below TLS 1.2. The caller frees it.
ssl_ctx_st* LocalhostWithVersions(int minVersion, int maxVersion);

// Makes the client trust the test CA: the PV_CA_FILE file on the host, the
// test prefix's local-machine ROOT store under Windows. Undone by UntrustTestCa.
void TrustTestCa(const TTestCerts& certs);
void UntrustTestCa();
