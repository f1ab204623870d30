#!/usr/bin/python3
"""The other side of the interop tests: a client of another library, driven
line by line by the test.

    interop_peer.py JID PASSWORD HOST PORT [--tls CA_FILE | --starttls CA_FILE]

It logs in (SASL, as most clients do), fetches its roster, comes online and
prints "ready". With --tls it speaks TLS from the first byte, with
--starttls it asks for TLS on the plain stream; either trusts that CA only. Then it reads commands from stdin and prints what arrives,
one line each, fields separated by tabs. Inside a field a backslash, a tab,
a newline and a carriage return are written as \\\\, \\t, \\n and \\r.

Commands:
    message TO TYPE BODY          a message of TYPE ("chat", "normal")
    headline TO SUBJECT BODY      a headline message
    presence TYPE TO STATUS SHOW  TYPE and TO may be empty (available, broadcast)
    roster_set JID NAME GROUPS    NAME may be empty (no name); GROUPS joined by ","
    roster_remove JID
    quit                          ends the stream and the program

Printed:
    ready | failed_auth | disconnected
    message FROM TYPE SUBJECT BODY
    presence FROM TYPE STATUS SHOW  TYPE "available" for an available one
    stanza XML                    every stanza received, as the library shows it
    result ID TYPE                the answer to a roster_set or roster_remove
"""

import asyncio
import logging
import os
import sys

import slixmpp


def escape(text):
    return (text.replace("\\", "\\\\").replace("\t", "\\t")
            .replace("\n", "\\n").replace("\r", "\\r"))


def unescape(text):
    out, i = [], 0
    while i < len(text):
        if text[i] == "\\" and i + 1 < len(text):
            out.append({"\\": "\\", "t": "\t", "n": "\n", "r": "\r"}.get(text[i + 1],
                                                                        text[i + 1]))
            i += 2
        else:
            out.append(text[i])
            i += 1
    return "".join(out)


def emit(*fields):
    sys.stdout.write("\t".join(escape(str(f)) for f in fields) + "\n")
    sys.stdout.flush()


class Peer(slixmpp.ClientXMPP):
    def __init__(self, jid, password):
        super().__init__(jid, password)
        # Loopback only: the plain port carries the password in the clear.
        self["feature_mechanisms"].unencrypted_plain = True
        # A password login always: some servers offer EXTERNAL inside TLS,
        # which needs a client certificate this peer does not have.
        self["feature_mechanisms"].use_mechs = {
            name for name in slixmpp.util.sasl.client.MECHANISMS
            if name not in ("EXTERNAL", "ANONYMOUS")}
        # The test decides every answer to a subscription request.
        self.auto_authorize = None
        self.auto_subscribe = False
        self.add_event_handler("session_start", self.on_start)
        self.add_event_handler("failed_auth", lambda _: self.on_failed_auth())
        self.add_event_handler("disconnected", lambda _: emit("disconnected"))
        # Straight from the stream, before the library's roster logic, which
        # drops some presences (an own other resource's, for one).
        self.add_filter("in", self.on_stanza)

    async def on_start(self, _):
        await self.get_roster()
        self.send_presence()
        emit("ready")

    def on_failed_auth(self):
        emit("failed_auth")
        self.disconnect()

    def on_stanza(self, stanza):
        emit("stanza", str(stanza))
        if isinstance(stanza, slixmpp.Message) and stanza["body"]:
            emit("message", stanza["from"], stanza["type"], stanza["subject"], stanza["body"])
        elif isinstance(stanza, slixmpp.Presence):
            # The library reports the show value as the type of an available presence.
            kind = stanza["type"]
            if kind in ("away", "chat", "dnd", "xa", ""):
                kind = "available"
            emit("presence", stanza["from"], kind, stanza["status"], stanza["show"])
        return stanza

    async def roster_change(self, jid, item):
        iq = self.Iq()
        iq["type"] = "set"
        iq["roster"]["items"] = {jid: item}
        try:
            answer = await iq.send()
            emit("result", jid, answer["type"])
        except slixmpp.exceptions.IqError as error:
            emit("result", jid, error.iq["type"])

    def command(self, line):
        fields = [unescape(f) for f in line.rstrip("\n").split("\t")]
        name, args = fields[0], fields[1:]
        if name == "message":
            self.send_message(mto=args[0], mtype=args[1], mbody=args[2])
        elif name == "headline":
            self.send_message(mto=args[0], mtype="headline", msubject=args[1], mbody=args[2])
        elif name == "presence":
            pres = self.make_presence(pto=args[1] or None, pstatus=args[2] or None,
                                      pshow=args[3] or None)
            if args[0]:
                pres["type"] = args[0]
            pres.send()
        elif name == "roster_set":
            item = {"groups": [g for g in args[2].split(",") if g]}
            if args[1]:
                item["name"] = args[1]
            asyncio.ensure_future(self.roster_change(args[0], item))
        elif name == "roster_remove":
            asyncio.ensure_future(self.roster_change(args[0], {"subscription": "remove"}))
        elif name == "quit":
            self.disconnect()
        else:
            emit("unknown_command", name)


def main():
    logging.basicConfig(level=logging.WARNING, stream=sys.stderr)
    jid, password, host, port = sys.argv[1:5]
    security = sys.argv[5] if len(sys.argv) > 6 else ""
    tls = security == "--tls"
    starttls = security == "--starttls"
    peer = Peer(jid, password)
    if tls or starttls:
        peer.ca_certs = sys.argv[6]
    loop = asyncio.get_event_loop()

    pending = bytearray()

    def on_input():
        # Raw reads: a buffered readline would keep a second command of the
        # same read waiting for more input that may never come.
        data = os.read(sys.stdin.fileno(), 65536)
        if not data:  # the test has gone: leave with it
            peer.disconnect()
            loop.remove_reader(sys.stdin.fileno())
            return
        pending.extend(data)
        while b"\n" in pending:
            line, _, rest = bytes(pending).partition(b"\n")
            pending[:] = rest
            peer.command(line.decode("utf-8"))

    loop.add_reader(sys.stdin.fileno(), on_input)
    peer.connect((host, int(port)), use_ssl=tls, force_starttls=starttls,
                 disable_starttls=not starttls)
    loop.run_until_complete(peer.disconnected)


if __name__ == "__main__":
    main()
