#pragma once
// Where the device folder is, and nothing more: no folder is made or
// checked here. It is the one rule for every user of the device folder,
// the platform library and the secure-socket layer alike, so that they
// never disagree about which folder they mean.
//
// $PALAVERO_DEVICE_DIR when set (made absolute against the working folder),
// else $XDG_DATA_HOME/palavero/device, where an unset or relative
// XDG_DATA_HOME counts as $HOME/.local/share (the home folder of the
// account when HOME is unset). "" when no home folder is known.

#include <string>

std::string device_location();
