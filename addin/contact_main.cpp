#include "addin/contact_command.h"
#include "platform/window/window.h"

int main(int argc, char** argv) {
    // The toolkit is given no arguments: a card's file name must never be
    // taken for one of its options.
    wnd_init();
    return RunContactCommand(argc, argv);
}
