#!/usr/bin/python3
"""A gateway to another network, for tests: an external component on the
test's server that hands out a registration form with a key, asks for
the user's presence once registered (as gateways do), writes down
each registration and presence it receives (one JSON line each, to the
record file), and names itself a gateway in service discovery.

    gateway_component.py JID SECRET HOST PORT TYPE KEY RECORD_FILE

Writes {"event": "ready"} once the server has accepted it."""
import json
import sys

from slixmpp.componentxmpp import ComponentXMPP
from slixmpp.xmlstream import ET
from slixmpp.xmlstream.handler import Callback
from slixmpp.xmlstream.matcher import MatchXPath

REGISTER = "jabber:iq:register"


class Gateway(ComponentXMPP):
    def __init__(self, jid, secret, host, port, kind, key, record):
        super().__init__(jid, secret, host, int(port))
        self.kind, self.key, self.record = kind, key, record
        self.register_plugin("xep_0030")
        self["xep_0030"].add_identity(category="gateway", itype=kind, name=kind.upper() + " Gateway")
        self.register_handler(Callback(
            "register", MatchXPath("{%s}iq/{%s}query" % (self.default_ns, REGISTER)),
            self.on_register))
        self.register_handler(Callback(
            "any presence", MatchXPath("{%s}presence" % self.default_ns), self.on_presence))
        self.add_event_handler("session_start", lambda _: self.write({"event": "ready"}))

    def write(self, entry):
        with open(self.record, "a", encoding="utf-8") as out:
            out.write(json.dumps(entry) + "\n")

    def on_register(self, iq):
        query = iq.xml.find("{%s}query" % REGISTER)
        if iq["type"] == "get":
            reply = iq.reply(clear=True)
            form = ET.Element("{%s}query" % REGISTER)
            ET.SubElement(form, "{%s}instructions" % REGISTER).text = "Your account, please."
            ET.SubElement(form, "{%s}username" % REGISTER)
            ET.SubElement(form, "{%s}password" % REGISTER)
            ET.SubElement(form, "{%s}key" % REGISTER).text = self.key
            reply.xml.append(form)
            reply.send()
        elif iq["type"] == "set":
            field = lambda name: query.findtext("{%s}%s" % (REGISTER, name)) or ""
            self.write({"event": "register", "from": str(iq["from"]),
                        "username": field("username"), "password": field("password"),
                        "key": field("key")})
            iq.reply(clear=True).send()
            # As gateways do: ask to see the user, who lets the gateway in.
            self.send_presence(pto=iq["from"].bare, ptype="subscribe")

    def on_presence(self, presence):
        self.write({"event": "presence", "from": str(presence["from"]), "type": presence["type"]})


if __name__ == "__main__":
    gateway = Gateway(*sys.argv[1:8])
    gateway.connect()
    gateway.process(forever=True)
