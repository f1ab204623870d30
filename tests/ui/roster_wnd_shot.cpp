// Shows a roster pane filled with groups, contacts of several services
// (some available), a service and an open chat, then saves a screenshot of
// it and prints where the tree is: roster_wnd_shot <file.png>
#include <cstdio>

#include "roster/roster_dispatch.h"
#include "roster/roster_stanzas.h"
#include "ui/MRosterWnd.h"
#include "ui/ProgramModule.h"

#include "pane_frame.h"
#include "pane_shot.h"

// Uses the same exit codes as the other shot program: 2 without a file argument, otherwise
// save_screen's result.
int main(int argc, char** argv) {
    if (argc < 2)
        return 2;
    wnd_init(argc, argv);
    MJabberRoster model;
    MWndGroup group;
    PaneFrame frame(&group, u"SHOTFRAME", 240, 320);
    frame.Create(nullptr, 0, 0);
    MRosterWnd roster(&model, ProgramModule(), &group, "", -1);
    roster.Create(&frame, 0, 222);
    model.AddDefaultGroups();

    // Two transports are registered as agents and listed as services, so contacts on their domains
    // get service icons.
    model.SetAgents({MJabberAgent("aim.example.org", "AIM Transport", "", "aim"),
                     MJabberAgent("icq.example.org", "ICQ Transport", "", "icq")});
    model.AddService("AIM Transport", "aim");
    model.AddService("ICQ Transport", "icq");
    // The roster arrives as a result stanza built from five items, parsed by ServerBytes and
    // applied stanza by stanza, as a server's reply would be.
    ServerBytes server;
    const std::string result =
        roster_iq_text(STYPE_RESULT, {{"alice@example.org", "Alice", "", "both"},
                                      {"bob@example.org", "Bob", "Friends", "both"},
                                      {"carol@example.org", "Carol", "Friends", "both"},
                                      {"screen@aim.example.org", "Screen", "Friends", "both"},
                                      {"4711@icq.example.org", "Number", "Work", "both"}});
    for (stanza s : server.feed(result))
        ApplyRosterItems(model, s);
    // Alice is away with a status text, Bob is available at pc, and the AIM contact and the AIM
    // transport itself are available. Carol and the ICQ contact stay offline.
    model.ApplyPresence("alice@example.org/home", "Away", true);
    model.ApplyPresence("bob@example.org/pc", "", true);
    model.ApplyPresence("screen@aim.example.org", "", true);
    model.ApplyPresence("aim.example.org", "", true);
    roster.ApplyPendingUpdates();
    // An open chat with Bob's pc resource, shown under Active Chats.
    roster.AddActiveChat(u"bob@example.org/pc", u"pc");
    roster.Show();
    pump_for(800);

    Rect r;
    wnd_get_window_rect(roster.Tree(), &r);
    // Prints the tree's screen rectangle for the side that checks the shot.
    std::printf("tree: %d %d %d %d\n", r.left, r.top, r.right, r.bottom);
    const int saved = save_screen(argv[1], 240, 320);
    roster.Close();
    frame.Close();
    return saved;
}
