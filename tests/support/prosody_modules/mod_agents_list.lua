-- Answers the old gateway list ("jabber:iq:agents") from the configuration,
-- as servers of the client's first years did:
--   agents_list = { { jid = "msn.localhost", name = "MSN Gateway", service = "msn" } }
local st = require "util.stanza";

local agents = module:get_option("agents_list", {});

local function answer(event)
	local origin, stanza = event.origin, event.stanza;
	local reply = st.reply(stanza):query("jabber:iq:agents");
	for _, agent in ipairs(agents) do
		reply:tag("agent", { jid = agent.jid })
			:tag("name"):text(agent.name):up()
			:tag("service"):text(agent.service):up()
		:up();
	end
	origin.send(reply);
	return true;
end

-- Asked without a `to` (as the client does) the request is the account's own;
-- addressed to the server it is the host's.
module:hook("iq-get/self/jabber:iq:agents:query", answer);
module:hook("iq-get/host/jabber:iq:agents:query", answer);
