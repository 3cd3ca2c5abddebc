"""Test CA and server certificates, made with the openssl command line.

Made once per build tree and kept there; several test processes may ask at
the same time, so the set is made in a temporary folder under a lock and
renamed into place.
"""

import fcntl
import os
import shutil
import subprocess
import tempfile
from dataclasses import dataclass
from pathlib import Path

DAYS_CA = 3650
DAYS_LEAF = 365  # stay below the 398-day limit some verifiers apply


@dataclass
class CertSet:
    dir: Path
    service_host: str

    @property
    def ca_pem(self):
        return self.dir / "ca.pem"

    @property
    def ca_der(self):
        """The test CA in DER form, for the driver's addroot."""
        return self.dir / "ca.der"

    def leaf(self, kind="server"):
        """(cert, key) of a server certificate:
        server    - for localhost, 127.0.0.1 and the service host, by the test CA
        otherhost - for other.invalid only, by the test CA
        untrusted - the right names, by a second CA that nobody installs
        selfsigned- the right names, signed by itself"""
        return self.dir / (kind + ".pem"), self.dir / (kind + ".key")


def _openssl(args, cwd):
    r = subprocess.run(["openssl"] + args, cwd=cwd, capture_output=True, text=True, timeout=60)
    if r.returncode != 0:
        raise RuntimeError("openssl %s failed: %s" % (" ".join(args), r.stderr.strip()))


def _make_ca(d, name, cn):
    _openssl(
        [
            "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-sha256",
            "-keyout", name + ".key", "-out", name + ".pem", "-days", str(DAYS_CA),
            "-subj", "/O=Parvenza Tests/CN=" + cn,
            "-addext", "basicConstraints=critical,CA:TRUE",
            "-addext", "keyUsage=critical,keyCertSign,cRLSign",
            "-addext", "subjectKeyIdentifier=hash",
        ],
        d,
    )


def _make_leaf(d, name, ca, sans, cn):
    ext = Path(d) / (name + ".ext")
    ext.write_text(
        "basicConstraints=CA:FALSE\n"
        "keyUsage=critical,digitalSignature,keyEncipherment\n"
        "extendedKeyUsage=serverAuth\n"
        "subjectKeyIdentifier=hash\n"
        "authorityKeyIdentifier=keyid\n"
        "subjectAltName=" + ",".join(sans) + "\n"
    )
    _openssl(["req", "-newkey", "rsa:2048", "-nodes", "-sha256", "-keyout", name + ".key",
              "-out", name + ".csr", "-subj", "/O=Parvenza Tests/CN=" + cn], d)
    if ca is None:
        _openssl(["x509", "-req", "-in", name + ".csr", "-signkey", name + ".key", "-sha256",
                  "-days", str(DAYS_LEAF), "-extfile", ext.name, "-out", name + ".pem"], d)
    else:
        _openssl(["x509", "-req", "-in", name + ".csr", "-CA", ca + ".pem", "-CAkey", ca + ".key",
                  "-CAcreateserial", "-sha256", "-days", str(DAYS_LEAF), "-extfile", ext.name,
                  "-out", name + ".pem"], d)


def _san_list(service_host):
    sans = ["DNS:localhost", "IP:127.0.0.1"]
    if service_host and service_host != "localhost":
        sans.append(("IP:" if service_host.replace(".", "").isdigit() else "DNS:") + service_host)
    return sans


def _still_valid(pem, seconds=7 * 86400):
    r = subprocess.run(["openssl", "x509", "-checkend", str(seconds), "-noout", "-in", str(pem)],
                       capture_output=True, timeout=30)
    return r.returncode == 0


def make_certs(cache_dir, service_host=None):
    """Returns the CertSet for service_host (default: env PV_SERVICE_HOST or
    parvenza.net), making it under cache_dir when missing or expiring."""
    service_host = service_host or os.environ.get("PV_SERVICE_HOST") or "parvenza.net"
    cache_dir = Path(cache_dir)
    cache_dir.mkdir(parents=True, exist_ok=True)
    final = cache_dir / service_host
    files = ["ca.pem", "ca.der"] + [k + s for k in ("server", "otherhost", "untrusted", "selfsigned")
                                     for s in (".pem", ".key")]
    with open(cache_dir / ".lock", "w") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        if all((final / f).is_file() for f in files) and _still_valid(final / "server.pem") \
                and _still_valid(final / "ca.pem"):
            return CertSet(final, service_host)
        tmp = Path(tempfile.mkdtemp(prefix=".certs-", dir=cache_dir))
        try:
            _make_ca(tmp, "ca", "Parvenza Test CA")
            _make_ca(tmp, "ca2", "Parvenza Untrusted CA")
            sans = _san_list(service_host)
            _make_leaf(tmp, "server", "ca", sans, service_host)
            _make_leaf(tmp, "otherhost", "ca", ["DNS:other.invalid"], "other.invalid")
            _make_leaf(tmp, "untrusted", "ca2", sans, service_host)
            _make_leaf(tmp, "selfsigned", None, sans, service_host)
            _openssl(["x509", "-in", "ca.pem", "-outform", "DER", "-out", "ca.der"], tmp)
            # Serve the chain so that clients that expect it get it.
            for k, ca in (("server", "ca"), ("otherhost", "ca"), ("untrusted", "ca2")):
                with open(tmp / (k + ".pem"), "a") as f:
                    f.write((tmp / (ca + ".pem")).read_text())
            if final.exists():
                shutil.rmtree(final)
            os.rename(tmp, final)
        finally:
            if tmp.exists():
                shutil.rmtree(tmp, ignore_errors=True)
        return CertSet(final, service_host)
