/*
 * Builds the MSetupContext the setup dialogs use, with the app's settings, module and main window,
 * and with callbacks into the app and the roster.
 */
#include "app/MJabberApp.h"
#include "app/MMainFrame.h"
#include "app/setup/setup_dialogs.h"
#include "roster/MJabberRoster.h"
#include "session/MJabberSession.h"
#include "ui/MRosterWnd.h"
#include "ui/MWndHandler.h"

MSetupContext SetupContextFor(MJabberApp& app, const MJabberRoster* roster) {
    MSetupContext c;
    c.settings = &app.Settings();
    c.module = app.Instance();
    c.owner = app.MainFrame() ? app.MainFrame()->Hwnd() : nullptr;
    // The callbacks hold app by reference and roster by pointer, so the context must not be used
    // after either is gone.
    c.bringRosterToFront = [&app] {
        if (MWndHandler* rosterWindow = app.RosterWindow())
            rosterWindow->RequestBringToFront();
    };
    c.logOff = [&app] { app.LogOff(); };
    c.logOn = [&app] { app.LogOn(); };
    if (roster)
        c.gatewayFor = [roster](const std::string& serviceId) {
            return roster->FindAgentByService(serviceId).jid;
        };
    c.requestRegistration = [&app](const std::string& gatewayJid) {
        if (MJabberSession* session = app.Session())
            session->RequestRegistration(gatewayJid.c_str());
    };
    c.selectedContact = [&app] {
        auto* rosterWindow = dynamic_cast<MRosterWnd*>(app.RosterWindow());
        return rosterWindow ? rosterWindow->SelectedJid() : std::string();
    };
    return c;
}
