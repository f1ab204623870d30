#!/usr/bin/python3
"""Which SASL mechanisms a server offers inside TLS, and which channel-binding
types it accepts with them, for TLS 1.2 and TLS 1.3 each; no server of ours
announces its binding types, so the only way to know is to try.

    sasl_probe.py HOST PORT CA_FILE DOMAIN USER PASSWORD

Prints one line per TLS version and one per try:
    offered TLSv1.3 PLAIN SCRAM-SHA-1 SCRAM-SHA-1-PLUS
    binding TLSv1.3 SCRAM-SHA-1-PLUS tls-exporter accepted|refused CONDITION|not computed

Each try is a fresh connection over STARTTLS. The exchange is written out
here, beside the real client, so that the probe depends on neither.
"""

import base64
import ctypes
import ctypes.util
import hashlib
import hmac
import os
import re
import socket
import ssl
import sys

HEADER = ("<?xml version='1.0'?><stream:stream to='{}' xmlns='jabber:client' "
          "xmlns:stream='http://etherx.jabber.org/streams' version='1.0'>")
SASL = "urn:ietf:params:xml:ns:xmpp-sasl"
VERSIONS = {"TLSv1.2": ssl.TLSVersion.TLSv1_2, "TLSv1.3": ssl.TLSVersion.TLSv1_3}


def read_until(sock, pattern):
    data = b""
    while not re.search(pattern, data):
        chunk = sock.recv(65536)
        if not chunk:
            raise ConnectionError("closed; got " + data.decode("utf-8", "replace"))
        data += chunk
    return data.decode("utf-8", "replace")


def secure_stream(host, port, ca_file, domain, version):
    """A stream over STARTTLS at exactly this TLS version, and its features."""
    raw = socket.create_connection((host, int(port)), timeout=10)
    raw.sendall(HEADER.format(domain).encode())
    read_until(raw, rb"</stream:features>")
    raw.sendall(b"<starttls xmlns='urn:ietf:params:xml:ns:xmpp-tls'/>")
    read_until(raw, rb"<proceed")
    context = ssl.create_default_context(cafile=ca_file)
    context.minimum_version = context.maximum_version = VERSIONS[version]
    tls = context.wrap_socket(raw, server_hostname=domain)
    tls.sendall(HEADER.format(domain).encode())
    return tls, read_until(tls, rb"</stream:features>")


def exporter(tls):
    """tls-exporter's 32 bytes, through the library under Python's socket."""
    libssl = ctypes.CDLL(ctypes.util.find_library("ssl"))
    libssl.SSL_version.argtypes = [ctypes.c_void_p]
    libssl.SSL_export_keying_material.argtypes = [
        ctypes.c_void_p, ctypes.c_char_p, ctypes.c_size_t, ctypes.c_char_p,
        ctypes.c_size_t, ctypes.c_char_p, ctypes.c_size_t, ctypes.c_int]
    # The SSL pointer follows the object header and the socket reference.
    pointer = ctypes.c_void_p.from_address(id(tls._sslobj) + 3 * ctypes.sizeof(ctypes.c_void_p))
    if libssl.SSL_version(pointer) not in (0x0303, 0x0304):
        return None
    label = b"EXPORTER-Channel-Binding"
    out = ctypes.create_string_buffer(32)
    if libssl.SSL_export_keying_material(pointer, out, 32, label, len(label), None, 0, 0) != 1:
        return None
    return out.raw


def binding_data(tls, kind):
    if kind == "tls-unique":
        return tls.get_channel_binding("tls-unique")
    if kind == "tls-server-end-point":
        return hashlib.sha256(tls.getpeercert(binary_form=True)).digest()
    return exporter(tls)


def scram_plus(tls, mechanism, kind, data, user, password):
    """'accepted', or 'refused' and the server's condition."""
    algorithm = hashlib.sha256 if "SHA-256" in mechanism else hashlib.sha1
    gs2 = "p={},,".format(kind)
    nonce = base64.b64encode(os.urandom(18)).decode()
    first_bare = "n={},r={}".format(user, nonce)
    tls.sendall("<auth xmlns='{}' mechanism='{}'>{}</auth>".format(
        SASL, mechanism, base64.b64encode((gs2 + first_bare).encode()).decode()).encode())
    answer = read_until(tls, rb"</challenge>|<failure|/>")
    found = re.search(r"<challenge[^>]*>([^<]*)</challenge>", answer)
    if not found:
        return "refused " + condition(answer)
    server_first = base64.b64decode(found.group(1)).decode()
    fields = dict(part.split("=", 1) for part in server_first.split(","))
    salted = hashlib.pbkdf2_hmac(algorithm().name, password.encode(),
                                 base64.b64decode(fields["s"]), int(fields["i"]))
    client_key = hmac.new(salted, b"Client Key", algorithm).digest()
    stored_key = algorithm(client_key).digest()
    without_proof = "c={},r={}".format(
        base64.b64encode(gs2.encode() + data).decode(), fields["r"])
    message = ",".join([first_bare, server_first, without_proof]).encode()
    signature = hmac.new(stored_key, message, algorithm).digest()
    proof = bytes(a ^ b for a, b in zip(client_key, signature))
    final = without_proof + ",p=" + base64.b64encode(proof).decode()
    tls.sendall("<response xmlns='{}'>{}</response>".format(
        SASL, base64.b64encode(final.encode()).decode()).encode())
    answer = read_until(tls, rb"<success|</failure>|<failure[^>]*/>")
    return "accepted" if "<success" in answer else "refused " + condition(answer)


def condition(answer):
    found = re.search(r"<failure[^>]*>\s*<([a-z-]+)", answer)
    return found.group(1) if found else answer[:200]


def main():
    host, port, ca_file, domain, user, password = sys.argv[1:7]
    for version in VERSIONS:
        try:
            tls, features = secure_stream(host, port, ca_file, domain, version)
            tls.close()
        except (OSError, ConnectionError) as error:
            print("offered", version, "no TLS at this version:", error)
            continue
        mechanisms = re.findall(r"<mechanism>([^<]+)</mechanism>", features)
        print("offered", version, " ".join(sorted(mechanisms)))
        for mechanism in sorted(m for m in mechanisms if m.endswith("-PLUS")):
            for kind in ("tls-unique", "tls-server-end-point", "tls-exporter"):
                tls, _ = secure_stream(host, port, ca_file, domain, version)
                data = binding_data(tls, kind)
                result = (scram_plus(tls, mechanism, kind, data, user, password)
                          if data else "not computed")
                tls.close()
                print("binding", version, mechanism, kind, result)
        sys.stdout.flush()


if __name__ == "__main__":
    main()
