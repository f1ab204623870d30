#pragma once
// The question put to the user when a server shows a certificate that
// nothing trusts (resource 260): who the certificate names, who issued it,
// when it is valid and its SHA-256 fingerprint, with two buttons that say
// what they do. Every field comes from the server and is shown as plain
// text; refusing is the default, also for Return, Escape and closing.

#include "platform/window/window.h"
#include "session/MSessionHost.h"

inline constexpr int kTrustDialog = 260;

// The dialog's fields, for tests that read them.
enum : int {
    kTrustHeadline = 1070,
    kTrustServer = 1071,
    kTrustSubject = 1072,
    kTrustIssuer = 1073,
    kTrustValidFrom = 1074,
    kTrustValidUntil = 1075,
    kTrustFingerprint = 1076,
    kTrustButton = 1077,
    kRefuseButton = 1078,
};

// The headline above the fields: `changed` says that another certificate
// was trusted for this server before.
std::string TrustDialogHeadline(bool changed);

// Runs the dialog modally over `owner` (user-interface thread). True only
// when the user chose "Trust this certificate".
bool RunTrustDialog(ModuleHandle module, WindowHandle owner, const MServerCertificate& certificate,
                    bool changed);
