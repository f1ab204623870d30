// The program's entry: the settings and the application object, then one
// instance per user and device folder (a second start hands its command line
// to the running one and ends), then the start-up sequence and the message
// loop.
#include <cstdio>
#include <string>

#include "app/MJabberApp.h"
#include "app/MMainFrame.h"
#include "app/command_line.h"
#include "app/error_boxes.h"
#include "app/quit_signals.h"
#include "app/settings.h"
#include "app/single_instance.h"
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

    // Listen before start-up, which may sit in the setup wizard: a later
    // start is answered at once and its chat opens when the frame exists.
    instance.Serve([&app](const char* text) { app.ReceiveCommandLine(text); });
    app.StartUp(program, commandLine);
    MTestControl control(app); // listens only when a test asks for it
    // Asked to stop from outside: as if Exit had been chosen in the menu.
    MQuitSignals quitSignals([&app] {
        wnd_call_on_ui([&app]() -> intptr_t {
            MMainFrame* frame = app.MainFrame();
            if (!frame || !wnd_post(frame->Hwnd(), WM_COMMAND, CMD_EXIT))
                wnd_post_quit(0);
            return 0;
        });
    });
    const int exitCode = wnd_run_message_loop();
    instance.Stop();
    return exitCode;
}
