// The program's entry: the settings and the application object, then one
// instance per user and device folder (a second start hands its command line
// to the running one and ends), the stop signals, a word about damaged
// settings or key files, then the start-up sequence and the message loop.
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

#include "app/MJabberApp.h"
#include "app/MMainFrame.h"
#include "app/command_line.h"
#include "app/error_boxes.h"
#include "app/quit_signals.h"
#include "app/settings.h"
#include "app/single_instance.h"
#include "app/stored_files_check.h"
#include "app/test_control.h"
#include "platform/core/device_folder.h"
#include "platform/htmlview/html_control.h"
#include "platform/net/secure_socket.h"
#include "platform/window/window.h"
#include "ui/ProgramModule.h"

int main(int argc, char** argv) {
    const std::string commandLine = CommandLineFromArguments(argc, argv);
    wnd_init(argc, argv);
    ShowNetErrorsInMessageBoxes();
    const std::string device = device_root();
    if (!device.empty())
        secure_socket_set_trust_folder((device + "/Certificates").c_str());
    const ModuleHandle program = ProgramModule();
    // A viewer that cannot be registered shows in the panes' own boxes.
    InitHTMLControl(program);

    // Made here rather than before the entry, so that a registry that cannot
    // be opened fails inside the program and not in the runtime's start-up,
    // and the order (settings first) does not rest on the linker.
    MSettings settings;
    MJabberApp app(settings);

    MSingleInstance instance(InstanceFolder());
    switch (instance.TakeOrFind()) {
    case MSingleInstance::Claim::kRunning:
        if (instance.Forward(commandLine))
            return 0;
        std::fprintf(stderr, "palavero: the running instance did not answer\n");
        return 1;
    case MSingleInstance::Claim::kUnavailable:
        std::fprintf(stderr, "palavero: no private folder for the instance's socket; "
                             "running without hand-over of later starts\n");
        break;
    case MSingleInstance::Claim::kFirst:
        break;
    }

    std::optional<MTestControl> control; // listens only when a test asks for it
    // Whether the message loop runs, so that the menu's Exit can end the
    // program. Read and written on the user-interface thread only.
    bool looping = false;
    // Asked to stop from outside, from now on: in the message loop as if
    // Exit had been chosen in the menu; before it (a box or the wizard of
    // the start-up is open) at once, for nothing is connected or unsaved
    // yet, leaving no socket behind.
    enum : intptr_t { kNotServed, kExitChosen, kInStartUp };
    MQuitSignals quitSignals([&] {
        const intptr_t where = wnd_call_on_ui([&]() -> intptr_t {
            if (!looping)
                return kInStartUp;
            MMainFrame* frame = app.MainFrame();
            if (!frame || !wnd_post(frame->Hwnd(), WM_COMMAND, CMD_EXIT))
                wnd_post_quit(0);
            return kExitChosen;
        });
        if (where != kInStartUp)
            return; // handled, or the loop has ended and the program is ending anyway
        app.StopKeepConnected();
        app.LogOff();
        control.reset();
        instance.Stop();
        std::fflush(nullptr);
        std::_Exit(0);
    });

    // Listen before start-up, which may sit in a box or the setup wizard: a
    // later start is answered at once and its chat opens when the frame
    // exists.
    instance.Serve([&app](const char* text) { app.ReceiveCommandLine(text); });
    control.emplace(app);
    if (!TellStoredFilesProblem()) {
        instance.Stop();
        return 1;
    }
    app.StartUp(program, commandLine);
    looping = true;
    const int exitCode = wnd_run_message_loop();
    instance.Stop();
    return exitCode;
}
