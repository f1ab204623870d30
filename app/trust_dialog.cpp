/*
 * Asks the user whether to trust a server certificate in a modal dialog. RunTrustDialog puts the
 * certificate and the changed flag into a TrustQuestion on its own stack and passes its address to
 * dlg_run as the start-up parameter. TrustProc reads that question only on WM_INITDIALOG, filling
 * every field from it as capped text. It ends the dialog with kTrustButton for the trust button
 * alone and with 0 for refusing, Return, Escape and closing.
 */
#include "app/trust_dialog.h"

#include "platform/core/wide_text.h"

namespace {

struct TrustQuestion {
    const MServerCertificate* certificate;
    bool changed;
};

// Names can be long; the fields are a few lines high.
constexpr std::size_t kFieldChars = 200;

// Two lines of sixteen pairs: the whole fingerprint stays in view, and a
// person compares it in halves.
std::string FingerprintLines(const std::string& fingerprint) {
    // Sixteen pairs at three characters each give 48. For a fingerprint of 32 colon-separated
    // pairs (95 characters), the first line takes characters 0 to 46 and the second starts at 48,
    // so the separator at 47 is dropped in favour of the line break.
    constexpr std::size_t kHalf = 16 * 3;
    if (fingerprint.size() <= kHalf)
        return fingerprint;
    return fingerprint.substr(0, kHalf - 1) + "\n" + fingerprint.substr(kHalf);
}

void SetField(WindowHandle dialog, int id, const std::string& text) {
    // The text is converted with kFieldChars as its limit, so a long name from the server cannot
    // flood a field.
    const std::u16string wide = wide_from_utf8(text, kFieldChars);
    dlg_set_item_text(dialog, id, wide.c_str());
}

intptr_t TrustProc(WindowHandle dialog, uint32_t message, uintptr_t wParam, intptr_t lParam) {
    if (message == WM_INITDIALOG) {
        const auto* question = reinterpret_cast<const TrustQuestion*>(lParam);
        const MServerCertificate& certificate = *question->certificate;
        SetField(dialog, kTrustHeadline, TrustDialogHeadline(question->changed));
        SetField(dialog, kTrustServer, certificate.host);
        SetField(dialog, kTrustSubject, certificate.subject);
        SetField(dialog, kTrustIssuer,
                 certificate.selfSigned ? "itself (self-signed)" : certificate.issuer);
        SetField(dialog, kTrustValidFrom, certificate.notBefore);
        SetField(dialog, kTrustValidUntil, certificate.notAfter);
        SetField(dialog, kTrustFingerprint, FingerprintLines(certificate.sha256Fingerprint));
        // Focus on refusing, so a key pressed in haste does not trust.
        wnd_set_focus(dlg_item(dialog, kRefuseButton));
        // Returning 0 from WM_INITDIALOG keeps the focus just set on the refuse button instead of
        // letting the dialog move it to its first control.
        return 0;
    }
    if (message != WM_COMMAND)
        return 0;
    switch (LOWORD(wParam)) {
    case kTrustButton:
        dlg_end(dialog, kTrustButton);
        return 1;
    case kRefuseButton:
    case IDOK: // Return: the default button, which refuses
    case IDCANCEL:
        // 0 never equals kTrustButton, so RunTrustDialog reports false for each of these ways out.
        dlg_end(dialog, 0);
        return 1;
    default:
        return 0;
    }
}

} // namespace

std::string TrustDialogHeadline(bool changed) {
    return changed ? "This server's certificate has CHANGED since you trusted it. Trust the new "
                     "one only if the server's administrator confirms its fingerprint."
                   : "This server's certificate is not trusted. Trust it only if its fingerprint "
                     "is the one the server's administrator gave you.";
}

bool RunTrustDialog(ModuleHandle module, WindowHandle owner, const MServerCertificate& certificate,
                    bool changed) {
    // The question lives on this frame for the whole modal run, so the pointer handed over as
    // lParam stays valid while TrustProc reads it.
    TrustQuestion question{&certificate, changed};
    return dlg_run(module, kTrustDialog, owner, TrustProc, reinterpret_cast<intptr_t>(&question)) ==
           kTrustButton;
}
