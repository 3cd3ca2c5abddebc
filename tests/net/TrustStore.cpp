// Where the client under test looks for trusted roots: the test prefix's
// local-machine ROOT store under Windows, a CA file named by PV_CA_FILE on the
// host. Kept apart from the OpenSSL code because wincrypt.h clashes with it.
#include "TestCerts.h"

#ifdef _WIN32
// winsock2.h before windows.h, wincrypt.h after it
// clang-format off
#include <winsock2.h>
#include <windows.h>
#include <wincrypt.h>
// clang-format on

#include <vector>

namespace {

// The registry store under the local machine's ROOT: Wine's system ROOT
// store is the host's roots plus what this store holds, and on Windows it is
// part of the machine's trusted roots as well.
HCERTSTORE OpenMachineRoot() {
  return CertOpenStore(CERT_STORE_PROV_SYSTEM_REGISTRY_W, 0, 0, CERT_SYSTEM_STORE_LOCAL_MACHINE,
                       L"ROOT");
}

// Test CAs of earlier runs that did not get to clean up, and this run's.
// Collected first: Wine does not end an enumeration that deletes as it goes.
void RemoveTestCas(HCERTSTORE store) {
  std::vector<PCCERT_CONTEXT> found;
  PCCERT_CONTEXT cert = nullptr;
  while ((cert = CertEnumCertificatesInStore(store, cert)) != nullptr) {
    wchar_t name[128];
    CertGetNameStringW(cert, CERT_NAME_SIMPLE_DISPLAY_TYPE, 0, nullptr, name, 128);
    if (wcscmp(name, L"Parvenza Test CA") == 0)
      found.push_back(CertDuplicateCertificateContext(cert));
  }
  for (PCCERT_CONTEXT c : found) CertDeleteCertificateFromStore(c);
}

}  // namespace

void TrustTestCa(const TTestCerts& certs) {
  HCERTSTORE store = OpenMachineRoot();
  if (!store) return;
  RemoveTestCas(store);
  CertAddEncodedCertificateToStore(
      store, X509_ASN_ENCODING, reinterpret_cast<const BYTE*>(certs.CaDer.data()),
      static_cast<DWORD>(certs.CaDer.size()), CERT_STORE_ADD_REPLACE_EXISTING, nullptr);
  CertCloseStore(store, 0);  // written to the registry here
}

void UntrustTestCa() {
  if (HCERTSTORE store = OpenMachineRoot()) {
    RemoveTestCas(store);
    CertCloseStore(store, 0);
  }
}
#else
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {
std::string g_file;
}

void TrustTestCa(const TTestCerts& certs) {
  const char* tmp = std::getenv("TMPDIR");
  g_file =
      std::string(tmp && *tmp ? tmp : "/tmp") + "/pv-test-ca-" + std::to_string(getpid()) + ".pem";
  if (FILE* f = std::fopen(g_file.c_str(), "wb")) {
    std::fwrite(certs.CaPem.data(), 1, certs.CaPem.size(), f);
    std::fclose(f);
  }
  setenv("PV_CA_FILE", g_file.c_str(), 1);
}

void UntrustTestCa() {
  if (!g_file.empty()) std::remove(g_file.c_str());
  unsetenv("PV_CA_FILE");
}
#endif
