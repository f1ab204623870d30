// Shows four Jabber contacts, one available, one away, one busy and one
// offline, saves a screenshot and prints each contact's row on the screen:
// roster_presence_shot <file.png>
#include <cstdio>

#include "ui/MRosterWnd.h"
#include "ui/ProgramModule.h"

#include "pane_frame.h"
#include "pane_shot.h"

// Exits with 2 without a file argument. Otherwise it returns save_screen's code: 0 when saved, 4
// without a screen, 5 when the file is not written.
int main(int argc, char** argv) {
    if (argc < 2)
        return 2;
    wnd_init(argc, argv);
    // The model is declared first, so it is destroyed after the roster that was given its address.
    MJabberRoster model;
    MWndGroup group;
    PaneFrame frame(&group, u"SHOTFRAME", 240, 320);
    frame.Create(nullptr, 0, 0);
    MRosterWnd roster(&model, ProgramModule(), &group, "", -1);
    roster.Create(&frame, 0, 222);
    model.AddDefaultGroups();

    const struct {
        const char* name;
        const char* jid;
        bool available;
        PresenceShow show;
    } contacts[] = {{"available", "ann@example.org", true, PresenceShow::Normal},
                    {"away", "ben@example.org", true, PresenceShow::Away},
                    {"busy", "cid@example.org", true, PresenceShow::Busy},
                    {"offline", "dee@example.org", false, PresenceShow::Normal}};
    for (const auto& c : contacts) {
        model.AddContact(kContactsGroup, c.name, c.jid);
        // Each contact gets one presence from resource pc with no status text, available or not
        // and with its own show value.
        model.ApplyPresence(std::string(c.jid) + "/pc", "", c.available, c.show);
    }
    // Carries the model's queued changes to the tree before the pane is shown and drawn.
    roster.ApplyPendingUpdates();
    roster.Show();
    pump_for(800);

    // Each contact's row, on the screen.
    Rect tree;
    wnd_get_window_rect(roster.Tree(), &tree);
    const TreeItemHandle contactsItem = roster.FindGroupItem(kContactsGroup);
    for (TreeItemHandle c = tree_next(roster.Tree(), contactsItem, TVGN_CHILD); c;
         c = tree_next(roster.Tree(), c, TVGN_NEXT)) {
        TreeItemRect row;
        row.item = c;
        // Items the tree gives no rectangle for are skipped, not printed.
        if (!wnd_send(roster.Tree(), TVM_GETITEMRECT, 0, reinterpret_cast<intptr_t>(&row)))
            continue;
        // One line per row: the nickname, then left, top, right and bottom. Each is moved from
        // tree coordinates to the screen by adding the tree window's origin.
        std::printf("%s: %d %d %d %d\n", roster.ItemEntry(c)->nickname.c_str(),
                    tree.left + row.rect.left, tree.top + row.rect.top, tree.left + row.rect.right,
                    tree.top + row.rect.bottom);
    }
    // Flushed before the screenshot, so the printed rows reach the reader before the program saves
    // and exits.
    std::fflush(stdout);
    const int saved = save_screen(argv[1], 240, 320);
    roster.Close();
    frame.Close();
    return saved;
}
