-- Gives every error stanza sent to a client the numeric `code` attribute and
-- the human-readable text inside <error>, the form that servers of the
-- client's first years sent and that the client reads. The named condition
-- stays, so newer readers see no difference.
module:set_global();

local filters = require "util.filters";

local xmlns_stanzas = "urn:ietf:params:xml:ns:xmpp-stanzas";

local codes = {
	["bad-request"] = "400";
	["conflict"] = "409";
	["feature-not-implemented"] = "501";
	["forbidden"] = "403";
	["gone"] = "302";
	["internal-server-error"] = "500";
	["item-not-found"] = "404";
	["jid-malformed"] = "400";
	["not-acceptable"] = "406";
	["not-allowed"] = "405";
	["not-authorized"] = "401";
	["payment-required"] = "402";
	["policy-violation"] = "406";
	["recipient-unavailable"] = "404";
	["redirect"] = "302";
	["registration-required"] = "407";
	["remote-server-not-found"] = "404";
	["remote-server-timeout"] = "504";
	["resource-constraint"] = "500";
	["service-unavailable"] = "503";
	["subscription-required"] = "407";
	["undefined-condition"] = "500";
	["unexpected-request"] = "400";
};

local function add_code(stanza, session)
	if type(stanza) ~= "table" or not stanza.attr or stanza.attr.type ~= "error" then
		return stanza;
	end
	local error_tag = stanza:get_child("error");
	if not error_tag or error_tag.attr.code then
		return stanza;
	end
	local condition, text;
	for child in error_tag:childtags(nil, xmlns_stanzas) do
		if child.name == "text" then
			text = child:get_text();
		elseif not condition then
			condition = child.name;
		end
	end
	local code = condition and codes[condition];
	if not code then
		return stanza;
	end
	error_tag.attr.code = code;
	table.insert(error_tag, 1, text or condition);
	return stanza;
end

local function on_session(session)
	if session.type and session.type:match("^c2s") then
		filters.add_filter(session, "stanzas/out", add_code, -100);
	end
end

filters.add_filter_hook(on_session);

function module.unload()
	filters.remove_filter_hook(on_session);
end
